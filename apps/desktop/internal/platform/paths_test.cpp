/*
 * Checks the path rules for Linux, macOS, iOS and Windows on one machine, without reading the real
 * environment. Each test describes a made-up machine, converts it to the look-ups the path
 * functions take, and compares the resulting strings. The folders named need not exist, because
 * the functions under test work on text alone. Most cases are table rows that state only how they
 * differ from a default Linux machine with a home, a working folder and a program path.
 */
#include "desktop/internal/platform/paths.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quorl::desktop::internal::platform {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The defaults are a complete Linux machine, so a row names only what it changes. Designated
// initialisers must follow the order of these fields.
struct Machine {
  std::string os = "linux";
  std::map<std::string, std::string, std::less<>> env;
  std::optional<std::string> home = "/home/u";  // nullopt: the look-up fails
  std::string working = "/work/dir";
  std::optional<std::string> exe = "/opt/quorl/bin/quorl";

  // The look-ups capture copies of the fields, so the Sources stay usable after a temporary
  // Machine is gone, as in Machine{...}.ToSources().
  Sources ToSources() const {
    return Sources{
        .os = os,
        .getenv =
            [env = env](std::string_view name) {
              auto it = env.find(name);
              return it == env.end() ? std::string() : it->second;
            },
        .home = [home = home]() -> base::Result<std::string> {
          if (!home) return base::Fail(base::NewError("no home"));
          return *home;
        },
        .working_dir = [working = working]() -> base::Result<std::string> { return working; },
        .executable = [exe = exe]() -> base::Result<std::string> {
          if (!exe) return base::Fail(base::NewError("no program path"));
          return *exe;
        },
    };
  }
};

