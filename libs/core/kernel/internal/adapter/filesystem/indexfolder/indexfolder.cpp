#include "core/kernel/internal/adapter/filesystem/indexfolder/indexfolder.h"

#include <sys/stat.h>

#include <cerrno>

#include "platform/syserror.h"

namespace quorl::core::kernel::internal::adapter::filesystem::indexfolder {

base::Result<std::string> Prepare(const std::string& path) {
  if (path.empty()) {
    return base::Fail(base::NewError("the configuration names no index database: the application sets IndexPath"));
  }
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return path;  // the working folder or "/" exists
  const std::string folder = path.substr(0, slash);
  // Each missing folder from the top down; existing folders are left as they are.
  for (size_t end = folder.find('/', 1);; end = folder.find('/', end + 1)) {
    const std::string part = end == std::string::npos ? folder : folder.substr(0, end);
    if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
      return base::Fail(platform::MakeSysError("mkdir", part, errno));
    }
    if (end == std::string::npos) break;
  }
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return base::Fail(platform::MakeSysError("stat", folder, errno));
  if (!S_ISDIR(st.st_mode)) return base::Fail(platform::MakeSysError("mkdir", folder, ENOTDIR));
  return path;
}

}  // namespace quorl::core::kernel::internal::adapter::filesystem::indexfolder
