// A user's home in a temporary folder, for tests of the desktop programs:
// HOME and the XDG data, configuration and cache folders all point into it,
// so nothing a test starts can reach the real user's files, and a stray write
// shows in Contents().
//
//   TempHome home;
//   auto run = RunProgram(QUORL_PROGRAM, {"-version"}, home.Environment());
//   EXPECT_THAT(home.Contents(), IsEmpty());
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/testing/temp_tree.h"

namespace quorl::desktop::testing {

class TempHome {
 public:
  TempHome();

  const std::filesystem::path& Root() const { return tree_.Path(); }
  std::filesystem::path Home() const { return tree_.Path("home"); }
  std::filesystem::path DataHome() const { return tree_.Path("data"); }
  std::filesystem::path ConfigHome() const { return tree_.Path("config"); }
  std::filesystem::path CacheHome() const { return tree_.Path("cache"); }

  // "NAME=value" entries for a child: HOME, XDG_DATA_HOME, XDG_CONFIG_HOME,
  // XDG_CACHE_HOME and XDG_RUNTIME_DIR here, TMPDIR and PATH passed on.
  std::vector<std::string> Environment() const;

  // Every path below the root that was not there when the home was made,
  // relative and sorted.
  std::vector<std::string> Contents() const;

 private:
  base::testing::TempTree tree_;
};

}  // namespace quorl::desktop::testing
