/*
 * Turns names into descriptors with openat2 and does the file work on those descriptors, so a path
 * is not looked up twice for one operation. RootedFolder::Open takes an ordinary path; from there
 * on names go through OpenBeneath, relative to the descriptor in dir_. Calls that change a
 * folder's entries first get the parent's descriptor from OpenParent, then apply the *at call to
 * the last element alone. A File owns its descriptor and carries the name used in error messages.
 * The folder's own handle is O_PATH, which can anchor lookups but not be read or synced, so
 * ReadFolder and Sync reopen it.
 */
#include "platform/rooted.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>

#include "base/format.h"
#include "platform/syserror.h"

namespace quorl::platform {
namespace {

// Returns a raw descriptor the caller must wrap in a File, or -1 with errno set for MakeSysError.
// The resolve argument can add restrictions but not lift the two built in here.
int OpenBeneath(int dirfd, const std::string& name, uint64_t flags, mode_t mode, uint64_t resolve = 0) {
  struct open_how how {};
  how.flags = flags | O_CLOEXEC;
  // O_TMPFILE holds O_DIRECTORY's bit, so it is tested whole: openat2
  // refuses a mode with a plain O_DIRECTORY.
  how.mode = ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS | resolve;
  for (;;) {
    const long fd = syscall(SYS_openat2, dirfd, name.c_str(), &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    // With RESOLVE_BENEATH the kernel gives EAGAIN when a rename races with a ".." step and it
    // can't prove the walk stayed inside. The lookup is simply started again.
    if (errno == EINTR || errno == EAGAIN) continue;
    return -1;
  }
}

// A name must be relative; "" and "." mean the folder itself.
std::string Clean(std::string_view name) {
  if (name.empty()) return ".";
  return std::string(name);
}

}  // namespace

// The source is left at -1, so its destructor closes nothing and the descriptor has one owner.
File::File(File&& other) noexcept : fd_(std::exchange(other.fd_, -1)), name_(std::move(other.name_)) {}

File& File::operator=(File&& other) noexcept {
  // Without this test a self-move would close the descriptor and then keep its dead number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    name_ = std::move(other.name_);
  }
  return *this;
}

// A close failure is lost here; call Close() first where it matters, such as after writing.
File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

// write may take fewer bytes than asked, so the view shrinks by what was taken until nothing is
// left. A failure midway leaves the earlier part in the file. Empty input makes no system call.
base::Result<void> File::WriteAll(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Fail(MakeSysError("write", name_, errno));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return base::Ok();
}

// One successful read, which may return less than max before the end; ReadAll and ReadAtMost loop
// over it until it gives 0.
base::Result<size_t> File::Read(char* buffer, size_t max) {
  for (;;) {
    const ssize_t n = ::read(fd_, buffer, max);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return base::Fail(MakeSysError("read", name_, errno));
  }
}

base::Result<std::string> File::ReadAll() {
  std::string out;
  char buffer[65536];
  for (;;) {
    QUORL_ASSIGN_OR_RETURN(size_t n, Read(buffer, sizeof buffer));
    if (n == 0) return out;
    out.append(buffer, n);
  }
}

base::Result<std::string> File::ReadAtMost(size_t max, size_t size_hint) {
  // The extra byte is what tells "exactly max" from "more than max"; at SIZE_MAX adding it would
  // wrap to 0.
  const size_t cap = max < SIZE_MAX ? max + 1 : max;
  std::string out;
  // The lower bound is itself held to cap, since clamp needs low <= high. With max 1000 and no
  // hint, cap is 1001: the buffer starts at 512, then grows to min(1001, 1024) = 1001. As cap is
  // at least 1, the buffer is not empty and doubling makes progress.
  out.resize(std::clamp<size_t>(size_hint, std::min<size_t>(512, cap), cap));
  size_t filled = 0;
  while (filled < cap) {
    if (filled == out.size()) out.resize(std::min(cap, out.size() * 2));
    QUORL_ASSIGN_OR_RETURN(size_t n, Read(out.data() + filled, out.size() - filled));
    if (n == 0) break;
    filled += n;
  }
  out.resize(filled);
  return out;
}

base::Result<std::string> File::ReadCapped(size_t max) {
  auto st = Stat();
  // Refuses early, before reading. A failed stat or a size of 0, as a pipe reports, is no verdict,
  // and the bounded read below decides.
  if (st && st->st_size > 0 && static_cast<uint64_t>(st->st_size) > max) {
    return base::Fail(base::Errorf("%s is %d bytes, and %d is the most a file is read at", name_,
                                   static_cast<int64_t>(st->st_size), static_cast<uint64_t>(max)));
  }
  // One byte above the known size leaves room for the read that finds the end, so the buffer need
  // not double for it: a 2000-byte file gets 2001 bytes, filled by 2000 and then 0.
  const size_t hint = st ? static_cast<size_t>(std::min<int64_t>(st->st_size, static_cast<int64_t>(max))) + 1 : 0;
  QUORL_ASSIGN_OR_RETURN(std::string out, ReadAtMost(max, hint));
  if (out.size() > max) {
    // It grew while it was read.
    auto now = Stat();
    // The larger of the two, because a pipe still reports 0 here while max + 1 bytes have already
    // been read.
    const int64_t size = std::max<int64_t>(now ? static_cast<int64_t>(now->st_size) : 0, static_cast<int64_t>(out.size()));
    return base::Fail(base::Errorf("%s is %d bytes, and %d is the most a file is read at", name_, size,
                                   static_cast<uint64_t>(max)));
  }
  return out;
}

base::Result<void> File::Sync() {
  if (::fsync(fd_) != 0) return base::Fail(MakeSysError("sync", name_, errno));
  return base::Ok();
}

base::Result<struct stat> File::Stat() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return base::Fail(MakeSysError("stat", name_, errno));
  return st;
}

