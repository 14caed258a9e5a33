/*
 * Looks up the folders granted through environment variables and reads whole files under a size
 * limit. The named getters funnel into GetGrantedDir, so they share one rule for what counts as
 * granted and one failure text. ReadWholeFile opens first and then judges the open descriptor,
 * with SysError turning errno into errors callers can test.
 */
#include "plugin/sdk/cache/folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/format.h"
#include "base/scope_exit.h"

namespace quorl::plugin::sdk::cache {

base::Result<std::string> GetGrantedDir(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') {
    return base::Fail(base::NewError(base::ErrorCode::kFailedPrecondition,
                                     base::Sprintf("the host granted no directory: %s is not set", name)));
  }
  return std::string(value);
}

base::Result<std::string> GetSharedDir() { return GetGrantedDir(kSharedCacheDirVar); }
base::Result<std::string> GetPluginDir() { return GetGrantedDir(kPluginCacheDirVar); }
base::Result<std::string> GetDataDir() { return GetGrantedDir(kPluginDataDirVar); }

base::Result<std::string> GetSharedDirOrPluginDir() {
  // The lookup fails only for an unset or empty variable, so its error can be dropped here: the
  // second lookup supplies the result or the failure.
  if (auto shared = GetSharedDir()) return shared;
  return GetPluginDir();
}

namespace {

// The platform's error values are out of the SDK's reach; the two that
// callers test for are base's.
base::Error SysError(const char* op, const std::string& path, int err) {
  // Wrapping with %w keeps the base error findable by base::Is, while the text still names the
  // operation and path.
  if (err == ENOENT) return base::Errorf("%s %s: %w", op, path, base::ErrNotExist());
  if (err == EACCES || err == EPERM) return base::Errorf("%s %s: %w", op, path, base::ErrPermission());
  return base::Errorf("%s %s: %s", op, path, std::strerror(err));
}

}  // namespace

base::Result<std::string> ReadWholeFile(const std::string& path, size_t limit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return base::Fail(SysError("open", path, errno));
  base::ScopeExit closer([fd] { ::close(fd); });
  struct stat st{};
  // Checking the descriptor rather than the path means the file tested is the file read, even if
  // the path is replaced meanwhile.
  if (::fstat(fd, &st) != 0) return base::Fail(SysError("stat", path, errno));
  if (!S_ISREG(st.st_mode)) return base::Fail(base::Errorf("read %s: not a regular file", path));
  if (static_cast<uint64_t>(st.st_size) > limit) {
    return base::Fail(base::Errorf("read %s: larger than %d bytes", path, static_cast<int64_t>(limit)));
  }
  std::string out;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      // A signal interrupted the read before any byte arrived, so the same read is tried again.
      if (errno == EINTR) continue;
      return base::Fail(SysError("read", path, errno));
    }
    if (n == 0) return out;
    // The file may grow while it is read.
    if (out.size() + static_cast<size_t>(n) > limit) {
      return base::Fail(base::Errorf("read %s: larger than %d bytes", path, static_cast<int64_t>(limit)));
    }
    out.append(buffer, static_cast<size_t>(n));
  }
}

}  // namespace quorl::plugin::sdk::cache
