// Moves, folders, removal, import and emptying the trash.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "base/format.h"
#include "core/kernel/domain/vault/errors.h"
#include "core/kernel/internal/adapter/filesystem/vaultwriter/internal.h"
#include "core/kernel/internal/adapter/filesystem/vaultwriter/vaultwriter.h"
#include "platform/syserror.h"
#include "shared/atomicfile/atomicfile.h"
#include "shared/note/domain/names.h"

namespace quorl::core::kernel::internal::adapter::filesystem::vaultwriter {
namespace {

namespace vault = domain::vault;

// A rename that never replaces an existing target, retried while the file
// is in use.
class NoReplaceMove final : public shared::atomicfile::Mover {
 public:
  NoReplaceMove(const base::Context& ctx, const platform::RootedFolder& root) : ctx_(ctx), root_(root) {}
  base::Result<void> Move(std::string_view from, std::string_view to) override {
    return shared::atomicfile::RetryRename(ctx_, [&] { return root_.RenameNoReplace(from, to); }, base::MachineClock());
  }

 private:
  const base::Context& ctx_;
  const platform::RootedFolder& root_;
};

bool Missing(const base::Error& err) { return platform::ErrnoOf(err) == ENOENT; }

// Removes one entry itself: a file, a link or an empty folder.
base::Result<void> RemoveEntry(const platform::RootedFolder& root, const std::string& name) {
  auto removed = root.Remove(name);
  if (removed || platform::ErrnoOf(removed.error()) != EISDIR) return removed;
  return root.RemoveFolder(name);
}

// Deletes what a folder of the trash holds, depth first; what cannot be
// deleted is kept and named, and only the context's end stops the work.
base::Error DeleteContent(const base::Context& ctx, const platform::RootedFolder& trash, const std::string& folder,
                          const std::string& shown, std::vector<std::string>& kept) {
  auto entries = trash.ReadFolder(folder.empty() ? "." : folder);
  if (!entries) {
    if (!Missing(entries.error())) kept.push_back(shown);
    return base::Error();
  }
  for (const platform::FolderEntry& entry : *entries) {
    if (ctx.Done()) return ctx.Err();
    const std::string name = folder.empty() ? entry.name : folder + "/" + entry.name;
    const std::string entry_shown = shown + "/" + entry.name;
    bool is_folder = entry.type == DT_DIR;
    if (entry.type == DT_UNKNOWN) {
      auto st = trash.Lstat(name);
      is_folder = st && S_ISDIR(st->st_mode);
    }
    if (is_folder) {
      const size_t before = kept.size();
      if (base::Error err = DeleteContent(ctx, trash, name, entry_shown, kept)) return err;
      if (kept.size() != before) continue;  // the folder stays with what it still holds
    }
    auto removed = RemoveEntry(trash, name);
    if (!removed && !Missing(removed.error())) kept.push_back(entry_shown);
  }
  return base::Error();
}

// The last element of a name below the root.
std::string_view LastOf(std::string_view name) {
  const size_t slash = name.rfind('/');
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

}  // namespace

// Links find notes by name whatever the letter case, and a file system that
// ignores case would find the other entry under the target's name: a move
// beside an entry of the same name in another case is refused as it would
// be there, or the links repaired to the new name would reach the other.
// The source itself is no obstacle (a change of case of its own name).
base::Result<void> VaultWriter::CheckNoCaseVariant(const platform::RootedFolder& root, const Target& from,
                                                   const Target& to) const {
  const std::string folder = vaultconfig::ParentOf(to.name);
  auto entries = root.ReadFolder(folder.empty() ? "." : folder);
  if (!entries) {
    if (Missing(entries.error())) return base::Ok();  // the move makes the folder
    return base::Fail(vaultconfig::OutsideIfEscaped(to.shown, entries.error()));
  }
  const std::string want = shared::note::domain::FoldName(LastOf(to.name));
  const bool same_folder = vaultconfig::ParentOf(from.name) == folder;
  for (const platform::FolderEntry& entry : *entries) {
    if (same_folder && entry.name == LastOf(from.name)) continue;
    if (shared::note::domain::FoldName(entry.name) == want) {
      return base::Fail(base::Errorf("move %s to %s: %w", from.shown, to.shown, vault::ErrExists()));
    }
  }
  return base::Ok();
}

base::Result<void> VaultWriter::CheckTarget(const platform::RootedFolder& root, const Target& from, const Target& to,
                                            bool* same_file) const {
  *same_file = false;
  auto target = root.Lstat(to.name);
  if (!target) {
    if (!Missing(target.error())) return base::Fail(vaultconfig::OutsideIfEscaped(to.shown, target.error()));
    return CheckNoCaseVariant(root, from, to);
  }
  auto source = root.Lstat(from.name);
  if (!source) return base::Fail(vaultconfig::OutsideIfEscaped(from.shown, source.error()));
  // One file under two names: a change of letter case on a file system that
  // ignores case.
  if (source->st_dev == target->st_dev && source->st_ino == target->st_ino) {
    *same_file = true;
    return base::Ok();
  }
  return base::Fail(base::Errorf("move %s to %s: %w", from.shown, to.shown, vault::ErrExists()));
}

base::Result<void> VaultWriter::Move(const base::Context& ctx, std::string_view from, std::string_view to) {
  if (ctx.Done()) return base::Fail(ctx.Err());
  QUORL_ASSIGN_OR_RETURN(Target source, ResolveEntry(from, &VaultWriter::IsReachable));
  QUORL_ASSIGN_OR_RETURN(Target target, ResolveEntry(to, &VaultWriter::IsReachable));
  if (source.name == target.name) return base::Ok();
  if (target.name.starts_with(source.name + "/")) {
    return base::Fail(base::Errorf("move %s to %s: %w", from, to, vault::ErrExists()));
  }
  QUORL_ASSIGN_OR_RETURN(platform::RootedFolder root, OpenRoot());
  auto moved = [&]() -> base::Result<void> {
    std::lock_guard guard(lock_->write());
    bool same_file = false;
    QUORL_RETURN_IF_ERROR(CheckTarget(root, source, target, &same_file));
    QUORL_ASSIGN_OR_RETURN(detail::NewFolders folders, detail::MakeParents(root, target.name, target.shown));
    // A target that appears after the check is never replaced.
    auto renamed = shared::atomicfile::RetryRename(
        ctx,
        [&] {
          return same_file ? root.Rename(source.name, target.name) : root.RenameNoReplace(source.name, target.name);
        },
        base::MachineClock());
    if (!renamed && platform::ErrnoOf(renamed.error()) == EEXIST) {
      return base::Fail(base::Errorf("move %s to %s: %w", from, to, vault::ErrExists()));
    }
    if (renamed) folders.Keep();
    return renamed;
  }();
  return base::ToResult(base::Join({base::ErrorOf(moved), base::ErrorOf(root.Close())}));
}

base::Result<void> VaultWriter::CheckMoveTarget(const base::Context& ctx, std::string_view from,
                                                std::string_view to) {
  if (ctx.Done()) return base::Fail(ctx.Err());
  QUORL_ASSIGN_OR_RETURN(Target source, ResolveEntry(from, &VaultWriter::IsReachable));
  QUORL_ASSIGN_OR_RETURN(Target target, ResolveEntry(to, &VaultWriter::IsReachable));
  if (source.name == target.name) return base::Ok();
  QUORL_ASSIGN_OR_RETURN(platform::RootedFolder root, OpenRoot());
  bool same_file = false;
  auto checked = CheckTarget(root, source, target, &same_file);
  return base::ToResult(base::Join({base::ErrorOf(checked), base::ErrorOf(root.Close())}));
}

base::Result<void> VaultWriter::MakeFolder(const base::Context& ctx, std::string_view path) {
  if (ctx.Done()) return base::Fail(ctx.Err());
  QUORL_ASSIGN_OR_RETURN(Target target, ResolveEntry(path, &VaultWriter::IsReachable));
  QUORL_ASSIGN_OR_RETURN(platform::RootedFolder root, OpenRoot());
  auto made = [&]() -> base::Result<void> {
    std::lock_guard guard(lock_->write());
    auto st = root.Stat(target.name);
    if (st) {
      if (S_ISDIR(st->st_mode)) return base::Ok();
      return base::Fail(base::Errorf("make %s: %w", path, vault::ErrExists()));
    }
    if (!base::Is(st.error(), platform::ErrNotExist())) {
      return base::Fail(vaultconfig::OutsideIfEscaped(path, st.error()));
    }
    QUORL_ASSIGN_OR_RETURN(detail::NewFolders folders, detail::MakeFolders(root, target.name, path));
    folders.Keep();
    return base::Ok();
  }();
  return base::ToResult(base::Join({base::ErrorOf(made), base::ErrorOf(root.Close())}));
}

base::Result<void> VaultWriter::Remove(const base::Context& ctx, std::string_view path) {
  if (ctx.Done()) return base::Fail(ctx.Err());
  QUORL_ASSIGN_OR_RETURN(Target target, ResolveEntry(path, &VaultWriter::IsReachable));
  QUORL_ASSIGN_OR_RETURN(platform::RootedFolder root, OpenRoot());
  auto removed = [&]() -> base::Result<void> {
    std::lock_guard guard(lock_->write());
    auto gone = RemoveEntry(root, target.name);
    if (!gone && Missing(gone.error())) return base::Ok();
    if (!gone) return base::Fail(vaultconfig::OutsideIfEscaped(path, gone.error()));
    return base::Ok();
  }();
  return base::ToResult(base::Join({base::ErrorOf(removed), base::ErrorOf(root.Close())}));
}

base::Result<void> VaultWriter::Import(const base::Context& ctx, std::string_view path, base::Reader& content) {
  if (ctx.Done()) return base::Fail(ctx.Err());
  QUORL_ASSIGN_OR_RETURN(Target target, ResolveEntry(path, &VaultWriter::IsReachable));
  QUORL_ASSIGN_OR_RETURN(platform::RootedFolder root, OpenRoot());
  auto imported = [&]() -> base::Result<void> {
    auto existing = root.Lstat(target.name);
    if (existing) return base::Fail(base::Errorf("bring %s: %w", path, vault::ErrExists()));
    if (!Missing(existing.error())) return base::Fail(vaultconfig::OutsideIfEscaped(path, existing.error()));
    QUORL_ASSIGN_OR_RETURN(detail::NewFolders folders, detail::MakeParents(root, target.name, path));
    // The new file never replaces one that appeared since the check.
    NoReplaceMove mover(ctx, root);
    shared::atomicfile::Replaced replaced = shared::atomicfile::ReplaceWith(root, target.name, content, 0644, mover);
    if (replaced.err && platform::ErrnoOf(replaced.err) == EEXIST && replaced.hash.empty()) {
      return base::Fail(base::Errorf("bring %s: %w", path, vault::ErrExists()));
    }
    if (!replaced.err) folders.Keep();
    return base::ToResult(vaultconfig::OutsideIfEscaped(path, replaced.err));
  }();
  return base::ToResult(base::Join({base::ErrorOf(imported), base::ErrorOf(root.Close())}));
}

port::vaultport::Emptied VaultWriter::EmptyTrash(const base::Context& ctx) {
  port::vaultport::Emptied out;
  const std::string trash_name(vaultconfig::kTrashDir);
  if (ctx.Done()) {
    out.Err = ctx.Err();
    return out;
  }
  auto root = OpenRoot();
  if (!root) {
    out.Err = root.error();
    return out;
  }
  [&] {
    auto entry = root->Lstat(trash_name);
    if (!entry) {
      if (!Missing(entry.error())) out.Err = entry.error();
      return;
    }
    if (S_ISLNK(entry->st_mode)) {
      // Only the link goes; nothing behind it is touched.
      auto removed = root->Remove(trash_name);
      if (!removed && !Missing(removed.error())) out.Value.push_back(trash_name);
      return;
    }
    auto trash = root->OpenFolder(trash_name);
    if (!trash) {
      out.Err = trash.error();
      return;
    }
    auto opened = platform::File(::dup(trash->fd()), trash_name).Stat();
    if (!opened || opened->st_dev != entry->st_dev || opened->st_ino != entry->st_ino) {
      // The folder was replaced between the look and the open: delete nothing.
      out.Value.push_back(trash_name);
      return;
    }
    out.Err = DeleteContent(ctx, *trash, "", trash_name, out.Value);
  }();
  out.Err = base::Join({out.Err, base::ErrorOf(root->Close())});
  return out;
}

}  // namespace quorl::core::kernel::internal::adapter::filesystem::vaultwriter
