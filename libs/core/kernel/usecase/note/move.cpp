#include "core/kernel/usecase/note/move.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <set>

#include "base/format.h"
#include "base/unicode.h"
#include "core/kernel/domain/naming/rename_effects.h"
#include "core/kernel/domain/vault/errors.h"
#include "shared/note/domain/names.h"
#include "shared/note/domain/vaults.h"
#include "shared/note/edit/document.h"

namespace quorl::core::kernel::usecase::note {
namespace {

namespace domain = shared::note::domain;
namespace vaulterr = kernel::domain::vault;
namespace naming = kernel::domain::naming;

// How many linking notes a repair asks the index about at once.
constexpr size_t kLinksAsked = 128;

base::Error Detail(std::string text, base::Error reason) {
  return base::MakeError<domain::DetailError>(std::move(text), std::vector<base::Error>{std::move(reason)});
}

// Failures of a title change that leave the title where it is.
bool IsKeptTitle(const base::Error& err) {
  return base::Is(err, ErrFilenameTitle()) || base::Is(err, edit::ErrUnreadableFrontmatter()) ||
         base::Is(err, edit::ErrFlowFrontmatter()) || base::Is(err, edit::ErrUnterminatedFrontmatter()) ||
         base::Is(err, edit::ErrFrontmatterAnchor());
}

// The move writers as the locked note edit's writers.
class NoteWritingOf final : public port::vaultport::NoteWriting {
 public:
  // inner, when given, outlives the writers.
  explicit NoteWritingOf(const port::vaultport::MoveWriting* inner) : inner_(inner) {}
  base::Result<base::Hold> Lock(const base::Context& ctx, const Vault& vault) const override {
    return inner_->Lock(ctx, vault);
  }
  base::Result<std::shared_ptr<port::vaultport::NoteWriter>> OpenNoteWriter(const Vault& vault) const override {
    return inner_->OpenNoteWriter(vault);
  }

