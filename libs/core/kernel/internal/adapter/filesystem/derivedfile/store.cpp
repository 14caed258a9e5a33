/*
 * Keeps files in named areas of a vault's service folder and refuses names that lead out of them.
 * The operations start in GetPath, which cleans the name, checks that the folder at the vault's
 * path still carries the id seen at opening, and checks that the resolved path lies in one of the
 * store's areas. Reading, writing, removing, renaming and claiming then work with relative names
 * through a root opened beneath the vault, and closing that root is part of their result. The last
 * seen config file and the resolved places are remembered between calls, each replaced as a whole
 * and only after its check has passed.
 */
#include "core/kernel/internal/adapter/filesystem/derivedfile/store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/format.h"
#include "core/kernel/domain/vault/errors.h"
#include "core/kernel/internal/adapter/filesystem/vaultconfig/config.h"
#include "core/kernel/internal/adapter/filesystem/vaultconfig/folder.h"
#include "core/kernel/internal/adapter/filesystem/vaultconfig/paths.h"
#include "platform/file_lock.h"
#include "platform/file_stream.h"
#include "platform/syserror.h"
#include "shared/atomicfile/atomicfile.h"

namespace quorl::core::kernel::internal::adapter::filesystem::derivedfile {
namespace {

namespace vault = domain::vault;
using vaultconfig::ParentOf;
using vaultconfig::SyncFolder;
using FileInfo = DerivedStore::FileInfo;
using Places = DerivedStore::Places;

constexpr std::string_view kClaimSuffix = ".claim";

// Any failure of stat gives no value, not just a missing file. Seconds and nanoseconds are joined
// into one number, so that two changes within one second still differ: 2 s and 5 ns give
// 2000000005.
std::optional<FileInfo> StatInfo(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileInfo{st.st_dev, st.st_ino, st.st_size,
                  static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

// Two absent files do not count as the same, so a vault without a config has its identity read
// again at each check. A replaced file shows in the inode, one rewritten in place in its size or
// time.
bool SameFile(const std::optional<FileInfo>& a, const std::optional<FileInfo>& b) {
  return a && b && a->dev == b->dev && a->ino == b->ino && a->size == b->size && a->mtime_ns == b->mtime_ns;
}

// An empty id stands for a vault without a config, which is a valid state and not an error.
struct Identity {
  std::string id;
  std::optional<FileInfo> info;
};

std::string ConfigPath(const std::string& vault, const std::string& service) {
  return vault + "/" + service + "/" + std::string(vaultconfig::kConfigFile);
}

base::Result<Identity> ReadIdentity(const std::string& vault, const std::string& service) {
  Identity out;
  // Taken before the config is read. If the file changes in between, the old info is kept with the
  // new id and the next check simply reads again; the other way round, a changed file could be
  // taken for the one already read.
  out.info = StatInfo(ConfigPath(vault, service));
  auto config = vaultconfig::ReadConfig(vault, service);
  if (config) {
    out.id = config->ID;
  } else if (!base::Is(config.error(), vault::ErrNoConfig()) && !base::Is(config.error(), platform::ErrNotExist())) {
    return base::Fail(config.error());
  }
  return out;
}

// The character after the prefix must be a slash: "/v/.quorl/r.pdf" encloses "/v/.quorl/r.pdf/a"
// but not "/v/.quorl/r.pdfx/a".
bool Encloses(const std::string& entry, const std::string& resolved) {
  return resolved == entry || (resolved.size() > entry.size() && resolved.starts_with(entry) &&
                               resolved[entry.size()] == '/');
}

// Another program keeps the file from being read or renamed now.
base::Error WrapLockedByAnother(base::Error err) {
  // Both errors are wrapped, so a caller can recognise ErrHeldByAnother while the cause stays in
  // the message.
  if (err && shared::atomicfile::IsFileInUse(err)) return base::Errorf("%w: %w", vault::ErrHeldByAnother(), err);
  return err;
}

bool Missing(const base::Error& err) { return platform::ErrnoOf(err) == ENOENT; }

// Works from the leaves up, since a folder must be empty before it can be removed. Lstat does not
// follow links, so a link to a folder is removed as a link and what it points to is left alone.
// Entries that vanish along the way count as removed; the first other failure stops the walk and
// leaves the rest in place.
base::Result<void> RemoveTree(const platform::RootedFolder& root, const std::string& name) {
  auto st = root.Lstat(name);
  if (!st) {
    if (Missing(st.error())) return base::Ok();
    return base::Fail(st.error());
  }
  if (S_ISDIR(st->st_mode)) {
    QUORL_ASSIGN_OR_RETURN(auto entries, root.ReadFolder(name));
    for (const platform::FolderEntry& entry : entries) {
      QUORL_RETURN_IF_ERROR(RemoveTree(root, name + "/" + entry.name));
    }
    auto removed = root.RemoveFolder(name);
    if (!removed && !Missing(removed.error())) return removed;
    return base::Ok();
  }
  auto removed = root.Remove(name);
  if (!removed && !Missing(removed.error())) return removed;
  return base::Ok();
}

// Ends an operation by closing its root, whatever the outcome, so root must not be used
// afterwards. A failed close turns a good result into a failure, and it is joined to an earlier
// error instead of hiding it.
template <typename T>
base::Result<T> WithClosedRoot(platform::RootedFolder& root, base::Result<T> result) {
  const base::Error closed = base::ErrorOf(root.Close());
  if (!result) return base::Fail(base::Join({result.error(), closed}));
  if (closed) return base::Fail(closed);
  return result;
}

}  // namespace

// Stands in as the cause when a write took fewer bytes than asked without setting an errno.
QUORL_DEFINE_ERROR(ErrShortWrite, kDataLoss, "short write")

namespace {

// Makes a single write call and does not loop over a short count; DerivedStore::Append deals with
// the count it gets.
class WriteAppend final : public FileAppend {
 public:
  ssize_t Append(int fd, const char* data, size_t size) const override { return ::write(fd, data, size); }
};

const FileAppend& SystemAppend() {
  // A static, because stores keep a plain pointer to it.
  static const WriteAppend append;
  return append;
}

}  // namespace

// vault_root_ and root_ are built from the members vault_ and service_, not from the moved-out
// parameters, so the class must declare those two first. root_ is the path as given, with its
// links unresolved.
DerivedStore::DerivedStore(std::string vault, std::string service, std::string id, std::vector<std::string> areas,
                           std::optional<FileInfo> last)
    : vault_(std::move(vault)),
      vault_root_(vault_),
      service_(std::move(service)),
      id_(std::move(id)),
      root_(vault_ + "/" + service_),
      areas_(std::move(areas)),
      last_(std::make_shared<const std::optional<FileInfo>>(std::move(last))),
      append_(&SystemAppend()) {}

// Empty area names are dropped, and each other one must be a single folder name, because GetPath
// matches areas by the first part of a path. The service folder need not exist yet; it is made by
// the first write, append or claim.
base::Result<std::shared_ptr<DerivedStore>> OpenDerived(const std::string& vault, const Options& opts,
                                                        const std::vector<std::string>& areas) {
  std::vector<std::string> kept;
  for (const std::string& area : areas) {
    if (area.empty()) continue;
    if (area.find_first_of("/\\") != std::string::npos || area == "." || area == "..") {
      return base::Fail(base::Errorf("%q is not one folder", area));
    }
    kept.push_back(area);
  }
  if (kept.empty()) return base::Fail(base::NewError("a store names at least one area"));
  QUORL_ASSIGN_OR_RETURN(std::string absolute, vaultconfig::MakeAbsolute(vault));
  struct stat st {};
  // ReadIdentity takes a missing config for an empty id, so without this check a vault folder that
  // does not exist would open as a vault without an id.
  if (::stat(absolute.c_str(), &st) != 0) return base::Fail(platform::MakeSysError("stat", absolute, errno));
  const std::string service = opts.GetServiceDir();
  auto identity = ReadIdentity(absolute, service);
  if (!identity) return base::Fail(base::Errorf("%s: %w", absolute, identity.error()));
  auto store = std::make_shared<DerivedStore>(absolute, service, identity->id, std::move(kept), identity->info);
  (void)store->Locate();  // a failure now is retried at the first operation
  return store;
}

// Resolves the service folder and the vault in the same way before comparing them, since the vault
// itself may be reached through a link. With the vault at /data/v, /data/v/.quorl gives ".quorl"
// and passes. An empty remainder means the service folder is the vault itself, and that is refused
// as well.
base::Result<std::shared_ptr<const Places>> DerivedStore::Locate() const {
  QUORL_ASSIGN_OR_RETURN(std::string resolved, vaultconfig::GetDeepestExisting(root_));
  // A service folder that is a link leading out of the vault would carry
  // every write of the store out with it.
  QUORL_ASSIGN_OR_RETURN(std::string vault, vaultconfig::GetDeepestExisting(vault_));
  std::string below;
  if (!vaultconfig::RelativeTo(vault, resolved, &below) || below.empty()) {
    return base::Fail(base::Errorf("%s: %w", service_, vault::ErrOutside()));
  }
  // Filled completely before it is published in where_, so a concurrent reader sees the old places
  // or the new ones, not a mixture. The early returns above leave the old ones standing.
  auto places = std::make_shared<Places>();
  places->root = resolved;
  for (const std::string& area : areas_) places->areas[area] = resolved + "/" + area;
  std::shared_ptr<const Places> out = std::move(places);
  where_.store(out);
  return out;
}

// Guards against another vault having taken the place of the opened one at the same path. While
// the config file is unchanged this costs one stat; otherwise the id is read again and compared.
base::Result<void> DerivedStore::CheckVaultIdentity() const {
  const std::optional<FileInfo> now = StatInfo(ConfigPath(vault_, service_));
  if (SameFile(now, *last_.load())) return base::Ok();
  auto identity = ReadIdentity(vault_, service_);
  if (!identity) return base::Fail(base::Errorf("%s: %w", vault_, identity.error()));
  // A config that has gone missing reads as an empty id, so a store opened with an id stops here.
  if (identity->id != id_) {
    return base::Fail(base::Errorf("%s has %q and not %q: %w", vault_, identity->id, id_, vault::ErrNotThisVault()));
  }
  // Neither side has an id, which also holds when the vault folder has disappeared. The stat tells
  // the two apart.
  if (identity->id.empty()) {
    struct stat st {};
    if (::stat(vault_.c_str(), &st) != 0) {
      return base::Fail(base::Errorf("%s: %w", vault_, platform::MakeSysError("stat", vault_, errno)));
    }
  }
  // Remembered only once the id has matched; a refused config is therefore read again at the next
  // call and cannot slip through as already seen.
  last_.store(std::make_shared<const std::optional<FileInfo>>(identity->info));
  (void)Locate();  // a failure leaves the places as they were
  return base::Ok();
}

// Tries the remembered places first and resolves the folders again only when they do not give a
// yes. A miss there is not final, because the service folder may have been moved or replaced
// since.
base::Result<bool> DerivedStore::IsEnclosedBy(const std::string& resolved, const std::string& area) const {
  if (std::shared_ptr<const Places> where = where_.load()) {
    auto entry = where->areas.find(area);
    if (entry != where->areas.end() && Encloses(entry->second, resolved)) {
      // Still current when the resolved service folder is the store's one.
      struct stat seen {};
      struct stat now {};
      // lstat looks at the remembered folder itself while stat follows root_ to where it leads
      // now. Should the remembered path have become a link, its own inode does not match and the
      // places are worked out anew.
      if (::lstat(where->root.c_str(), &seen) == 0 && ::stat(root_.c_str(), &now) == 0 &&
          seen.st_dev == now.st_dev && seen.st_ino == now.st_ino) {
        return true;
      }
    }
  }
  QUORL_ASSIGN_OR_RETURN(std::shared_ptr<const Places> where, Locate());
  auto entry = where->areas.find(area);
  return entry != where->areas.end() && Encloses(entry->second, resolved);
}

base::Result<DerivedStore::Path> DerivedStore::GetPath(std::string_view name) const {
  QUORL_ASSIGN_OR_RETURN(std::string cleaned, vaultconfig::CleanPath(name));
  QUORL_RETURN_IF_ERROR(CheckVaultIdentity());
  const std::string* area = nullptr;
  for (const std::string& a : areas_) {
    // A name belongs to an area when it is the area or lies below it: with the area "r.pdf",
    // "r.pdf/v1.jsonl" matches and "r.pdfx/a" does not.
    if (cleaned == a || (cleaned.size() > a.size() && cleaned.starts_with(a) && cleaned[a.size()] == '/')) {
      area = &a;
      break;
    }
  }
  if (area == nullptr) {
    return base::Fail(base::Errorf("%s is not in the %s store: %w", name, Area(), vault::ErrOutside()));
  }
  // The textual match above says nothing about links on the way, so the path is resolved and held
  // against the same area once more.
  std::string joined = root_ + "/" + cleaned;
  QUORL_ASSIGN_OR_RETURN(std::string resolved, vaultconfig::GetDeepestExisting(joined));
  QUORL_ASSIGN_OR_RETURN(bool enclosed, IsEnclosedBy(resolved, *area));
  if (!enclosed) return base::Fail(base::Errorf("%s: %w", name, vault::ErrOutside()));
  // The cleaned name is for calls through a root, the joined one for calls and messages that need
  // the full path.
  return Path{std::move(cleaned), std::move(joined)};
}

base::Result<platform::RootedFolder> DerivedStore::OpenRoot() const {
  // Opened beneath the vault folder, so that a service folder swapped for a
  // link after the checks still cannot lead outside.
  QUORL_ASSIGN_OR_RETURN(platform::RootedFolder vault, vault_root_.Open());
  auto root = vault.OpenFolder(service_);
  if (!root) return base::Fail(vaultconfig::OutsideIfEscaped(service_, root.error()));
  return root;
}

base::Result<platform::RootedFolder> DerivedStore::CreateRoot() const {
  auto existing = OpenRoot();
  // Only a missing folder leads on to making one; any other failure is returned as it is.
  if (existing || !Missing(existing.error())) return existing;
  QUORL_ASSIGN_OR_RETURN(platform::RootedFolder vault, vault_root_.Open());
  QUORL_RETURN_IF_ERROR(vault.MakeFolders(service_, 0755));
  // Opened through OpenRoot again, so a folder just made passes the same way in as one that was
  // there before.
  return OpenRoot();
}

base::Result<std::string> DerivedStore::Read(const base::Context&, std::string_view name) const {
  QUORL_ASSIGN_OR_RETURN(Path path, GetPath(name));
  QUORL_ASSIGN_OR_RETURN(platform::RootedFolder root, OpenRoot());
  auto bytes = root.ReadFile(path.cleaned);
  // A file in use by another program gets its own kind of error, so a caller can tell it from a
  // broken or missing one.
  if (!bytes) bytes = base::Fail(WrapLockedByAnother(vaultconfig::OutsideIfEscaped(name, bytes.error())));
  return WithClosedRoot(root, std::move(bytes));
}

base::Result<Opened> DerivedStore::Open(const base::Context&, std::string_view name) const {
  QUORL_ASSIGN_OR_RETURN(Path path, GetPath(name));
  QUORL_ASSIGN_OR_RETURN(platform::RootedFolder root, OpenRoot());
  // The steps sit in a lambda so that each early return still reaches WithClosedRoot; the other
  // operations do the same.
  auto opened = [&]() -> base::Result<Opened> {
    auto file = root.OpenFile(path.cleaned, O_RDONLY);
    if (!file) return base::Fail(vaultconfig::OutsideIfEscaped(name, file.error()));
    auto st = file->Stat();
    if (!st) return base::Fail(base::Join({st.error(), base::ErrorOf(file->Close())}));
    // The size comes from the open file and not from its name, so it describes the very file the
    // stream reads even if the name is replaced meanwhile. The root is closed below while the file
    // stays open in the stream.
    return Opened{std::make_unique<platform::FileStream>(std::move(*file)), static_cast<int64_t>(st->st_size)};
  }();
  return WithClosedRoot(root, std::move(opened));
}

base::Result<void> DerivedStore::Write(const base::Context& ctx, std::string_view name, std::string_view bytes) const {
  // Goes through WriteStream, so bytes in memory and streamed content are put in place in the same
  // way.
  base::StringReader reader(bytes);
  auto written = WriteStream(ctx, name, reader);
  if (!written) return base::Fail(written.error());
  return base::Ok();
}

base::Result<int64_t> DerivedStore::WriteStream(const base::Context& ctx, std::string_view name,
                                                base::Reader& content) const {
  QUORL_ASSIGN_OR_RETURN(Path path, GetPath(name));
  QUORL_ASSIGN_OR_RETURN(platform::RootedFolder root, CreateRoot());
  auto written = [&]() -> base::Result<int64_t> {
    const std::string parent = ParentOf(path.cleaned);
    if (!parent.empty()) {
      // The parent must exist first, as the new content is written to a temporary file beside the
      // target.
      auto made = root.MakeFolders(parent, 0755);
      if (!made) return base::Fail(vaultconfig::OutsideIfEscaped(name, made.error()));
    }
    shared::atomicfile::Replaced replaced = shared::atomicfile::Replace(ctx, root, path.cleaned, content, 0644);
    if (replaced.err) return base::Fail(vaultconfig::OutsideIfEscaped(name, replaced.err));
    return replaced.size;
  }();
  return WithClosedRoot(root, std::move(written));
}

// Adds the bytes with one write at the end of the file, creating it if needed, and reports success
// only after a sync. A partly written append is cut off again, so that readers do not find half a
// record. Empty bytes write nothing but still create the file.
base::Result<void> DerivedStore::Append(const base::Context&, std::string_view name, std::string_view bytes) const {
  QUORL_ASSIGN_OR_RETURN(Path path, GetPath(name));
  QUORL_ASSIGN_OR_RETURN(platform::RootedFolder root, CreateRoot());
  auto appended = [&]() -> base::Result<void> {
    const std::string parent = ParentOf(path.cleaned);
    if (!parent.empty()) {
      auto made = root.MakeFolders(parent, 0755);
      if (!made) return base::Fail(vaultconfig::OutsideIfEscaped(name, made.error()));
    }
    auto file = root.OpenFile(path.cleaned, O_WRONLY | O_APPEND | O_CREAT, 0644);
    if (!file) return base::Fail(vaultconfig::OutsideIfEscaped(name, file.error()));
    const ssize_t n = append_->Append(file->fd(), bytes.data(), bytes.size());
    // Saved at once, because the calls that follow may overwrite errno.
    const int write_errno = n < 0 ? errno : 0;
    const size_t written = n < 0 ? 0 : static_cast<size_t>(n);
    if (written == bytes.size()) {
      return base::ToResult(base::Join({base::ErrorOf(file->Sync()), base::ErrorOf(file->Close())}));
    }
    const base::Error why = write_errno != 0 ? platform::MakeSysError("write", path.cleaned, write_errno)
                                             : ErrShortWrite();
    const base::Error failed = base::Errorf("%s: %d of %d bytes: %w", name, written, bytes.size(), why);
    // Nothing reached the file, so there is nothing to cut off.
    if (written == 0) return base::Fail(base::Join({failed, base::ErrorOf(file->Close())}));
    // Take back the part that reached the file, so it stays as it was.
    const off_t end = ::lseek(file->fd(), 0, SEEK_CUR);
    if (end < 0) {
      const base::Error seek = platform::MakeSysError("seek", path.cleaned, errno);
      return base::Fail(base::Join({failed, seek, base::ErrorOf(file->Close())}));
    }
    base::Error rollback = base::ErrorOf(file->Close());
    if (!rollback) {
      auto again = root.OpenFile(path.cleaned, O_WRONLY);
      if (!again) {
        rollback = again.error();
      } else {
        // The position after the write, less what was written, is the old length. If 4 of 10 bytes
        // reached a file of 100, the position is 104 and the file is cut back to 100.
        if (::ftruncate(again->fd(), end - static_cast<off_t>(written)) != 0) {
          rollback = platform::MakeSysError("truncate", path.cleaned, errno);
        }
        rollback = base::Join({rollback, base::ErrorOf(again->Sync()), base::ErrorOf(again->Close())});
      }
    }
    // The append has failed even when the cut succeeds; a failed cut is joined to the first error,
    // so the caller learns of both.
    return base::Fail(base::Join({failed, rollback}));
  }();
  return WithClosedRoot(root, std::move(appended));
}

base::Result<std::vector<Listed>> DerivedStore::List(const base::Context&, std::string_view name) const {
  QUORL_ASSIGN_OR_RETURN(Path path, GetPath(name));
  std::vector<Listed> out;
  DIR* dir = ::opendir(path.joined.c_str());
  if (dir == nullptr) {
    // A folder that was never written to is an empty one.
    if (errno == ENOENT) return out;
    return base::Fail(platform::MakeSysError("open", path.joined, errno));
  }
  errno = 0;
  while (struct dirent* e = ::readdir(dir)) {
    const std::string_view entry(e->d_name);
    if (entry == "." || entry == "..") continue;
    struct stat st {};
    // Links are not followed, so a link is listed with its own size. Folders are left out, and so
    // is an entry that disappears between being read and being looked at.
    if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode)) continue;
    out.push_back(Listed{path.cleaned + "/" + std::string(entry), static_cast<int64_t>(st.st_size)});
  }
  ::closedir(dir);
  // readdir promises no order; sorting makes the result the same from call to call.
  std::sort(out.begin(), out.end(), [](const Listed& a, const Listed& b) { return a.Name < b.Name; });
  return out;
}

// Removes the file and then the claim file beside it, "x" and "x.claim", each checked as a path of
// its own. A missing one is passed over, so removing twice succeeds; another failure on the file
// leaves the claim file alone.
base::Result<void> DerivedStore::Remove(const base::Context&, std::string_view name) const {
  for (const std::string& each : {std::string(name), std::string(name) + std::string(kClaimSuffix)}) {
    QUORL_ASSIGN_OR_RETURN(Path path, GetPath(each));
    auto root = OpenRoot();
    if (!root) {
      // Without a service folder there is nothing to remove.
      if (Missing(root.error())) continue;
      return base::Fail(root.error());
    }
    auto removed = root->Remove(path.cleaned);
    base::Error err;
    if (!removed && !Missing(removed.error())) err = vaultconfig::OutsideIfEscaped(each, removed.error());
    err = base::Join({err, base::ErrorOf(root->Close())});
    if (err) return base::Fail(err);
  }
  return base::Ok();
}

// The name may be an area itself, which then goes with all its contents. A missing service folder
// or a missing name is a success.
base::Result<void> DerivedStore::RemoveAll(const base::Context&, std::string_view name) const {
  QUORL_ASSIGN_OR_RETURN(Path path, GetPath(name));
  auto root = OpenRoot();
  if (!root) {
    if (Missing(root.error())) return base::Ok();
    return base::Fail(root.error());
  }
  auto removed = RemoveTree(*root, path.cleaned);
  if (!removed) removed = base::Fail(vaultconfig::OutsideIfEscaped(name, removed.error()));
  return WithClosedRoot(*root, std::move(removed));
}

base::Result<void> DerivedStore::Rename(const base::Context& ctx, std::string_view from, std::string_view to) const {
  QUORL_ASSIGN_OR_RETURN(Path source, GetPath(from));
  QUORL_ASSIGN_OR_RETURN(Path target, GetPath(to));
  // OpenRoot and not CreateRoot: without a service folder there is no source to rename.
  QUORL_ASSIGN_OR_RETURN(platform::RootedFolder root, OpenRoot());
  auto renamed = shared::atomicfile::Rename(ctx, root, source.cleaned, target.cleaned);
  if (!renamed) {
    renamed = base::Fail(WrapLockedByAnother(vaultconfig::OutsideIfEscaped(from, renamed.error())));
  } else {
    // Syncs the folder that took the new name. If this fails the error is returned although the
    // file already has its new name.
    renamed = base::ToResult(SyncFolder(root, ParentOf(target.cleaned)));
  }
  return WithClosedRoot(root, std::move(renamed));
}

// The claim is a lock on the first byte of "<name>.claim", not the existence of that file, so one
// left behind blocks nobody. The named file need not exist. Releasing the claim leaves the claim
// file in place.
base::Result<port::vault::HeldClaim> DerivedStore::ClaimName(const base::Context&, std::string_view name) const {
  const std::string claim = std::string(name) + std::string(kClaimSuffix);
  QUORL_ASSIGN_OR_RETURN(Path path, GetPath(claim));
  QUORL_ASSIGN_OR_RETURN(platform::RootedFolder root, CreateRoot());
  auto claimed = [&]() -> base::Result<port::vault::HeldClaim> {
    const std::string parent = ParentOf(path.cleaned);
    if (!parent.empty()) {
      auto made = root.MakeFolders(parent, 0755);
      if (!made) return base::Fail(vaultconfig::OutsideIfEscaped(claim, made.error()));
    }
    auto file = root.OpenFile(path.cleaned, O_RDWR | O_CREAT, 0644);
    if (!file) {
      // An escape from the root keeps its own kind of error; other failures are rebuilt from the
      // errno to carry the full path.
      if (base::Is(file.error(), platform::ErrOutsideRoot())) return base::Fail(vaultconfig::OutsideIfEscaped(claim, file.error()));
      return base::Fail(platform::MakeSysError("open", path.joined, platform::ErrnoOf(file.error())));
    }
    // Does not wait: a lock held elsewhere comes back at once as ErrClaimed.
    auto locked = platform::TryLockFirstByte(*file);
    if (!locked) {
      (void)file->Close();
      if (base::Is(locked.error(), platform::ErrLocked())) {
        return base::Fail(base::Errorf("%s: %w", path.joined, vault::ErrClaimed()));
      }
      return base::Fail(locked.error());
    }
    // The claim shares ownership of the open file, which keeps it open after this call returns and
    // its root is closed.
    auto held = std::make_shared<platform::File>(std::move(*file));
    // Ending it unlocks, then closes the claim file.
    return port::vault::HeldClaim([held]() -> base::Result<void> {
      auto unlocked = platform::UnlockFirstByte(*held);
      // Closed even when unlocking failed, so the descriptor is not leaked; the unlock error is
      // the one reported.
      auto closed = held->Close();
      if (!unlocked) return unlocked;
      return closed;
    });
  }();
  return WithClosedRoot(root, std::move(claimed));
}

// shared_from_this needs a store owned by a shared_ptr, as OpenDerived makes it; on a store built
// any other way it throws.
IndexClaim DerivedStore::NewIndexClaim(std::string name) const { return IndexClaim(shared_from_this(), std::move(name)); }

}  // namespace quorl::core::kernel::internal::adapter::filesystem::derivedfile