base::Result<void> File::Chmod(mode_t mode) {
  if (::fchmod(fd_, mode) != 0) return base::Fail(MakeSysError("chmod", name_, errno));
  return base::Ok();
}

base::Result<void> File::Close() {
  if (fd_ < 0) return base::Ok();
  // Cleared before the call, so a failed close is not tried again by a later Close or the
  // destructor; the number may belong to another file by then. Linux frees the descriptor even on
  // EINTR, which therefore counts as closed.
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0 && errno != EINTR) return base::Fail(MakeSysError("close", name_, errno));
  return base::Ok();
}

base::Time ModTimeOf(const struct stat& st) {
  return base::Time::FromUnixSeconds(st.st_mtim.tv_sec).Add(std::chrono::nanoseconds(st.st_mtim.tv_nsec));
}

base::Result<RootedFolder> RootedFolder::Open(const std::string& path) {
  const int fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return base::Fail(MakeSysError("open", path, errno));
  return RootedFolder(File(fd, path), path);
}

base::Result<FolderId> RootedFolder::Id() const {
  QUORL_ASSIGN_OR_RETURN(struct stat st, dir_.Stat());
  return FolderId{st.st_dev, st.st_ino};
}

// The new handle is a root of its own: ".." from it is refused even where it would stay inside
// this folder. Its path is joined as text and plays no part in lookups.
base::Result<RootedFolder> RootedFolder::OpenFolder(std::string_view name) const {
  const std::string clean = Clean(name);
  const int fd = OpenBeneath(dir_.fd(), clean, O_PATH | O_DIRECTORY, 0);
  if (fd < 0) return base::Fail(MakeSysError("open", clean, errno));
  return RootedFolder(File(fd, clean), path_ + "/" + clean);
}

base::Result<File> RootedFolder::OpenFile(std::string_view name, int flags, mode_t mode) const {
  const std::string clean = Clean(name);
  const int fd = OpenBeneath(dir_.fd(), clean, static_cast<uint64_t>(flags), mode);
  if (fd < 0) return base::Fail(MakeSysError("open", clean, errno));
  return File(fd, clean);
}

