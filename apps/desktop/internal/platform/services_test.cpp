/*
 * Builds the plugin services against a temporary home and checks what they print, where the host
 * logs and what the catalog is given. The Linux tests share a helper that points the XDG variables
 * into that home, so the user's own folders stay out of the results. The credential store is the
 * exception to this separation: it lives as long as the process, so tests run together share it.
 */
#include "desktop/internal/platform/services.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "desktop/testing/temp_home.h"

namespace quorl::desktop::internal::platform {
namespace {

using ::testing::StartsWith;

// A Linux machine whose folders lie in a temporary home, with more variables.
Sources MachineIn(const testing::TempHome& home, std::map<std::string, std::string, std::less<>> env = {}) {
  // emplace does not overwrite, so an XDG value passed in by a test wins over the temporary
  // home's.
  env.emplace("XDG_DATA_HOME", home.DataHome().string());
  env.emplace("XDG_CONFIG_HOME", home.ConfigHome().string());
  env.emplace("XDG_CACHE_HOME", home.CacheHome().string());
  return Sources{
      .os = "linux",
      .getenv = [env](std::string_view name) {
        // The map is captured by copy, so the look-up remains valid after this function returns.
        auto it = env.find(name);
        return it == env.end() ? std::string() : it->second;
      },
      .home = [h = home.Home().string()]() -> base::Result<std::string> { return h; },
      .working_dir = [h = home.Root().string()]() -> base::Result<std::string> { return h; },
      .executable = []() -> base::Result<std::string> { return base::Fail(base::NewError("unknown")); },
  };
}

TEST(PluginServicesTest, AFolderThatCannotBeScannedIsPrintedAndTheStartGoesOn) {
  testing::TempHome home;
  const std::string notAFolder = (home.Root() / "not-a-folder").string();
  // A regular file where a folder is expected makes the scan fail. The temporary stream closes at
  // the end of the statement, so the file is complete before the services start.
  std::ofstream(notAFolder) << "x";
  std::ostringstream err;
  auto services = NewPluginServices(
      {.target = "desktop.editor", .sources = MachineIn(home, {{"QUORL_PLUGINS_PATH", notAFolder}}), .err = &err});
  ASSERT_NE(services.host, nullptr);
  const std::string printed = err.str();
  EXPECT_THAT(printed, StartsWith("quorl: discover plugins: read plugin dir " + notAFolder + ": "));
  // One newline means the failure is reported once, not again by another callback.
  EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;
  // The folder stays first in the list although it cannot be scanned, since the list does not
  // depend on what exists.
  EXPECT_EQ(services.plugin_dirs.front(), notAFolder);
  // Without -index, the host keeps its logs beside the default index.
  EXPECT_EQ(services.host->config().index_path, home.DataHome().string() + "/quorl/index.db");
  EXPECT_TRUE(services.host->plugins().ListPlugins().empty());
}

// The run's index given (make run's sandbox): the host's lines go to the
// day files beside it, where the window writes, and none to the user's.
TEST(PluginServicesTest, TheHostLogsBesideTheIndexTheRunUses) {
  testing::TempHome home;
  const std::filesystem::path sandbox = home.Root() / "build" / "run";
  // No stream is given, so the printing callbacks stay silent and the day file is the place to
  // look for the message.
  auto services = NewPluginServices({.sources = MachineIn(home), .index_path = (sandbox / "index.db").string()});
  ASSERT_NE(services.host, nullptr);
  services.host->HandleError(base::NewError("a plugin's process ended"));
  auto dayFiles = [](const std::filesystem::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    // With the error_code overload a missing folder gives an empty range instead of throwing. The
    // last expectation relies on this when the default log folder was never created.
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) names.push_back(entry.path().filename().string());
    return names;
  };
  const auto written = dayFiles(sandbox / "logs");
  ASSERT_EQ(written.size(), 1u);
  EXPECT_THAT(written.front(), StartsWith("quorl-"));
  std::ifstream in(sandbox / "logs" / written.front());
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  EXPECT_THAT(line, ::testing::HasSubstr("a plugin's process ended"));
  EXPECT_TRUE(dayFiles(home.DataHome() / "quorl" / "logs").empty());
}

TEST(PluginServicesTest, TheCatalogConfigurationFollowsTheTargetAndTheFolders) {
  testing::TempHome home;
  for (const char* target : {"desktop.editor", "desktop.flashcards"}) {
    std::ostringstream err;
    auto services = NewPluginServices({.target = target, .sources = MachineIn(home), .err = &err});
    EXPECT_EQ(err.str(), "");
    // Calls the callback stored in the host's configuration directly, to see the target and
    // folders it captured.
    const auto catalog = services.host->config().catalog(services.host->plugins());
    EXPECT_EQ(catalog.Target, target);
    ASSERT_EQ(catalog.Sources.size(), 2u);
    EXPECT_EQ(catalog.Sources[0]->Name(), "local");
    EXPECT_EQ(catalog.InstallDir, home.ConfigHome().string() + "/quorl/plugins");
    EXPECT_NE(services.host->catalog(), nullptr);
    EXPECT_EQ(services.host->config().target, target);
  }
}

TEST(PluginServicesTest, TheKeyStoreIsBuiltOncePerProcess) {
  testing::TempHome home;
  const auto first = GetKeyStore(MachineIn(home));
  ASSERT_NE(first, nullptr);
  // The second call passes fresh Sources and must still return the same pointer. An earlier test
  // in this process may already have built the store, so only identity is compared, not its
  // folder.
  EXPECT_EQ(GetKeyStore(MachineIn(home)), first);
  auto services = NewPluginServices({.sources = MachineIn(home)});
  EXPECT_EQ(services.key_store, first);
}

TEST(PluginServicesTest, WindowsWithoutAppDataHasNoDefaultIndex) {
  // Only LOCALAPPDATA has a value. The home look-up succeeds, which shows that the Windows rule
  // does not fall back to it when AppData is missing.
  Sources windows = Sources{
      .os = "windows",
      .getenv = [](std::string_view name) { return name == "LOCALAPPDATA" ? std::string("/c/local") : std::string(); },
      .home = []() -> base::Result<std::string> { return std::string("/c/Users/u"); },
      .working_dir = []() -> base::Result<std::string> { return std::string("/c/work"); },
      .executable = []() -> base::Result<std::string> { return base::Fail(base::NewError("unknown")); },
  };
  EXPECT_EQ(GetConfig(windows).paths.index_path, "");
  const auto catalog = GetCatalogConfig(windows, "desktop.editor", PluginsDirs(windows), nullptr);
  // The install folder is empty for the same reason as the index path: on Windows the
  // configuration folder also comes from AppData.
  EXPECT_EQ(catalog.InstallDir, "");
}

}  // namespace
}  // namespace quorl::desktop::internal::platform
