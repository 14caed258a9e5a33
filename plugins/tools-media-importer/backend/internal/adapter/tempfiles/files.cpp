/*
 * Creates, reads, copies, measures and removes work files, through POSIX calls where flags and
 * modes matter and std::filesystem for whole trees. Create makes the root folder first; WriteTemp
 * and WithTempDir then put new entries directly under it, trying numbered names until one is free.
 * The reading methods take a path as given, while Remove accepts only one below the root. The
 * destructor removes the whole tree, so paths handed out earlier lead nowhere once the object is
 * gone.
 */
#include "tools-media-importer/backend/internal/adapter/tempfiles/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <system_error>

#include "base/format.h"
#include "base/random.h"

namespace quorl::plugins::tools_media_importer::backend::internal::adapter::tempfiles {

namespace {

// Only a name that is already taken uses up a try; any other failure ends the attempt at once.
constexpr int kNameTries = 100;

// "create /tmp/x: File exists"; a missing file stays testable as such.
base::Error SysError(std::string_view op, const std::string& path, int err) {
  base::Error text = base::Errorf("%s %s: %s", std::string(op), path, std::string(std::strerror(err)));
  if (err == ENOENT) return base::Join({text, base::ErrNotExist()});
  if (err == EEXIST) return base::Join({text, base::ErrExist()});
  return text;
}

// A path that is already gone is no error, so a callback may have removed its folder itself.
base::Error RemoveAll(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  if (ec) return SysError("remove", path, ec.value());
  return {};
}

// Without a slash the filled pattern stays a single name, so the new entry lies directly in the
// root: "quorl-info-*.json" passes, "../escape-*" does not.
base::Result<void> CheckPattern(std::string_view pattern) {
  if (pattern.find('/') != std::string_view::npos || pattern == "." || pattern == "..") {
    return base::Fail(base::Errorf("%q is no file name pattern", std::string(pattern)));
  }
  return {};
}

// The pattern with its last "*" (or, when it has none, its end) replaced.
std::string Fill(std::string_view pattern, bool star_only) {
  // At most ten digits. The number need not be unique or hard to guess, since the callers create
  // the entry in a way that fails when the name is taken.
  std::string number = std::to_string(base::FastRandom() % 10000000000ULL);
  size_t star = pattern.rfind('*');
  // With 42 as the number and star_only set, "quorl-info-*.json" gives "quorl-info-42.json" and
  // "fixed" gives "fixed42". Without star_only the number goes to the end even if there is a "*".
  if (star == std::string_view::npos || !star_only) return std::string(pattern) + number;
  return std::string(pattern.substr(0, star)) + number + std::string(pattern.substr(star + 1));
}

// Owns one descriptor and closes it on every way out of a scope. It cannot be copied, as two
// owners would close the same number twice.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // The field is set to -1 before the close, so the destructor does not close the number again,
  // even after a failure; by then it may belong to another file.
  int Close() { return ::close(std::exchange(fd_, -1)); }

 private:
  int fd_;
};

}  // namespace

base::Result<std::unique_ptr<Files>> Files::Create(FilesOptions options) {
  const char* tmp = std::getenv("TMPDIR");
  // An empty or relative TMPDIR is passed over, so the root does not depend on the working folder.
  std::string base = tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
  std::string templ = base + "/quorl-importer-XXXXXX";
  // mkdtemp writes the chosen name over the X's in templ and makes the folder with mode 0700, so
  // afterwards templ is the real path.
  if (::mkdtemp(templ.data()) == nullptr) return base::Fail(SysError("mkdtemp", templ, errno));
  return std::unique_ptr<Files>(new Files(templ, options));
}

// A destructor has no way to return the failure, so it is dropped.
Files::~Files() { (void)RemoveAll(root_); }

base::Result<std::string> Files::WriteTemp(std::string_view pattern, std::string_view bytes) const {
  if (auto ok = CheckPattern(pattern); !ok) return base::Fail(ok.error());
  std::string path;
  int fd = -1;
  for (int i = 0; i < kNameTries && fd < 0; ++i) {
    path = root_ + "/" + Fill(pattern, true);
    // O_EXCL refuses any name that exists, a symbolic link included, so no existing file is opened
    // or changed. O_CLOEXEC keeps the descriptor out of programs that are executed meanwhile.
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 && errno != EEXIST) return base::Fail(SysError("create", path, errno));
  }
  if (fd < 0) return base::Fail(SysError("create", path, EEXIST));
  Fd file(fd);
  base::Error write_err;
  // write may take less than it was given: if 6 of 10 bytes go out, the next round sends the 4
  // from offset 6. With no bytes the loop is skipped and an empty file remains.
  for (size_t done = 0; done < bytes.size();) {
    ssize_t n = ::write(file.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      write_err = SysError("write", path, errno);
      break;
    }
    done += static_cast<size_t>(n);
  }
  base::Error close_err;
  // Closed by hand and not left to the destructor, because a file system may report a failed write
  // only here.
  if (file.Close() != 0) close_err = SysError("close", path, errno);
  if (write_err || close_err) {
    base::Error remove_err;
    // A file that may be incomplete is not left behind: the caller gets either the path of a whole
    // file or an error.
    if (::unlink(path.c_str()) != 0) remove_err = SysError("remove", path, errno);
    return base::Fail(base::Join({write_err, close_err, remove_err}));
  }
  return path;
}

