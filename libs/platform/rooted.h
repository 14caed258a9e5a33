// A folder handle that confines every file operation below one folder.
//
// Names are relative, "/"-separated paths below the folder. Every name is
// resolved by the kernel beneath the folder (openat2 with RESOLVE_BENEATH and
// no magic links): "..", absolute paths and symbolic links that would lead
// outside are refused with ErrOutsideRoot, even when a link is swapped in
// between a check and an open. Renames and removals resolve the parent folder
// the same way and act on the last element inside it.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "base/time.h"

namespace quorl::platform {

// An open file descriptor, closed when destroyed.
// The most a file of our own (derived data, state, caches) is read whole, as
// for a vault's files.
inline constexpr size_t kMaxReadBytes = size_t{256} << 20;

class File {
 public:
  File() = default;
  File(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  bool IsOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  const std::string& name() const { return name_; }

  base::Result<void> WriteAll(std::string_view bytes);
  // Reads up to max bytes; 0 at the end.
  base::Result<size_t> Read(char* buffer, size_t max);
  base::Result<std::string> ReadAll();
  // Reads to the end but never more than max + 1 bytes, so a result longer
  // than max says the file holds more than max (also one that grew while it
  // was read). The buffer starts at size_hint, within that bound.
  base::Result<std::string> ReadAtMost(size_t max, size_t size_hint = 0);
  // The whole file when it holds at most max bytes; past that it fails with
  // "<name> is <size> bytes, and <max> is the most a file is read at".
  base::Result<std::string> ReadCapped(size_t max = kMaxReadBytes);
  base::Result<void> Sync();
  base::Result<struct stat> Stat() const;
  base::Result<void> Chmod(mode_t mode);
  // Gives up ownership of the descriptor without closing it.
  int Release() { return std::exchange(fd_, -1); }
  // Closes now and reports the failure; closing twice is a no-op.
  base::Result<void> Close();

 private:
  int fd_ = -1;
  std::string name_;
};

struct FolderEntry {
  std::string name;
  unsigned char type;  // DT_REG, DT_DIR, DT_LNK, … (DT_UNKNOWN when the file system does not say)
};

// Modification time of a stat as a point in time.
base::Time ModTimeOf(const struct stat& st);

// Which folder a handle is on: the same device and inode is the same folder.
struct FolderId {
  dev_t dev = 0;
  ino_t ino = 0;
  friend bool operator==(const FolderId&, const FolderId&) = default;
};

class RootedFolder {
 public:
  RootedFolder() = default;
  RootedFolder(RootedFolder&&) noexcept = default;
  RootedFolder& operator=(RootedFolder&&) noexcept = default;

  // Opens a handle on the folder at path (an ordinary path, followed as given).
  static base::Result<RootedFolder> Open(const std::string& path);

  // The folder the handle is on (not the one its path leads to now).
  base::Result<FolderId> Id() const;

  bool IsOpen() const { return dir_.IsOpen(); }
  const std::string& path() const { return path_; }
  int fd() const { return dir_.fd(); }

  // A handle on a folder below this one.
  base::Result<RootedFolder> OpenFolder(std::string_view name) const;

  // Opens a file below the folder; flags as for open(2) (O_CLOEXEC is added).
  base::Result<File> OpenFile(std::string_view name, int flags, mode_t mode = 0) const;
  // The same for a name with no symbolic link anywhere on its way, the last
  // element included; a link fails it (ELOOP). Never creates.
  base::Result<File> OpenFileWithoutLinks(std::string_view name, int flags) const;
  // The whole file, capped as File::ReadCapped.
  base::Result<std::string> ReadFile(std::string_view name, size_t max = kMaxReadBytes) const;

  // Stat of the name; symbolic links are followed only below the folder.
  base::Result<struct stat> Stat(std::string_view name) const;
  // Stat of the name itself (a symbolic link is not followed).
  base::Result<struct stat> Lstat(std::string_view name) const;

  // Renames, replacing an existing target.
  base::Result<void> Rename(std::string_view from, std::string_view to) const;
  // Renames only when the target does not exist (ErrExist otherwise), with no
  // window in which a file that appears could be replaced.
  base::Result<void> RenameNoReplace(std::string_view from, std::string_view to) const;
  base::Result<void> Remove(std::string_view name) const;
  base::Result<void> RemoveFolder(std::string_view name) const;
  base::Result<void> MakeFolder(std::string_view name, mode_t mode = 0755) const;
  // Makes the folder and every missing folder above it.
  base::Result<void> MakeFolders(std::string_view name, mode_t mode = 0755) const;
  base::Result<std::vector<FolderEntry>> ReadFolder(std::string_view name) const;

  // Flushes the folder itself to disk.
  base::Result<void> Sync() const;
  base::Result<void> Close();

 private:
  RootedFolder(File dir, std::string path) : dir_(std::move(dir)), path_(std::move(path)) {}
  // The parent folder of name, opened beneath this one, and name's last element.
  base::Result<std::pair<File, std::string>> OpenParent(std::string_view name) const;

  File dir_;
  std::string path_;
};

}  // namespace quorl::platform
