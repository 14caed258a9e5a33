/*
 * Builds a throwaway home of five folders, points a child's environment at it and lists what has
 * appeared there since.
 */
#include "desktop/testing/temp_home.h"

#include "desktop/testing/program.h"

#include <algorithm>
#include <cstdlib>
#include <set>
#include <system_error>

namespace quorl::desktop::testing {
namespace {

using base::testing::Folder;

// The folders the home is made with; they do not count as contents.
const std::set<std::string>& OwnFolders() {
  static const std::set<std::string> folders = {"home", "data", "config", "cache", "runtime"};
  return folders;
}

}  // namespace

TempHome::TempHome()
    : tree_({Folder("home"), Folder("data"), Folder("config"), Folder("cache"), Folder("runtime")}) {
  // The XDG base directory specification asks for a runtime folder that only its owner can use, so
  // the mode becomes 0700 whatever the umask made it.
  std::filesystem::permissions(tree_.Path("runtime"), std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace);
}

std::vector<std::string> TempHome::Environment() const {
  std::vector<std::string> env = {
      "HOME=" + Home().string(),
      "XDG_DATA_HOME=" + DataHome().string(),
      "XDG_CONFIG_HOME=" + ConfigHome().string(),
      "XDG_CACHE_HOME=" + CacheHome().string(),
      "XDG_RUNTIME_DIR=" + tree_.Path("runtime").string(),
  };
  for (auto& passed : PassedEnvironment({"PATH", "TMPDIR"})) env.push_back(std::move(passed));
  return env;
}

std::vector<std::string> TempHome::Contents() const {
  std::vector<std::string> found;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(Root(), ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    const std::string rel = it->path().lexically_relative(Root()).generic_string();
    // The whole relative path is compared, so "config" is left out while "config/quorl" is listed.
    if (!OwnFolders().contains(rel)) found.push_back(rel);
  }
  // An error ends the loop early; the extra entry keeps a failed listing from looking like an
  // empty home.
  if (ec) found.push_back("<cannot list: " + ec.message() + ">");
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace quorl::desktop::testing