base::Result<std::string> Files::ReadFile(const std::string& path) const {
  Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return base::Fail(SysError("open", path, errno));
  std::string out;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(file.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Fail(SysError("read", path, errno));
    }
    if (n == 0) return out;
    // The bound counts the bytes really read, so a file that grows meanwhile is still held to it.
    // Exactly max_read bytes pass; one more is refused, and no cut-off text is returned.
    if (out.size() + static_cast<size_t>(n) > options_.max_read) {
      return base::Fail(base::Errorf("%s holds more than %d bytes, the most a work file is read at", path,
                                     static_cast<int64_t>(options_.max_read)));
    }
    out.append(buffer, static_cast<size_t>(n));
  }
}

base::Result<std::vector<std::string>> Files::ReadDir(const std::string& folder) const {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return base::Fail(SysError("open", folder, errno));
  std::vector<std::string> names;
  // readdir returns null both at the end and on failure; only an errno cleared beforehand tells
  // them apart.
  errno = 0;
  while (dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  // Saved first, as closedir may change errno.
  int err = errno;
  ::closedir(dir);
  if (err != 0) return base::Fail(SysError("read", folder, err));
  // readdir promises no order; sorting by bytes makes the result repeatable and puts "C" before
  // "a.json3".
  std::sort(names.begin(), names.end());
  return names;
}

// Has no size limit, since only one buffer is held at a time. The sink's view points into that
// buffer, which the next read overwrites, so a sink must copy what it wants to keep.
base::Result<void> Files::CopyFile(const std::string& path, const ports::OutputSink& sink) const {
  Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return base::Fail(SysError("open", path, errno));
  char buffer[32 << 10];
  base::Error copy_err;
  for (;;) {
    ssize_t n = ::read(file.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      copy_err = SysError("read", path, errno);
      break;
    }
    if (n == 0) break;
    if (auto wrote = sink(std::string_view(buffer, static_cast<size_t>(n))); !wrote) {
      // The sink's own error ends the copy and is passed on, joined with a failure to close if
      // there is one.
      copy_err = wrote.error();
      break;
    }
  }
  base::Error close_err;
  if (file.Close() != 0) close_err = SysError("close", path, errno);
  if (base::Error err = base::Join({copy_err, close_err})) return base::Fail(err);
  return {};
}

base::Result<void> Files::WithTempDir(std::string_view pattern,
                                      const std::function<base::Result<void>(const std::string&)>& fn) const {
  if (auto ok = CheckPattern(pattern); !ok) return base::Fail(ok.error());
  std::string path;
  bool made = false;
  for (int i = 0; i < kNameTries && !made; ++i) {
    path = root_ + "/" + Fill(pattern, false);
    // mkdir fails on a name that exists, so a folder made here is new and belongs to this call
    // alone.
    if (::mkdir(path.c_str(), 0700) == 0) {
      made = true;
    } else if (errno != EEXIST) {
      return base::Fail(SysError("mkdir", path, errno));
    }
  }
  if (!made) return base::Fail(SysError("mkdir", path, EEXIST));
  auto ran = fn(path);
  // The folder is removed whether fn succeeded or not, so fn must not hand its path on for later
  // use. A failed removal fails the call even when fn succeeded.
  base::Error err = base::Join({ran ? base::Error() : ran.error(), RemoveAll(path)});
  if (err) return base::Fail(err);
  return {};
}

base::Result<void> Files::Remove(const std::string& path) const {
  // The path is resolved as text, without touching the disk, so root/../keep becomes a neighbour
  // of the root and fails the prefix test. The slash in that test also refuses the root itself and
  // folders whose names merely begin like it.
  const std::string clean = std::filesystem::path(path).lexically_normal().string();
  if (!clean.starts_with(root_ + "/") || clean.find("/..") != std::string::npos) {
    return base::Fail(base::Errorf("%q lies outside the work folder", path));
  }
  // A file that is already gone counts as removed, so a second call succeeds.
  if (::unlink(clean.c_str()) != 0 && errno != ENOENT) return base::Fail(SysError("remove", clean, errno));
  return {};
}

base::Result<int64_t> Files::SizeOf(const std::string& folder) const {
  std::error_code ec;
  // A subfolder that may not be read adds nothing instead of failing the count; a start folder
  // that is missing is an error.
  std::filesystem::recursive_directory_iterator it(folder, std::filesystem::directory_options::skip_permission_denied,
                                                   ec);
  if (ec) return base::Fail(SysError("list", folder, ec.value()));
  int64_t total = 0;
  for (; it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;  // the tree changed under us: what was counted stands
    // Separate from ec, so an entry that vanishes during the count is left out without ending the
    // walk.
    std::error_code size_ec;
    // A symbolic link counts as nothing: it is never followed.
    if (it->is_regular_file(size_ec) && !it->is_symlink(size_ec)) {
      const auto size = it->file_size(size_ec);
      if (!size_ec) total += static_cast<int64_t>(size);
    }
  }
  return total;
}

std::string Files::Join(std::string_view first, std::string_view second) const {
  if (first.empty() && second.empty()) return "";
  // An empty side adds no slash; otherwise "" and "a" would become the absolute "/a".
  std::string joined = first.empty() ? std::string(second)
                       : second.empty() ? std::string(first)
                                        : std::string(first) + "/" + std::string(second);
  std::string clean = std::filesystem::path(joined).lexically_normal().string();
  // The normal form can keep a slash at its end: "a" with "b/.." becomes "a/", which is cut to
  // "a". A lone "/" stays.
  if (clean.size() > 1 && clean.back() == '/') clean.pop_back();
  return clean.empty() ? "." : clean;
}

}  // namespace quorl::plugins::tools_media_importer::backend::internal::adapter::tempfiles
