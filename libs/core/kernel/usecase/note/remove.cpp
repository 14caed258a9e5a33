/*
 * Removals here follow a fixed order: read from the index which links will be left dangling,
 * change the files, then bring the text versions and the index into line. A failure before the
 * file change ends the run with nothing removed. A later one is joined into Err beside a filled
 * Value, so callers must read both. Remove holds the two ways of removing, and RemoveFile and
 * RemoveNote adapt it to their callers. These removals and the emptying of the trash run inside
 * Admitted, which puts the write admission in front of them.
 */
#include "core/kernel/usecase/note/remove.h"

#include <algorithm>

#include "base/format.h"
#include "core/kernel/domain/vault/errors.h"
#include "core/kernel/usecase/note/write.h"
#include "shared/note/edit/errors.h"
#include "shared/note/edit/transaction.h"

namespace quorl::core::kernel::usecase::note {
namespace {

namespace vaulterr = kernel::domain::vault;

// The plain name counts as the first, so the plain one and the numbers 2 to 100 make 100 names.
constexpr int kTrashNames = 100;

// The extension of the last element (from its last dot) and what comes before it.
std::pair<std::string, std::string> SplitExtension(const std::string& path) {
  const size_t slash = path.rfind('/');
  const size_t start = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = path.rfind('.');
  // A dot before the last slash belongs to a folder: "notes/v1.0/readme" has its dot at 8 and its
  // last element at 11, so the extension stays empty and a number goes at the very end.
  if (dot == std::string::npos || dot < start) return {path, ""};
  return {path.substr(0, dot), path.substr(dot)};
}

// Folds a refused admission into the Err of run's own result type. Failures inside run travel in
// the value it returns, so they arrive through the last line with their partial Value kept.
template <typename F>
auto Admitted(port::vaultport::WriteAdmission* admission, F&& run) -> decltype(run()) {
  auto done = WriteUnder(admission, [&]() -> base::Result<decltype(run())> { return run(); });
  if (!done) {
    decltype(run()) out;
    out.Err = done.error();
    return out;
  }
  return std::move(*done);
}

}  // namespace

base::Result<std::string> MoveToTrash(const base::Context& ctx, port::vaultport::FileMover& mover,
                                      const std::string& path) {
  const auto [stem, extension] = SplitExtension(path);
  std::string candidate = path;
  // The move itself tests whether a name is free, and only ErrExists leads to another try. For
  // "notes/a.md" the tries are "notes/a.md", "notes/a-2.md", "notes/a-3.md" and so on.
  for (int number = 2;; ++number) {
    const std::string target = std::string(kTrash) + "/" + candidate;
    auto moved = mover.Move(ctx, path, target);
    if (moved) return target;
    if (!base::Is(moved.error(), vaulterr::ErrExists())) {
      if (base::Is(moved.error(), base::ErrNotExist())) return base::Fail(edit::ErrNoNote());
      return base::Fail(moved.error());
    }
    // At 101 the name numbered 100 has just been refused, so no further one is built.
    if (number > kTrashNames) {
      return base::Fail(
          base::Errorf("%s cannot be moved to the trash; the trash already has 100 files of that name", path));
    }
    candidate = base::Sprintf("%s-%d%s", stem, number, extension);
  }
}

base::Error Remove::UpdateIndex(const base::Context& ctx, const Vault& vault,
                                const std::vector<std::string>& paths) const {
  if (!p_.index) return {};
  // The files have already changed, so a cancelled caller must not stop the index from catching
  // up.
  auto updated = p_.index(base::WithoutCancel(ctx), vault, paths);
  if (updated) return {};
  return edit::WrapIndexOutdated(updated.error(), paths);
}

Removed Remove::Execute(const base::Context& ctx, const Vault& vault, const std::string& path) const {
  return Admitted(p_.admission, [&]() -> Removed {
    Removed out;
    out.Value.Path = path;
    // Sources and backlinks are read before the move, because the index update afterwards drops
    // the removed paths.
    auto sources = p_.queries->GetSourcesUnder(ctx, vault.ID, path);
    if (!sources) {
      out.Err = sources.error();
      return out;
    }
    std::vector<shared::note::domain::ResolvedLink> backlinks;
    for (const auto& source : *sources) {
      if (source.Kind != "note") continue;
      auto links = p_.links->GetBacklinks(ctx, vault.ID, source.Path);
      if (!links) {
        out.Err = links.error();
        return out;
      }
      backlinks.insert(backlinks.end(), links->begin(), links->end());
    }
    auto mover = p_.writers->OpenFileMover(vault);
    if (!mover) {
      out.Err = mover.error();
      return out;
    }
    auto trashed = MoveToTrash(ctx, **mover, path);
    if (!trashed) {
      out.Err = trashed.error();
      return out;
    }
    out.Value.Trashed = *trashed;
    // A failure here is kept rather than returned, so that the index is still updated after the
    // move.
    base::Error versions_err;
    if (p_.filer) versions_err = base::ErrorOf(p_.filer->MoveVersions(ctx, vault.ID, path, *trashed));

    std::vector<std::string> removed;
    for (const auto& source : *sources) removed.push_back(source.Path);
    // A path the index does not know yields no sources, so the path itself is reported instead.
    base::Error index_err = UpdateIndex(ctx, vault, removed.empty() ? std::vector<std::string>{path} : removed);
    for (const auto& link : backlinks) {
      // Links between files removed together are left out, and a note outside is listed once for
      // each of its links.
      if (std::ranges::find(removed, link.From) == removed.end()) out.Value.Dangling.push_back(link.From);
    }
    out.Err = base::Join({versions_err, index_err});
    return out;
  });
}

Removed Remove::Destroy(const base::Context& ctx, const Vault& vault, const std::string& path) const {
  // A permanent removal is a write like any other: a closing window refuses it.
  return Admitted(p_.admission, [&]() -> Removed {
    Removed out;
    out.Value.Path = path;
    auto backlinks = p_.links->GetBacklinks(ctx, vault.ID, path);
    if (!backlinks) {
      out.Err = backlinks.error();
      return out;
    }
    auto mover = p_.writers->OpenFileMover(vault);
    if (!mover) {
      out.Err = mover.error();
      return out;
    }
    // Versions and index are touched only once the file removal has succeeded.
    if (auto gone = (*mover)->Remove(ctx, path); !gone) {
      out.Err = gone.error();
      return out;
    }
    base::Error versions_err;
    if (p_.versions) versions_err = base::ErrorOf(p_.versions->DeleteUnder(ctx, vault, path, {}));
    base::Error index_err = UpdateIndex(ctx, vault, {path});
    for (const auto& link : *backlinks) {
      if (link.From != path) out.Value.Dangling.push_back(link.From);
    }
    out.Err = base::Join({versions_err, index_err});
    return out;
  });
}

FileRemoved RemoveFile::Execute(const base::Context& ctx, const Vault& vault, const std::string& path) const {
  Removed removed = remove_->Execute(ctx, vault, path);
  FileRemoved out;
  // This must come before Err is moved out on the way to the result.
  out.IsIndexOutdated = follow_ ? follow_->IsIndexOutdated(removed.Err) : false;
  out.Value = std::move(removed.Value);
  out.Err = std::move(removed.Err);
  return out;
}

Removed RemoveNote::Execute(const base::Context& ctx, const Vault& vault, const std::string& path,
                            bool permanent) const {
  auto reader = readers_.Open(vault);
  if (!reader) return Removed{{}, reader.error()};
  // A listing that succeeds marks the path as a folder. If it fails, for whatever reason, the path
  // goes on to the removal, which reports its own errors.
  if ((*reader)->List(ctx, path)) return Removed{{}, ErrFolderNotNote()};
  return permanent ? remove_->Destroy(ctx, vault, path) : remove_->Execute(ctx, vault, path);
}

TrashEmptied EmptyTrash::Execute(const base::Context& ctx, const Vault& vault) const {
  return Admitted(admission_, [&]() -> TrashEmptied {
    TrashEmptied out;
    auto emptier = writers_.OpenTrashEmptier(vault);
    if (!emptier) {
      out.Err = emptier.error();
      return out;
    }
    port::vaultport::Emptied emptied = (*emptier)->EmptyTrash(ctx);
    out.Value = std::move(emptied.Value);
    if (emptied.Err) {
      out.Err = emptied.Err;
      return out;
    }
    // The paths left undeleted are passed as the ones to keep, so their versions stay with the
    // files. After a failed emptying this step is not reached and no versions are dropped.
    if (versions_) out.Err = base::ErrorOf(versions_->DeleteUnder(ctx, vault, kTrash, out.Value));
    return out;
  });
}

}  // namespace quorl::core::kernel::usecase::note
