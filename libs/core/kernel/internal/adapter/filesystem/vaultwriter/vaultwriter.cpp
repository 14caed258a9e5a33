/*
 * Turns a caller's path into a checked target below the vault root, then writes or creates the
 * file there while holding the vault's write lock. Write compares the present file with what the
 * caller last read and then replaces it atomically; the create methods open exclusively and fail
 * when the name is taken. Folders made on the way belong to a NewFolders, which removes them again
 * unless Keep is called first. When flushes are deferred, Write notes the folders it touched in
 * unflushed_, and FlushFolders syncs them later.
 */
#include "core/kernel/internal/adapter/filesystem/vaultwriter/vaultwriter.h"

#include "core/kernel/internal/adapter/filesystem/vaultwriter/internal.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <utility>

#include "base/format.h"
#include "base/hash.h"
#include "core/kernel/domain/vault/errors.h"
#include "core/kernel/internal/adapter/filesystem/vaultconfig/folder.h"
#include "platform/syserror.h"
#include "shared/atomicfile/atomicfile.h"
#include "shared/vaultpath/disk/disk.h"

namespace quorl::core::kernel::internal::adapter::filesystem::vaultwriter {
namespace {

namespace vault = domain::vault;
using vaultconfig::ParentOf;
using vaultconfig::SyncFolder;

// The path predicates compare names split at "/", so backslashes are turned first: "a\b.md" is
// judged as "a/b.md".
std::string Normalize(std::string_view path) {
  std::string slashed(path);
  for (char& c : slashed) {
    if (c == '\\') c = '/';
  }
  return vaultconfig::CleanSlashes(slashed);
}

std::string_view LastElement(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Calls fn with every folder name above the last element of a normalized path.
template <typename Fn>
bool AnyParent(std::string_view path, Fn fn) {
  // For "a/b/c.md" fn gets "a" and then "b": single names, not the paths leading to them. The walk
  // stops at the first true, and a path without a slash never calls fn.
  size_t start = 0;
  for (size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', start)) {
    if (fn(path.substr(start, slash - start))) return true;
    start = slash + 1;
  }
  return false;
}

base::Error NotANote(std::string_view path) { return base::Errorf("%s: %w", path, vault::ErrNotANote()); }

// The hash of a regular file of at most max bytes; nothing when it holds
// more (it cannot be the note a caller read). The checks are made on the
// open file, so nothing swapped in after the stat is read.
base::Result<std::optional<std::string>> HashFile(const platform::RootedFolder& root, const std::string& name,
                                                  std::string_view shown, int64_t max) {
  // Without O_NONBLOCK, opening a pipe that has no writer would hang here, with the vault's write
  // lock held by the caller of WriteMode. The type test below then refuses the pipe.
  QUORL_ASSIGN_OR_RETURN(platform::File file, root.OpenFile(name, O_RDONLY | O_NONBLOCK));
  auto st = file.Stat();
  if (!st) return base::Fail(base::Join({st.error(), base::ErrorOf(file.Close())}));
  if (!S_ISREG(st->st_mode)) return base::Fail(base::Join({NotANote(shown), base::ErrorOf(file.Close())}));
  if (st->st_size > max) {
    QUORL_RETURN_IF_ERROR(file.Close());
    return std::optional<std::string>();
  }
  base::Sha256 digest;
  char buffer[65536];
  int64_t total = 0;
  for (;;) {
    auto n = file.Read(buffer, sizeof buffer);
    if (!n) return base::Fail(base::Join({n.error(), base::ErrorOf(file.Close())}));
    if (*n == 0) break;
    // Counted before the bytes are hashed. With a max of 100000, a file that grows after the stat
    // may give two reads of 65536; the total of 131072 ends the loop with nothing instead of a
    // hash.
    total += static_cast<int64_t>(*n);
    if (total > max) {  // it grew past the cap while it was read
      QUORL_RETURN_IF_ERROR(file.Close());
      return std::optional<std::string>();
    }
    digest.Update(std::string_view(buffer, *n));
  }
  QUORL_RETURN_IF_ERROR(file.Close());
  return std::optional<std::string>(digest.FinishHex());
}

}  // namespace

namespace detail {

// Something that is not a folder stands at the path or at one of the names above it. MakeFolders
// reports this as ErrExists.
bool InTheWay(const base::Error& err) {
  const int e = platform::ErrnoOf(err);
  return e == EEXIST || e == ENOTDIR;
}

// The source is left with no root and no names, so its destructor cannot remove folders that now
// belong to this object.
NewFolders::NewFolders(NewFolders&& other) noexcept
    : root_(std::exchange(other.root_, nullptr)), made_(std::move(other.made_)) {
  other.made_.clear();
}

NewFolders& NewFolders::operator=(NewFolders&& other) noexcept {
  if (this != &other) {
    // Folders this object still holds are removed before it takes over the others; the self test
    // above keeps an assignment to itself from removing its own.
    Undo();
    root_ = std::exchange(other.root_, nullptr);
    made_ = std::move(other.made_);
    other.made_.clear();
  }
  return *this;
}

NewFolders::~NewFolders() { Undo(); }

// Goes from the deepest folder up, since a folder still holding another cannot be removed: for "a"
// and "a/b", "a/b" goes first. Failures are ignored, and the cleared list makes a second call do
// nothing.
void NewFolders::Undo() {
  // A folder something was put in meanwhile stays, and so do those above it.
  for (auto it = made_.rbegin(); root_ && it != made_.rend(); ++it) (void)root_->RemoveFolder(*it);
  made_.clear();
}

base::Result<NewFolders> MakeFolders(const platform::RootedFolder& root, std::string_view folder,
                                     std::string_view shown) {
  // The folders missing now, found deepest first up to one that is there:
  // those this change makes.
  std::vector<std::string> missing;
  // For "a/b/c" with just "a" there, this collects "a/b/c" and "a/b" and stops at "a"; the
  // reversal below puts "a/b" first, the order Undo relies on. A path too long to look up counts
  // as missing, so the walk goes on to the shorter ones above it.
  for (std::string at(folder); !at.empty(); at = ParentOf(at)) {
    auto st = root.Lstat(at);
    const int e = st ? 0 : platform::ErrnoOf(st.error());
    if (e != ENOENT && e != ENAMETOOLONG) break;
    missing.push_back(at);
  }
  std::reverse(missing.begin(), missing.end());
  // Set up before the folders are made, so that when making them fails halfway, the destructor
  // removes those that did get made.
  NewFolders made(root, std::move(missing));
  auto done = root.MakeFolders(folder, 0755);
  if (done) return made;
  if (InTheWay(done.error())) return base::Fail(base::Errorf("make %s: %w", shown, vault::ErrExists()));
  return base::Fail(vaultconfig::OutsideIfEscaped(shown, done.error()));
}

base::Result<NewFolders> MakeParents(const platform::RootedFolder& root, std::string_view name,
                                     std::string_view shown) {
  const std::string parent = ParentOf(name);
  if (parent.empty()) return NewFolders();
  return MakeFolders(root, parent, shown);
}

}  // namespace detail

// Members are initialized in the order the class declares them, and later ones read earlier ones:
// vault_root_ needs root_, and ignored_ and service_ need opts_. The parameters root and opts are
// already moved from by then, so the members must be read instead.
VaultWriter::VaultWriter(std::string root, Options opts, std::shared_ptr<VaultLock> lock)
    : root_(std::move(root)),
      vault_root_(root_),
      opts_(std::move(opts)),
      ignored_(opts_.CompileIgnoring()),
      service_(opts_.GetServiceDir()),
      lock_(std::move(lock)) {}

bool VaultWriter::IsOurs(std::string_view path) const {
  const std::string clean = Normalize(path);
  // Just the folders above the last element count: ".trash/a.md" is ours, ".trash" itself is not.
  // The trash name is compared without regard to ASCII case.
  return AnyParent(clean, [&](std::string_view folder) {
    return opts_.IsService(folder) || vaultconfig::EqualFoldASCII(folder, vaultconfig::kTrashDir);
  });
}

bool VaultWriter::IsWritableFile(std::string_view path) const {
  const std::string clean = Normalize(path);
  if (ignored_.MatchesPath(clean)) return false;
  return !AnyParent(clean, [&](std::string_view folder) { return opts_.IsService(folder); });
}

bool VaultWriter::IsWritableNote(std::string_view path) const {
  return opts_.IsNote(LastElement(Normalize(path))) && IsWritableFile(path);
}

bool VaultWriter::IsReachable(std::string_view path) const {
  // Asked before the ignore patterns, so a pattern matching ".trash/a.md" does not make that file
  // unreachable.
  if (IsOurs(path)) return true;
  return !ignored_.MatchesPath(Normalize(path));
}

// With IsWritableNote, a link "a.md" that leads to "img.bin" passes the first test and fails the
// second unless "img.bin" counts as a note too. The target's name is the real file's path, while
// shown keeps the caller's spelling for messages.
base::Result<VaultWriter::Target> VaultWriter::ResolveWritableFile(std::string_view path, Predicate pred) const {
  QUORL_ASSIGN_OR_RETURN(auto resolved, vaultconfig::ResolveVaultPath(root_, path, service_));
  if (!(this->*pred)(path)) return base::Fail(NotANote(path));
  std::string rel;
  if (!vaultconfig::RelativeTo(root_, resolved.real, &rel)) {
    return base::Fail(base::Errorf("%s: %w", path, vault::ErrOutside()));
  }
  // Through a link the write reaches the link's target, which must pass too.
  if (!(this->*pred)(rel)) return base::Fail(NotANote(rel));
  return Target{std::move(rel), std::string(path)};
}

base::Result<VaultWriter::Target> VaultWriter::ResolveEntry(std::string_view path, Predicate pred) const {
  QUORL_ASSIGN_OR_RETURN(auto resolved, vaultconfig::ResolveVaultPath(root_, path, service_));
  if (!(this->*pred)(path)) return base::Fail(NotANote(path));
  // The folders above are taken through their links; the last element is
  // the entry itself, a link included.
  auto name = shared::vaultpath::disk::EntryName(root_, resolved.joined);
  if (!name) {
    // A system error is passed on as it is; the other refusals are reported as a path outside the
    // vault.
    if (name.error().refusal == shared::vaultpath::disk::Refusal::kSystem) return base::Fail(name.error().err);
    return base::Fail(base::Errorf("%s: %w", path, vault::ErrOutside()));
  }
  return Target{std::move(*name), std::string(path)};
}

base::Result<platform::RootedFolder> VaultWriter::OpenRoot() const { return vault_root_.Open(); }

// Decides whether the write may go ahead and with which permissions; the caller must hold the
// write lock until the replacement is done. A missing file is fine for a zero expected stat and
// gets 0644, but with any other stat it counts as changed. An existing file is compared by hash
// alone, and not at all when the expected stat is zero.
base::Result<mode_t> VaultWriter::WriteMode(const platform::RootedFolder& root, const Target& target,
                                            const FileStat& expected) const {
  auto st = root.Stat(target.name);
  if (!st) {
    if (platform::ErrnoOf(st.error()) == ENOENT) {
      if (expected.IsZero()) return static_cast<mode_t>(0644);
      return base::Fail(base::Errorf("write %s: %w", target.shown, vault::ErrChanged()));
    }
    return base::Fail(vaultconfig::OutsideIfEscaped(target.shown, st.error()));
  }
  if (S_ISDIR(st->st_mode)) return base::Fail(base::Errorf("write %s: it is a directory", target.shown));
  // A device or a pipe is neither read nor replaced.
  if (!S_ISREG(st->st_mode)) return base::Fail(NotANote(target.shown));
  if (!expected.IsZero()) {
    // A stat without a hash never matches: the caller read nothing it can vouch for.
    if (expected.Hash.empty()) return base::Fail(base::Errorf("write %s: %w", target.shown, vault::ErrChanged()));
    // No more than a note is ever read is hashed under the lock: a larger
    // file cannot be what the caller read.
    QUORL_ASSIGN_OR_RETURN(auto hash, HashFile(root, target.name, target.shown, opts_.GetMaxNoteBytes()));
    if (!hash || *hash != expected.Hash) {
      return base::Fail(base::Errorf("write %s: %w", target.shown, vault::ErrChanged()));
    }
  }
  // The replacement is a new file, so the old permissions are handed on. The mask drops the file
  // type and special bits: 0100640 becomes 0640.
  return static_cast<mode_t>(st->st_mode & 0777);
}

base::Result<WriteResult> VaultWriter::Write(const base::Context& ctx, std::string_view path,
                                             std::string_view content, const FileStat& expected) {
  if (ctx.Done()) return base::Fail(ctx.Err());
  QUORL_ASSIGN_OR_RETURN(Target target, ResolveWritableFile(path, &VaultWriter::IsWritableNote));
  QUORL_ASSIGN_OR_RETURN(platform::RootedFolder root, OpenRoot());
  // The scope ends before root is closed. On a failure the new folders are therefore removed
  // through a root that is still open, and with the lock still held.
  auto written = [&]() -> base::Result<WriteResult> {
    std::lock_guard guard(lock_->write());
    // Comes before the folders are made, so a refused write creates none. Hash check and rename
    // share one lock, so no other writer using it can change the file in between.
    QUORL_ASSIGN_OR_RETURN(mode_t mode, WriteMode(root, target, expected));
    QUORL_ASSIGN_OR_RETURN(detail::NewFolders folders, detail::MakeParents(root, target.name, target.shown));
    base::StringReader reader(content);
    const auto flush = defer_flushes_ ? shared::atomicfile::FolderFlush::kByCaller : shared::atomicfile::FolderFlush::kNow;
    shared::atomicfile::Replaced replaced = shared::atomicfile::Replace(ctx, root, target.name, reader, mode, flush);
    // Renamed into place (the hash is taken only then): its folder is owed a flush.
    if (defer_flushes_ && !replaced.hash.empty()) {
      std::lock_guard held(unflushed_mu_);
      unflushed_.insert(ParentOf(target.name));
    }
    if (replaced.err) return base::Fail(vaultconfig::OutsideIfEscaped(target.shown, replaced.err));
    folders.Keep();
    WriteResult result;
    // Numbered under the lock and after success, so a failed write uses up no version.
    result.Version = lock_->NextVersion();
    result.Stat.Path = std::string(path);
    result.Stat.Size = replaced.size;
    result.Stat.ModTime = replaced.mod_time;
    result.Stat.Hash = std::move(replaced.hash);
    result.Stat.Version = result.Version;
    return result;
  }();
  const base::Error closed = base::ErrorOf(root.Close());
  if (!written) return base::Fail(base::Join({written.error(), closed}));
  if (closed) return base::Fail(closed);
  return written;
}

base::Result<void> VaultWriter::FlushFolders(const base::Context&) {
  std::set<std::string> folders;
  {
    std::lock_guard held(unflushed_mu_);
    // Swapping empties the shared set in one step: the mutex is not held during the disk work, and
    // folders added meanwhile wait for the next flush.
    folders.swap(unflushed_);
  }
  if (folders.empty()) return base::Ok();
  QUORL_ASSIGN_OR_RETURN(platform::RootedFolder root, OpenRoot());
  std::vector<base::Error> failed;
  // Every folder is tried even after one fails, and the errors are reported together.
  for (const std::string& folder : folders) failed.push_back(SyncFolder(root, folder));
  failed.push_back(base::ErrorOf(root.Close()));
  return base::ToResult(base::Join(failed));
}

base::Result<void> VaultWriter::Create(const base::Context& ctx, std::string_view path, std::string_view content) {
  if (ctx.Done()) return base::Fail(ctx.Err());
  // Resolves to the entry itself, so a link already at this name counts as taken. CreateAnyFile
  // follows the link instead and tests the file it leads to.
  QUORL_ASSIGN_OR_RETURN(Target target, ResolveEntry(path, &VaultWriter::IsWritableNote));
  return CreateExclusive(ctx, target, content);
}

base::Result<void> VaultWriter::CreateAnyFile(const base::Context& ctx, std::string_view path,
                                              std::string_view content) {
  if (ctx.Done()) return base::Fail(ctx.Err());
  QUORL_ASSIGN_OR_RETURN(Target target, ResolveWritableFile(path, &VaultWriter::IsWritableFile));
  return CreateExclusive(ctx, target, content);
}

base::Result<void> VaultWriter::CreateExclusive(const base::Context&, const Target& target,
                                                std::string_view content) {
  QUORL_ASSIGN_OR_RETURN(platform::RootedFolder root, OpenRoot());
  auto created = [&]() -> base::Result<void> {
    std::lock_guard guard(lock_->write());
    QUORL_ASSIGN_OR_RETURN(detail::NewFolders folders, detail::MakeParents(root, target.name, target.shown));
    // O_EXCL makes the existence test and the creation one step, so even a program that ignores
    // the vault lock cannot have its file overwritten here.
    auto file = root.OpenFile(target.name, O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (!file) {
      if (base::Is(file.error(), platform::ErrExist())) {
        return base::Fail(base::Errorf("create %s: %w", target.shown, vault::ErrExists()));
      }
      return base::Fail(vaultconfig::OutsideIfEscaped(target.shown, file.error()));
    }
    base::Error failed = base::ErrorOf(file->WriteAll(content));
    if (!failed) failed = base::ErrorOf(file->Sync());
    const base::Error closed = base::ErrorOf(file->Close());
    // A failed close counts too, as the content may not have been stored. The file is removed
    // before the return, so that the new folders are empty when NewFolders removes them.
    if (failed || closed) {
      // A half-written new file would pass for a note with that content.
      (void)root.Remove(target.name);
      return base::ToResult(base::Join({failed, closed}));
    }
    // The file is complete and synced by now. If the folder sync below fails, the caller gets the
    // error, but file and folders stay.
    folders.Keep();
    return base::ToResult(SyncFolder(root, ParentOf(target.name)));
  }();
  return base::ToResult(base::Join({base::ErrorOf(created), base::ErrorOf(root.Close())}));
}

base::Result<std::shared_ptr<VaultWriter>> OpenForWriting(const std::string& folder, Options opts) {
  QUORL_ASSIGN_OR_RETURN(vaultconfig::VaultFolder opened, vaultconfig::OpenVaultFolder(folder, std::move(opts)));
  // Takes the options from the opened folder, since opts was moved into that call. The lock is
  // new, so two writers opened this way do not exclude each other until ShareLock gives them a
  // common one.
  return std::make_shared<VaultWriter>(std::move(opened.root), std::move(opened.opts), std::make_shared<VaultLock>());
}

}  // namespace quorl::core::kernel::internal::adapter::filesystem::vaultwriter