 private:
  const port::vaultport::MoveWriting* inner_;
};

// writing: the move writers as note writers, for as long as the edit runs.
Ports EditPorts(const MovePorts& p, NoteWritingOf& writing) {
  return Ports{.readers = p.readers,
               .writers = p.writers ? &writing : nullptr,
               .index = p.index,
               .now = p.now,
               .entropy = {}};
}

}  // namespace

QUORL_DEFINE_ERROR(ErrFilenameTitle, kFailedPrecondition, "the filename determines the title")

Moved Move::Execute(const base::Context& ctx, const Vault& vault, const shared::note::domain::Move& move) const {
  Moved out;
  out.Value.From = move.From;
  out.Value.To = move.To;
  if (move.From == move.To) return out;
  if (auto checked = domain::CheckPath(move.To); !checked) {
    out.Err = checked.error();
    return out;
  }
  auto backlinks = p_.links->GetBacklinks(ctx, vault.ID, move.From);
  if (!backlinks) {
    out.Err = backlinks.error();
    return out;
  }
  auto mover = p_.writers->OpenFileMover(vault);
  if (!mover) {
    out.Err = mover.error();
    return out;
  }
  // Recorded before the move, so that a repair cut short by the program's
  // end is finished when the vault is next opened.
  std::string journal;
  if (p_.journal && !backlinks->empty()) {
    auto begun = p_.journal->BeginRepair(ctx, vault, {port::vault::PendingMoveOf(move.From, move.To, *backlinks)});
    if (!begun) {
      out.Err = begun.error();
      return out;
    }
    journal = std::move(*begun);
  }
  if (auto moved = (*mover)->Move(ctx, move.From, move.To); !moved) {
    EndJournal(ctx, vault, journal);
    if (base::Is(moved.error(), vaulterr::ErrExists())) {
      out.Err = Detail(base::Sprintf("%s already exists; %s is not moved", move.To, move.From), moved.error());
    } else if (base::Is(moved.error(), base::ErrNotExist())) {
      out.Err = edit::ErrNoNote();
    } else {
      out.Err = moved.error();
    }
    return out;
  }
  out.Value.IsMoved = true;
  // On a failure from here on the record stays: the next opening's scan
  // files the note under its new path and the repair is finished then.
  if (auto filed = p_.sources->MoveSources(ctx, vault.ID, move.From, move.To); !filed) {
    out.Err = filed.error();
    return out;
  }
  auto repaired = Repair(ctx, vault, move.From, move.To, *backlinks);
  // A repair that ran to its end, failed or not, is done with; one the
  // caller stopped is not.
  if (!ctx.Done()) EndJournal(ctx, vault, journal);
  return Moved{std::move(repaired.Value), std::move(repaired.Err)};
}

void Move::EndJournal(const base::Context& ctx, const Vault& vault, const std::string& name) const {
  if (name.empty()) return;
  // A record left behind only makes the next opening run the repair once
  // more, which changes nothing: no failure of the move.
  (void)p_.journal->EndRepair(base::WithoutCancel(ctx), vault, name);
}

base::Error ResumeRepairs::FinishRepairs(const base::Context& ctx, const Vault& vault) const {
  if (!p_.journal) return {};
  auto pending = p_.journal->ListRepairs(ctx, vault);
  if (!pending) return pending.error();
  auto reader = p_.readers->Open(vault);
  if (!reader) return reader.error();
  std::vector<base::Error> failed;
  for (const port::vault::PendingRepair& repair : *pending) {
    for (const port::vault::PendingMove& m : repair.Moves) {
      if (ctx.Done()) return ctx.Err();
      // A move that never happened (the program ended before it) leaves
      // the links reaching the note where it still is.
      if (!(*reader)->StatFile(ctx, m.To)) continue;
      std::vector<ResolvedLink> backlinks;
      for (const port::vault::PendingLink& link : m.Links) {
        ResolvedLink back;
        back.From = link.Note;
        back.Target = link.Target;
        backlinks.push_back(std::move(back));
      }
      auto repaired = move_.Repair(ctx, vault, m.From, m.To, backlinks);
      if (repaired.Err) failed.push_back(base::Errorf("finish the repair of the links to %s: %w", m.To, repaired.Err));
    }
    if (ctx.Done()) return ctx.Err();
    if (auto ended = p_.journal->EndRepair(ctx, vault, repair.Name); !ended) failed.push_back(ended.error());
  }
  return base::Join(failed);
}

port::vault::RepairedLinks Move::RepairLinks(const base::Context& ctx, const Vault& vault, const std::string& from,
                                             const std::string& to, const std::vector<ResolvedLink>& backlinks) {
  return Repair(ctx, vault, from, to, backlinks);
}

port::vault::RepairedLinks Move::Repair(const base::Context& ctx, const Vault& vault, const std::string& from,
                                        const std::string& to, const std::vector<ResolvedLink>& backlinks) const {
  port::vault::RepairedLinks out;
  out.Value = MoveResult{.From = from, .To = to, .IsMoved = true, .Repaired = {}, .Dangling = {}};
  if (p_.drawing) {
    if (auto shown = p_.drawing->TellMove(ctx, vault, domain::Move{from, to}); !shown) {
      out.Err = base::Errorf("the window cannot show the move of %s to %s: %w", from, to, shown.error());
      return out;
    }
  }
  if (backlinks.empty()) return out;

  domain::Address address;
  if (p_.names) {
    auto got = edit::GetAddress(ctx, *p_.names, vault.ID, to);
    if (got) {
      address = std::move(*got);
    } else if (!base::Is(got.error(), edit::ErrUnaddressable())) {
      out.Err = got.error();
      return out;
    }
  } else {
    address = domain::Address{domain::kSchemeName, domain::Basename(to)};
  }
  // A note no bare name can reach keeps every link as written.
  if (address.Value.empty() || !domain::IsNameable(address.Value)) return out;

  auto list = [](std::vector<std::string>& paths, const std::string& path) {
    if (std::ranges::find(paths, path) == paths.end()) paths.push_back(path);
  };
  // One writer for the run: each note is replaced at once, its folder
  // flushed once for the run below, as many notes share a few folders.
  // And one reader of the vault for the notes' bytes.
  auto writer = p_.writers->OpenNoteWriter(vault);
  base::Result<std::shared_ptr<port::vaultport::VaultReader>> reader = base::Fail(base::Error());
  if (writer) reader = p_.readers->Open(vault);
  if (!writer || !reader) {
    out.Err = writer ? reader.error() : writer.error();
    for (const ResolvedLink& b : backlinks) list(out.Value.Dangling, b.From);
    return out;
  }
  (*writer)->DeferFolderFlushes();
  // The linking notes' links as the index resolves them now, asked for a
  // stretch of notes at a time where the index answers many at once.
  base::Result<port::search::LinksByPath> held;
  size_t held_until = 0;
  base::Error stopped;
  for (size_t i = 0; i < backlinks.size(); ++i) {
    const ResolvedLink& backlink = backlinks[i];
    if (i == held_until) {
      held_until = std::min(backlinks.size(), i + (p_.link_reads ? kLinksAsked : 1));
      std::vector<std::string> paths;
      for (size_t j = i; j < held_until; ++j) paths.push_back(backlinks[j].From);
      if (p_.link_reads) {
        held = p_.link_reads->GetLinksOf(ctx, vault.ID, paths);
      } else if (auto one = p_.links->GetLinks(ctx, vault.ID, backlink.From); one) {
        held = port::search::LinksByPath{{backlink.From, std::move(*one)}};
      } else {
        held = base::Fail(one.error());
      }
    }
    base::Result<Outcome> outcome = Outcome::kNeither;
    if (!held) {
      outcome = base::Fail(held.error());
    } else if (auto links = held->find(backlink.From); links != held->end()) {
      auto landing =
          std::ranges::find_if(links->second, [&](const ResolvedLink& l) { return l.Target == backlink.Target; });
      if (landing != links->second.end() && landing->To.empty()) {
        outcome = Rewrite(ctx, vault, **reader, **writer, backlink.From, backlink.Target, address);
      }
    }
    if (!outcome) {
      stopped = outcome.error();
      // Every linking note from here on may still hold a broken link: none
      // is reported as repaired, all are reported as left behind.
      for (size_t j = i; j < backlinks.size(); ++j) {
        if (std::ranges::find(out.Value.Repaired, backlinks[j].From) == out.Value.Repaired.end()) {
          list(out.Value.Dangling, backlinks[j].From);
        }
      }
      break;
    }
    if (*outcome == Outcome::kRepaired) list(out.Value.Repaired, backlink.From);
    if (*outcome == Outcome::kDangling) list(out.Value.Dangling, backlink.From);
  }
  auto flushed = (*writer)->FlushFolders(base::WithoutCancel(ctx));
  if (stopped) {
    out.Err = base::Join({stopped, base::ErrorOf(flushed)});
  } else if (!flushed) {
    out.Err = base::Errorf("the folders of the rewritten notes cannot be flushed: %w", flushed.error());
  }
  // The notes rewritten before a repair stopped are indexed as written too.
  if (!out.Value.Repaired.empty() && p_.index) {
    if (auto updated = p_.index(base::WithoutCancel(ctx), vault, out.Value.Repaired); !updated) {
      out.Err = base::Join({out.Err, edit::WrapIndexOutdated(updated.error(), out.Value.Repaired)});
    }
  }
  return out;
}

base::Result<port::note::LinkRepairs> Move::PreviewRepairs(const base::Context& ctx, const Vault& vault,
                                                           const std::string& from, const std::string& to) const {
  port::note::LinkRepairs out;
  if (from == to) return out;
  QUORL_ASSIGN_OR_RETURN(std::vector<ResolvedLink> backlinks, p_.links->GetBacklinks(ctx, vault.ID, from));
  if (backlinks.empty()) return out;

  // The notes that would carry a name once the note is at to.
  std::map<std::string, std::vector<std::string>> named;
  auto after = [&](const std::string& name) -> base::Result<const std::vector<std::string>*> {
    const std::string key = domain::FoldName(name);
    if (auto it = named.find(key); it != named.end()) return &it->second;
    std::vector<std::string> paths;
    if (p_.names) {
      QUORL_ASSIGN_OR_RETURN(paths, p_.names->GetNamedPaths(ctx, vault.ID, name));
      std::erase(paths, from);
    }
    if (domain::FoldName(domain::Basename(to)) == key) paths.push_back(to);
    return &named.emplace(key, std::move(paths)).first->second;
  };
  // The address the repair would write, as it works it out after the move.
  const std::string name = domain::Basename(to);
  if (name.empty() || name.find_first_of("#|[]") != std::string::npos) return out;
  domain::Address address{domain::kSchemeName, name};
  if (p_.names) {
    QUORL_ASSIGN_OR_RETURN(const std::vector<std::string>* carrying, after(name));
    if (carrying->size() >= 2) address.Value = domain::JoinPath(domain::PathDir(to), name);
  }
  if (!domain::IsNameable(address.Value)) return out;

  // Each linking note with the written targets that would lead nowhere, in
  // the order of the backlinks.
  std::vector<std::pair<std::string, std::vector<domain::Address>>> rewrites;
  for (const ResolvedLink& backlink : backlinks) {
    // A link the note holds to itself moves with it; one by identifier, or
    // by a name some note still carries, keeps reaching a note.
    if (backlink.From == from || backlink.Target.Scheme != domain::kSchemeName) continue;
    QUORL_ASSIGN_OR_RETURN(const std::vector<std::string>* still, after(domain::LinkName(backlink.Target.Value)));
    if (!still->empty()) continue;
    auto held = std::ranges::find(rewrites, backlink.From, &decltype(rewrites)::value_type::first);
    if (held == rewrites.end()) {
      rewrites.push_back({backlink.From, {}});
      held = std::prev(rewrites.end());
    }
    if (std::ranges::find(held->second, backlink.Target) == held->second.end()) held->second.push_back(backlink.Target);
  }
  if (rewrites.empty()) return out;
  QUORL_ASSIGN_OR_RETURN(auto reader, p_.readers->Open(vault));
  for (const auto& [path, targets] : rewrites) {
    if (ctx.Done()) return base::Fail(ctx.Err());
    auto bytes = reader->Read(ctx, path);
    // A note gone meanwhile is rewritten by no repair; one that cannot be
    // read fails the repair, which the move then says itself.
    if (!bytes) continue;
    auto doc = edit::Document::Open(*bytes);
    if (!doc) continue;
    int64_t links = 0;
    for (const domain::Address& target : targets) {
      const edit::Changed front = doc->RedirectLinks(target, address.Value);
      const edit::Changed prose = front.Err ? edit::Changed{} : doc->RedirectProse(target, address.Value);
      // A note the rewrite cannot change fails the repair: none of its
      // links is rewritten.
      if (front.Err || prose.Err) {
        links = 0;
        break;
      }
      links += front.Value + prose.Value;
    }
    if (links == 0) continue;
    out.links += links;
    out.notes.push_back(path);
  }
  return out;
}

base::Result<Move::Outcome> Move::Rewrite(const base::Context& ctx, const Vault& vault,
                                          port::vaultport::VaultReader& reader, port::vaultport::NoteWriter& writer,
                                          const std::string& path, const domain::Address& old_target,
                                          const domain::Address& address) const {
  QUORL_ASSIGN_OR_RETURN(const base::Hold locked, p_.writers->Lock(ctx, vault));

  // The edit lock keeps this program's writers out, not outside editors: the
  // note is written against the bytes read, and read once more on a clash.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto bytes = reader.Read(ctx, path);
    if (!bytes) {
      if (base::Is(bytes.error(), base::ErrNotExist())) return Outcome::kNeither;
      return base::Fail(base::Errorf("%s cannot be read: %w", path, bytes.error()));
    }
    auto doc = edit::Document::Open(*bytes);
    if (!doc) return Outcome::kDangling;
    edit::Changed links = doc->RedirectLinks(old_target, address.Value);
    if (links.Err) return base::Fail(links.Err);
    edit::Changed prose = doc->RedirectProse(old_target, address.Value);
    if (prose.Err) return base::Fail(prose.Err);
    if (links.Value + prose.Value == 0) return Outcome::kNeither;
    const FileStat read{.Path = path, .Hash = domain::HashContent(*bytes)};
    auto written = writer.Write(ctx, path, doc->Bytes(), read);
    if (written) return Outcome::kRepaired;
    if (!base::Is(written.error(), vaulterr::ErrChanged())) return base::Fail(written.error());
  }
  return Outcome::kDangling;
}