// The rows pair each system's rule with its failure. A relative XDG value falls back to the home
// folder, and darwin ignores XDG_DATA_HOME even when it is absolute.
TEST(PathsTest, DataFolderAndIndexPathPerSystem) {
  const struct {
    const char* name;
    Machine machine;
    std::string data;  // "" when it fails
    std::string error;
  } cases[] = {
      {"xdg absolute", {.env = {{"XDG_DATA_HOME", "/xdg/data"}}}, "/xdg/data", ""},
      {"xdg relative is ignored", {.env = {{"XDG_DATA_HOME", "rel/data"}}}, "/home/u/.local/share", ""},
      {"no xdg", {}, "/home/u/.local/share", ""},
      {"no xdg, no home", {.home = std::nullopt}, "", "neither $XDG_DATA_HOME nor $HOME is set"},
      {"darwin", {.os = "darwin", .env = {{"XDG_DATA_HOME", "/xdg/data"}}}, "/home/u/Library/Application Support", ""},
      {"ios", {.os = "ios"}, "/home/u/Library/Application Support", ""},
      {"darwin without home", {.os = "darwin", .home = std::nullopt}, "", "no home"},
      {"windows", {.os = "windows", .env = {{"AppData", "/c/Users/u/AppData/Roaming"}}}, "/c/Users/u/AppData/Roaming",
       ""},
      {"windows without AppData", {.os = "windows", .env = {{"LOCALAPPDATA", "/c/local"}}}, "", "%AppData% is not set"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Sources sources = c.machine.ToSources();
    auto data = DataDir(sources);
    auto index = IndexPath(sources);
    // An empty error marks a row that must succeed. The index is checked in the same pass, so both
    // the joined path and the unchanged error are covered.
    if (c.error.empty()) {
      ASSERT_TRUE(data.has_value()) << data.error().Message();
      EXPECT_EQ(*data, c.data);
      ASSERT_TRUE(index.has_value());
      EXPECT_EQ(*index, c.data + "/quorl/index.db");
    } else {
      ASSERT_FALSE(data.has_value());
      EXPECT_EQ(data.error().Message(), c.error);
      ASSERT_FALSE(index.has_value());
      EXPECT_EQ(index.error().Message(), c.error);  // unchanged
    }
  }
}

TEST(PathsTest, WindowsWithoutAppDataKeepsWhatLocalAppDataGives) {
  // Data and configuration both need AppData here, while the cache and the "Programs" folder read
  // LOCALAPPDATA. Without a program path, no folder beside the program joins the list.
  const Sources sources = Machine{.os = "windows", .env = {{"LOCALAPPDATA", "/c/local"}}, .exe = std::nullopt}.ToSources();
  const StorageRoots roots = GetStorageRoots(sources);
  EXPECT_EQ(roots.cache, "/c/local/quorl/plugin-storage");
  EXPECT_EQ(roots.data, "");
  EXPECT_EQ(CatalogInstallDir(sources), "");
  // No configuration folder: only the "Programs" folder is left.
  EXPECT_THAT(PluginsDirs(sources), ElementsAre("/c/local/Programs/Quorl/plugins"));
}

TEST(PathsTest, StorageRootsOnLinux) {
  const StorageRoots roots = GetStorageRoots(Machine{.env = {{"XDG_CACHE_HOME", "/xdg/cache"}}}.ToSources());
  EXPECT_EQ(roots.cache, "/xdg/cache/quorl/plugin-storage");
  EXPECT_EQ(roots.data, "/home/u/.local/share/quorl/plugin-storage");
  // With neither home nor XDG variables both look-ups fail, and the roots come back empty instead
  // of as an error.
  const StorageRoots none = GetStorageRoots(Machine{.home = std::nullopt}.ToSources());
  EXPECT_EQ(none.cache, "");
  EXPECT_EQ(none.data, "");
}

TEST(PathsTest, WebRootsOnLinux) {
  // Only the data variable is set, which shows that the cache root falls back to the home folder
  // independently.
  const StorageRoots roots = GetWebRoots(Machine{.env = {{"XDG_DATA_HOME", "/xdg/data"}}}.ToSources(), "web");
  EXPECT_EQ(roots.cache, "/home/u/.cache/quorl/web");
  EXPECT_EQ(roots.data, "/xdg/data/quorl/web");
}

// What the default program path "/opt/quorl/bin/quorl" contributes, in the order PluginsDirs adds
// it: one folder beside the program, then four from the folder above.
const std::vector<std::string> kBesideTheProgram = {
    "/opt/quorl/bin/plugins",           "/opt/quorl/PlugIns", "/opt/quorl/Resources/plugins",
    "/opt/quorl/lib/quorl/plugins", "/opt/quorl/share/quorl/plugins",
};

// Builds an expected list around the program's folders: head for what takes precedence over them,
// tail for what comes after.
std::vector<std::string> With(std::vector<std::string> head, const std::vector<std::string>& middle,
                              std::vector<std::string> tail) {
  head.insert(head.end(), middle.begin(), middle.end());
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// A duplicate keeps its earliest place. "/opt/quorl/./PlugIns" cleans to the second program folder
// and moves it to the front, so the expected list continues with "bin/plugins" and then the rest
// from index 2. With "/opt/quorl/bin" as the working folder, the development "plugins" equals the
// first program folder and adds nothing.
TEST(PathsTest, PluginFoldersInOrderEachOnce) {
  const std::string config = "/home/u/.config/quorl/plugins";
  const struct {
    const char* name;
    Machine machine;
    std::vector<std::string> dirs;
  } cases[] = {
      {"plain", {}, With({}, kBesideTheProgram, {config})},
      {"dev 1", {.env = {{"QUORL_DEV", "1"}}}, With({}, kBesideTheProgram, {"/work/dir/plugins", config})},
      {"dev true", {.env = {{"QUORL_DEV", "true"}}}, With({}, kBesideTheProgram, {"/work/dir/plugins", config})},
      {"dev TRUE", {.env = {{"QUORL_DEV", "TRUE"}}}, With({}, kBesideTheProgram, {config})},
      {"dev yes", {.env = {{"QUORL_DEV", "yes"}}}, With({}, kBesideTheProgram, {config})},
      {"dev 0", {.env = {{"QUORL_DEV", "0"}}}, With({}, kBesideTheProgram, {config})},
      {"relative plugins path", {.env = {{"QUORL_PLUGINS_PATH", "my/../extra"}}},
       With({"/work/dir/extra"}, kBesideTheProgram, {config})},
      {"plugins path is one folder, not a list", {.env = {{"QUORL_PLUGINS_PATH", "/a:/b"}}},
       With({"/a:/b"}, kBesideTheProgram, {config})},
      {"duplicate with a trailing separator", {.env = {{"QUORL_PLUGINS_PATH", "/opt/quorl/bin/plugins/"}}},
       With({}, kBesideTheProgram, {config})},
      {"duplicate with a dot", {.env = {{"QUORL_PLUGINS_PATH", "/opt/quorl/./PlugIns"}}},
       With({"/opt/quorl/PlugIns", "/opt/quorl/bin/plugins"},
            std::vector<std::string>(kBesideTheProgram.begin() + 2, kBesideTheProgram.end()), {config})},
      {"dev folder already named", {.env = {{"QUORL_DEV", "1"}}, .working = "/opt/quorl/bin"},
       With({}, kBesideTheProgram, {config})},
      {"no program path, no home", {.env = {{"LOCALAPPDATA", "/l"}}, .home = std::nullopt, .exe = std::nullopt},
       {"/l/Programs/Quorl/plugins"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Comparing whole vectors checks order and repetition as well as membership.
    EXPECT_EQ(PluginsDirs(c.machine.ToSources()), c.dirs);
  }
}

TEST(PathsTest, IndexSourceFollowsThePluginFoldersAndDevMode) {
  // The trailing separator on "/b/" shows that joining adds no second one.
  const std::vector<std::string> dirs = {"/a", "/b/"};
  const auto plain = GetIndexSource(Machine{.env = {{"QUORL_DEV", "yes"}}}.ToSources(), dirs);
  EXPECT_THAT(plain.index_paths, ElementsAre("/a/plugins-index.json", "/b/plugins-index.json"));
  EXPECT_THAT(plain.manifest_dirs, IsEmpty());
  const auto dev = GetIndexSource(Machine{.env = {{"QUORL_DEV", "true"}}}.ToSources(), dirs);
  // The manifest folder stays relative, although PluginsDirs would give "/work/dir/plugins".
  EXPECT_THAT(dev.manifest_dirs, ElementsAre("plugins"));
}

}  // namespace
}  // namespace quorl::desktop::internal::platform