base::Result<File> RootedFolder::OpenFileWithoutLinks(std::string_view name, int flags) const {
  const std::string clean = Clean(name);
  // O_CREAT is masked out, so a missing name fails with ENOENT, and the mode can be 0.
  const int fd = OpenBeneath(dir_.fd(), clean, static_cast<uint64_t>(flags & ~O_CREAT), 0, RESOLVE_NO_SYMLINKS);
  if (fd < 0) return base::Fail(MakeSysError("open", clean, errno));
  return File(fd, clean);
}

base::Result<std::string> RootedFolder::ReadFile(std::string_view name, size_t max) const {
  QUORL_ASSIGN_OR_RETURN(File f, OpenFile(name, O_RDONLY));
  return f.ReadCapped(max);
}

base::Result<struct stat> RootedFolder::Stat(std::string_view name) const {
  // O_PATH needs no read permission on the file and doesn't wait on a FIFO, yet fstat works on the
  // descriptor.
  QUORL_ASSIGN_OR_RETURN(File f, OpenFile(name, O_PATH));
  return f.Stat();
}

base::Result<struct stat> RootedFolder::Lstat(std::string_view name) const {
  // Together these flags give a descriptor on the link itself; O_NOFOLLOW without O_PATH would
  // fail with ELOOP.
  QUORL_ASSIGN_OR_RETURN(File f, OpenFile(name, O_PATH | O_NOFOLLOW));
  return f.Stat();
}

// Splits "sub/a.md" into a descriptor on "sub" and "a.md"; a bare "a.md" gets "." as its parent.
// The last element is not looked up, so it may be missing or a link. The returned File must live
// until the *at call is done.
base::Result<std::pair<File, std::string>> RootedFolder::OpenParent(std::string_view name) const {
  std::string clean(name);
  while (clean.size() > 1 && clean.back() == '/') clean.pop_back();
  const size_t slash = clean.rfind('/');
  std::string parent = slash == std::string::npos ? "." : clean.substr(0, slash);
  std::string base_name = slash == std::string::npos ? clean : clean.substr(slash + 1);
  // Failures here are failures to resolve the name, reported as opens so that
  // an escape reads as ErrOutsideRoot whatever the operation (EXDEV from a
  // rename itself means something else).
  if (base_name.empty() || base_name == "." || base_name == "..") {
    return base::Fail(MakeSysError("open", clean, EXDEV));
  }
  // "/x" leaves an empty parent. Passing "/" makes openat2 refuse it with EXDEV as an escape,
  // where "" would give ENOENT.
  const int fd = OpenBeneath(dir_.fd(), parent.empty() ? "/" : parent, O_PATH | O_DIRECTORY, 0);
  if (fd < 0) return base::Fail(MakeSysError("open", clean, errno));
  return std::pair<File, std::string>(File(fd, parent), std::move(base_name));
}

base::Result<void> RootedFolder::Rename(std::string_view from, std::string_view to) const {
  QUORL_ASSIGN_OR_RETURN(auto src, OpenParent(from));
  QUORL_ASSIGN_OR_RETURN(auto dst, OpenParent(to));
  // Both parents are pinned by descriptor by now, so moving either folder meanwhile doesn't
  // redirect the rename. A link as last element is renamed itself.
  if (::renameat(src.first.fd(), src.second.c_str(), dst.first.fd(), dst.second.c_str()) != 0) {
    return base::Fail(MakeSysError("rename", std::string(from) + " " + std::string(to), errno));
  }
  return base::Ok();
}

base::Result<void> RootedFolder::RenameNoReplace(std::string_view from, std::string_view to) const {
  QUORL_ASSIGN_OR_RETURN(auto src, OpenParent(from));
  QUORL_ASSIGN_OR_RETURN(auto dst, OpenParent(to));
  // The kernel tests for the target and renames in one step; an existing target gives EEXIST.
  if (::renameat2(src.first.fd(), src.second.c_str(), dst.first.fd(), dst.second.c_str(), RENAME_NOREPLACE) != 0) {
    return base::Fail(MakeSysError("rename", std::string(from) + " " + std::string(to), errno));
  }
  return base::Ok();
}