base::Result<void> Move::WriteFilenameAsTitle(const base::Context& ctx, const Vault& vault, const std::string& path) {
  if (!Sync()) return base::Ok();
  NoteWritingOf writing(p_.writers);
  Edit e{.ports = EditPorts(p_, writing)};
  const std::string name = domain::Basename(path);
  edit::Applied done = e.Apply(ctx, vault, path, [&](edit::Document& doc) -> base::Result<void> {
    if (!doc.Title()) return base::Fail(ErrFilenameTitle());
    return doc.SetTitle(name);
  });
  if (done.Err && !IsKeptTitle(done.Err)) return base::Fail(done.Err);
  return base::Ok();
}

Renamed Rename::Execute(const base::Context& ctx, const Vault& vault, const std::string& path,
                        const std::string& title) const {
  auto run = WriteUnder(admission_, [&]() -> base::Result<Renamed> { return Run(ctx, vault, path, title); });
  if (!run) return Renamed{{}, run.error()};
  return *run;
}

Renamed Rename::Run(const base::Context& ctx, const Vault& vault, const std::string& path,
                    const std::string& title) const {
  auto target = domain::GetRenameTarget(path, title);
  if (!target) return Renamed{{}, target.error()};
  const std::string& trimmed = target->Title;
  // A folder (or a link to one) reads as a failed read further on; it is
  // simply not a note, which the caller is told as such.
  if (p_.readers) {
    auto reader = p_.readers->Open(vault);
    if (!reader) return Renamed{{}, reader.error()};
    if ((*reader)->List(ctx, path)) {
      return Renamed{{}, Detail(base::Sprintf("%s is a folder; pass the path of a note to rename", path),
                                vaulterr::ErrNotANote())};
    }
  }
  const std::string& to = target->Path;
  const naming::SyncTitleAndFilename sync{.Value = !p_.sync || p_.sync->IsTitleSynced()};

  TitleSource by = TitleSource::kFrontmatter;
  NoteWritingOf writing(p_.writers);
  Edit e{.ports = EditPorts(p_, writing)};
  edit::Applied done = e.Apply(ctx, vault, path, [&](edit::Document& doc) -> base::Result<void> {
    if (!doc.Title() && target->Exact) {
      by = TitleSource::kFilename;
      return base::Fail(ErrFilenameTitle());
    }
    by = TitleSource::kFrontmatter;
    if (sync.GetRenameEffects(naming::kSourceFrontmatter).RenamesFile) {
      QUORL_ASSIGN_OR_RETURN(auto mover, p_.writers->OpenFileMover(vault));
      QUORL_RETURN_IF_ERROR(mover->CheckMoveTarget(ctx, path, to));
    }
    return doc.SetTitle(trimmed);
  });
  Renamed out{.Value = {.Path = path, .Title = trimmed, .By = by, .Moved = std::nullopt}, .Err = {}};
  if (done.Err && base::Is(done.Err, vaulterr::ErrExists())) {
    out.Err = Detail(base::Sprintf("%s already exists; %s is unchanged", to, path), done.Err);
    return out;
  }
  if (done.Err && !base::Is(done.Err, ErrFilenameTitle())) return Renamed{{}, done.Err};
  const naming::RenameEffects effects =
      sync.GetRenameEffects(by == TitleSource::kFilename ? naming::kSourceFilename : naming::kSourceFrontmatter);
  if (!effects.RenamesFile) return out;

  Moved moved = moving_.Execute(ctx, vault, domain::Move{path, to});
  if (moved.Value.IsMoved) {
    out.Value.Path = moved.Value.To;
    out.Value.Moved = moved.Value;
  }
  if (moved.Err && by == TitleSource::kFilename && base::Is(moved.Err, vaulterr::ErrExists())) {
    out.Err = Detail(base::Sprintf("%s already exists; %s is unchanged", to, path), moved.Err);
  } else {
    out.Err = moved.Err;
  }
  return out;
}

}  // namespace quorl::core::kernel::usecase::note
