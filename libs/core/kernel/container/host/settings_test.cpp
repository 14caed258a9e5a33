/*
 * Runs the file-backed settings against a temporary folder tree: where the settings file and the
 * themes folder are placed, what a first start writes, how a broken file is refused and what the
 * log-level writer stores. The fixture points XDG_CONFIG_HOME into the tree, so the default
 * location lies inside it and not in the user's own configuration folder.
 */
#include "core/kernel/container/host/settings.h"

#include <filesystem>
#include <fstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/scoped_env.h"
#include "base/testing/temp_tree.h"

namespace quorl::core::kernel::container::host {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// A file that cannot be opened reads as empty text, not as an error.
std::string Read(const fs::path& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class SettingsTest : public ::testing::Test {
 protected:
  // The body runs after the members are built, so settings_ exists before the variable is set.
  // That works because the path is located on each call and not when the object is made.
  SettingsTest() { env_.Set("XDG_CONFIG_HOME", (tree_.Path() / "config").string()); }

  base::testing::TempTree tree_{{base::testing::Folder("config"), base::testing::Folder("vaults")}};
  base::testing::ScopedEnv env_;
  std::unique_ptr<Settings> settings_ = NewFileSettings();
};

TEST_F(SettingsTest, TheFileAndThemesLieWhereTheConfigurationSays) {
  const std::string config = (tree_.Path() / "config").string();
  const std::string vaults = (tree_.Path() / "vaults" / "vaults.json").string();
  // The cases climb in precedence. The last one sets registry_path as well, which shows that a
  // path of its own wins over the vault list's folder.
  const struct {
    const char* name;
    Paths paths;
    std::string file;
    std::string themes;
  } cases[] = {
      {"defaults", {}, config + "/quorl/quorl.json", config + "/quorl/themes"},
      {"beside the vault list", {.registry_path = vaults}, tree_.Path("vaults/quorl.json").string(),
       tree_.Path("vaults/themes").string()},
      {"their own paths", {.registry_path = vaults, .settings_path = "/s/q.json", .themes_path = "/t"}, "/s/q.json", "/t"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Config cfg{.paths = c.paths};
    EXPECT_EQ(SettingsFile(cfg).value_or("<failed>"), c.file);
    EXPECT_EQ(ThemesFolder(cfg).value_or("<failed>"), c.themes);
  }
}

TEST_F(SettingsTest, AFirstStartWritesTheDefaultsAndAppliesThem) {
  // vaults.json itself is never created; its path only says in which folder quorl.json goes.
  const Config cfg{.paths = {.registry_path = tree_.Path("vaults/vaults.json").string()}};
  auto applied = settings_->Apply(base::Context::Background(), cfg);
  ASSERT_TRUE(applied.has_value()) << applied.error().Message();
  const fs::path file = tree_.Path("vaults/quorl.json");
  ASSERT_TRUE(fs::exists(file));
  EXPECT_THAT(Read(file), HasSubstr("\"app\""));
  EXPECT_TRUE(applied->problems.empty());
  EXPECT_EQ(applied->config.paths.settings_path, file.string());
  EXPECT_EQ(applied->config.profile.name, "balanced");
  EXPECT_EQ(settings_->LogLevel(), domain::logs::Level::kInfo);

  // Read again, the written file gives the same.
  auto again = settings_->Apply(base::Context::Background(), cfg);
  ASSERT_TRUE(again.has_value()) << again.error().Message();
  EXPECT_EQ(again->config.profile.name, "balanced");
}

TEST_F(SettingsTest, AFileThatIsNotJSONEndsTheStartNamingTheFile) {
  const fs::path file = tree_.Path("vaults/quorl.json");
  // The object breaks off after its first key, so the text cannot be parsed. A refused read must
  // not replace it with the defaults, hence the comparison at the end.
  std::ofstream(file) << "{\"app\": ";
  const Config cfg{.paths = {.registry_path = tree_.Path("vaults/vaults.json").string()}};
  auto applied = settings_->Apply(base::Context::Background(), cfg);
  ASSERT_FALSE(applied.has_value());
  EXPECT_THAT(applied.error().Message(), HasSubstr(file.string()));
  EXPECT_EQ(Read(file), "{\"app\": ");  // nothing lost
}

TEST_F(SettingsTest, TheLogLevelWriterStoresTheLevelsName) {
  const struct {
    int level;
    const char* json;
    domain::logs::Level read;
  } cases[] = {
      {1, "\"debug\"", domain::logs::Level::kDebug}, {2, "\"info\"", domain::logs::Level::kInfo},
      {3, "\"warning\"", domain::logs::Level::kWarning}, {4, "\"error\"", domain::logs::Level::kError},
      {7, "\"info\"", domain::logs::Level::kInfo},   {0, "\"info\"", domain::logs::Level::kInfo},
  };
  const Config cfg{.paths = {.registry_path = tree_.Path("vaults/vaults.json").string()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    EXPECT_EQ(LogLevelJSON(c.level), c.json);
    auto written = settings_->WriteLogLevel(base::Context::Background(), cfg, c.level);
    ASSERT_TRUE(written.has_value()) << written.error().Message();
    // Apply reads the written file back, so the level compared has gone the whole way: 3 is stored
    // as "warning" and comes back as kWarning, while 7 is stored as "info" and comes back as
    // kInfo.
    ASSERT_TRUE(settings_->Apply(base::Context::Background(), cfg).has_value());
    EXPECT_EQ(settings_->LogLevel(), c.read);
  }
}

}  // namespace
}  // namespace quorl::core::kernel::container::host
