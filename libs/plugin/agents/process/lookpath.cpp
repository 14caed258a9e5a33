#include "plugin/agents/process/lookpath.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "base/format.h"

namespace quorl::plugin::agents::process {

namespace {

bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

base::Result<std::string> LookPathIn(std::string_view name, std::string_view path_variable) {
  if (name.empty()) return base::Fail(base::NewError(base::ErrorCode::kNotFound, "no program named"));
  if (name.find('/') != std::string_view::npos) {
    // Only a full path: a relative one would be taken from whatever the
    // working folder is.
    std::string path(name);
    if (path.front() == '/' && IsExecutableFile(path)) return path;
    return base::Fail(base::Errorf("%q: not an executable file by its full path", path));
  }
  while (true) {
    size_t colon = path_variable.find(':');
    std::string_view dir = path_variable.substr(0, colon);
    // Only absolute folders: an empty entry or "." would mean the working folder.
    if (!dir.empty() && dir.front() == '/') {
      std::string candidate = std::string(dir) + (dir.back() == '/' ? "" : "/") + std::string(name);
      if (IsExecutableFile(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) break;
    path_variable.remove_prefix(colon + 1);
  }
  return base::Fail(base::Errorf("%q: executable file not found in PATH", std::string(name)));
}

base::Result<std::string> LookPath(std::string_view name) {
  const char* path = std::getenv("PATH");
  return LookPathIn(name, path != nullptr ? path : "");
}

}  // namespace quorl::plugin::agents::process
