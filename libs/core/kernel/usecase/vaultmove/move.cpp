#include "core/kernel/usecase/vaultmove/move.h"

#include <map>

#include "base/error.h"
#include "shared/note/edit/errors.h"

namespace quorl::core::kernel::usecase::vaultmove {
namespace {

using shared::note::domain::ResolvedLink;

bool IsNote(const FileStat& stat) { return stat.Kind == "note"; }

std::string_view FolderOf(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

std::string_view ExtensionOf(std::string_view path) {
  const size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot);
}

}  // namespace

// The note edits' own, so that every caller that knows that failure knows this one.
const base::Error& ErrNoNote() { return shared::note::edit::ErrNoNote(); }

bool IsRename(const std::vector<FileStat>& sources, const std::string& from, const std::string& to) {
  return FolderOf(from) == FolderOf(to) && ExtensionOf(from) == ExtensionOf(to) && sources.size() == 1 &&
         sources[0].Path == from && IsNote(sources[0]);
}

Moved Move::Execute(const base::Context& ctx, const Vault& vault, const std::string& from,
                    const std::string& to) const {
  Moved out;
  out.Value.From = from;
  out.Value.To = to;
  if (from == to) return out;

  auto sources = queries_.GetSourcesUnder(ctx, vault.ID, from);
  if (!sources) {
    out.Err = sources.error();
    return out;
  }
  std::map<std::string, std::vector<ResolvedLink>> backlinks;
  for (const FileStat& source : *sources) {
    if (!IsNote(source)) continue;
    auto links = links_.GetBacklinks(ctx, vault.ID, source.Path);
    if (!links) {
      out.Err = links.error();
      return out;
    }
    backlinks[source.Path] = std::move(*links);
  }
  auto mover = movers_.OpenFileMover(vault);
  if (!mover) {
    out.Err = mover.error();
    return out;
  }
  auto moved_to = [&](const FileStat& source) { return to + source.Path.substr(from.size()); };
  // Recorded before the move, so that a repair cut short by the program's
  // end is finished when the vault is next opened.
  std::string journal;
  if (journal_) {
    std::vector<port::vault::PendingMove> pending;
    for (const FileStat& source : *sources) {
      if (!IsNote(source) || backlinks[source.Path].empty()) continue;
      pending.push_back(port::vault::PendingMoveOf(source.Path, moved_to(source), backlinks[source.Path]));
    }
    if (!pending.empty()) {
      auto begun = journal_->BeginRepair(ctx, vault, pending);
      if (!begun) {
        out.Err = begun.error();
        return out;
      }
      journal = std::move(*begun);
    }
  }
  // A record left behind only makes the next opening run the repair once
  // more, which changes nothing: no failure of the move.
  auto end_journal = [&] {
    if (!journal.empty()) (void)journal_->EndRepair(base::WithoutCancel(ctx), vault, journal);
  };
  if (auto moved = (*mover)->Move(ctx, from, to); !moved) {
    end_journal();
    out.Err = base::Is(moved.error(), base::ErrNotExist()) ? ErrNoNote() : moved.error();
    return out;
  }
  out.Value.IsMoved = true;
  if (auto records = sources_.MoveSources(ctx, vault.ID, from, to); !records) {
    out.Err = records.error();
    return out;
  }

  base::Error title_err;
  if (IsRename(*sources, from, to)) title_err = base::ErrorOf(notes_.WriteFilenameAsTitle(ctx, vault, to));

  base::Error repair_err;
  for (const FileStat& source : *sources) {
    if (!IsNote(source)) continue;
    auto repaired = notes_.RepairLinks(ctx, vault, source.Path, moved_to(source), backlinks[source.Path]);
    // What a failed repair did still counts: its rewritten and broken notes.
    std::ranges::move(repaired.Value.Repaired, std::back_inserter(out.Value.Repaired));
    std::ranges::move(repaired.Value.Dangling, std::back_inserter(out.Value.Dangling));
    if (repaired.Err) {
      repair_err = repaired.Err;
      break;
    }
  }
  // A repair that ran to its end, failed or not, is done with; one the
  // caller stopped is not. After a failure of the index records above the
  // record stays: the next opening's scan files the notes anew and the
  // repair is finished then.
  if (!ctx.Done()) end_journal();
  out.Err = repair_err ? repair_err : title_err;
  return out;
}

FileMoved MoveFile::Execute(const base::Context& ctx, const Vault& vault, const std::string& from,
                            const std::string& to) const {
  FileMoved out;
  auto release = port::vaultport::Begin(admission_);
  if (!release) {
    out.Err = release.error();
    return out;
  }
  Moved moved = move_->Execute(ctx, vault, from, to);
  out.IsIndexOutdated = follow_.IsIndexOutdated(moved.Err);
  release->Release();
  out.Value = std::move(moved.Value);
  out.Err = std::move(moved.Err);
  return out;
}

}  // namespace quorl::core::kernel::usecase::vaultmove
