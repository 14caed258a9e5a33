/*
 * Lays out a temporary tree with a socket path, a runnable launcher and one that cannot run, then
 * checks that CanFindSessionBus accepts each way to a bus and refuses when none is there.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "base/testing/temp_tree.h"
#include "platform/webshell/webshell.h"

namespace quorl::platform::webshell {
namespace {

using base::testing::File;
using base::testing::Folder;
using base::testing::TempTree;

TEST(SessionBusTest, FoundByAddressSocketOrLauncherOnThePath) {
  TempTree tree({Folder("run"), File("runtime/bus", ""), File("tools/dbus-launch", "#!/bin/sh\n"),
                 File("plain/dbus-launch", "not a program\n"), Folder("empty")});
  namespace fs = std::filesystem;
  // The search asks for execute permission, so this line is what sets the launcher in "tools"
  // apart from the one in "plain".
  fs::permissions(tree.Path() / "tools/dbus-launch", fs::perms::owner_all);
  const std::string root = tree.Path().string();
  struct Case {
    const char* name;
    BusSearch search;
    bool found;
  };
  // Every row sets a path, since an unset one falls back to the system's folders, where a real
  // dbus-launch could change the result. The address row passes without anything at that address:
  // being non-empty is enough.
  const Case cases[] = {
      {"an address", {.address = "unix:path=/nowhere", .path = ""}, true},
      {"the runtime folder's socket", {.runtime_dir = root + "/runtime", .path = ""}, true},
      {"a runtime folder without one", {.runtime_dir = root + "/run", .path = root + "/empty"}, false},
      {"the launcher on the path", {.path = root + "/empty:" + root + "/tools"}, true},
      {"a launcher that cannot run", {.path = root + "/plain"}, false},
      {"nothing at all", {.path = root + "/empty"}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(CanFindSessionBus(c.search), c.found) << c.name;
}

}  // namespace
}  // namespace quorl::platform::webshell