base::Result<void> RootedFolder::Remove(std::string_view name) const {
  QUORL_ASSIGN_OR_RETURN(auto parent, OpenParent(name));
  // With no flags unlinkat refuses folders, and it takes away a link rather than its target.
  if (::unlinkat(parent.first.fd(), parent.second.c_str(), 0) != 0) {
    return base::Fail(MakeSysError("remove", std::string(name), errno));
  }
  return base::Ok();
}

base::Result<void> RootedFolder::RemoveFolder(std::string_view name) const {
  QUORL_ASSIGN_OR_RETURN(auto parent, OpenParent(name));
  // AT_REMOVEDIR takes an empty folder; one with entries fails.
  if (::unlinkat(parent.first.fd(), parent.second.c_str(), AT_REMOVEDIR) != 0) {
    return base::Fail(MakeSysError("remove", std::string(name), errno));
  }
  return base::Ok();
}

base::Result<void> RootedFolder::MakeFolder(std::string_view name, mode_t mode) const {
  QUORL_ASSIGN_OR_RETURN(auto parent, OpenParent(name));
  if (::mkdirat(parent.first.fd(), parent.second.c_str(), mode) != 0) {
    return base::Fail(MakeSysError("mkdir", std::string(name), errno));
  }
  return base::Ok();
}

// Works downwards, one prefix at a time: "a//b/./c" tries "a", "a/b" and "a/b/c". A ".." element
// is refused by OpenParent, and folders made before a failure stay.
base::Result<void> RootedFolder::MakeFolders(std::string_view name, mode_t mode) const {
  std::string path;
  size_t start = 0;
  while (start <= name.size()) {
    size_t slash = name.find('/', start);
    if (slash == std::string_view::npos) slash = name.size();
    const std::string_view part = name.substr(start, slash - start);
    if (!part.empty() && part != ".") {
      if (!path.empty()) path += '/';
      path += part;
      auto made = MakeFolder(path, mode);
      if (!made && ErrnoOf(made.error()) != EEXIST) return made;
      if (!made) {
        // EEXIST also comes for a plain file. Stat follows links beneath the root, so a link to a
        // folder inside is accepted and one leading out fails here.
        auto st = Stat(path);
        if (!st) return base::Fail(st.error());
        if (!S_ISDIR(st->st_mode)) return base::Fail(MakeSysError("mkdir", path, ENOTDIR));
      }
    }
    start = slash + 1;
  }
  return base::Ok();
}

base::Result<std::vector<FolderEntry>> RootedFolder::ReadFolder(std::string_view name) const {
  QUORL_ASSIGN_OR_RETURN(File f, OpenFile(name, O_RDONLY | O_DIRECTORY));
  // On failure f still owns the descriptor and closes it; on success closedir does, hence the
  // Release.
  DIR* dir = ::fdopendir(f.fd());
  if (!dir) return base::Fail(MakeSysError("readdir", Clean(name), errno));
  f.Release();  // the stream owns the descriptor now
  std::vector<FolderEntry> entries;
  // readdir returns null both at the end and on an error; errno alone tells them apart, so it must
  // start at 0.
  errno = 0;
  while (struct dirent* e = ::readdir(dir)) {
    const std::string_view entry_name(e->d_name);
    if (entry_name == "." || entry_name == "..") continue;
    entries.push_back({std::string(entry_name), e->d_type});
  }
  // Saved first, since closedir may change errno.
  const int err = errno;
  ::closedir(dir);
  if (err) return base::Fail(MakeSysError("readdir", Clean(name), err));
  return entries;
}

base::Result<void> RootedFolder::Sync() const {
  QUORL_ASSIGN_OR_RETURN(File f, OpenFile(".", O_RDONLY | O_DIRECTORY));
  // The close is done even when the sync failed, and both outcomes go into the result.
  auto synced = f.Sync();
  auto closed = f.Close();
  return base::ToResult(base::Join({base::ErrorOf(synced), base::ErrorOf(closed)}));
}

base::Result<void> RootedFolder::Close() { return dir_.Close(); }

}  // namespace quorl::platform
