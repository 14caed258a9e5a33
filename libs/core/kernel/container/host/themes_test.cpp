/*
 * Opens real plugin hosts over temporary folders and checks the catalogue that OpenThemes builds
 * on them. One test covers the three origins, the order of the option list and safe mode; the
 * other puts a file where the themes folder belongs and expects the presets all the same.
 */
#include "core/kernel/container/host/themes.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/temp_tree.h"

namespace quorl::core::kernel::container::host {
namespace {

namespace fs = std::filesystem;
using domain::theme::Origin;
using ::testing::Contains;

// Gives one entry for each theme in catalogue order, repeats included.
std::vector<Origin> Origins(const usecase::theme::Catalog& catalog) {
  std::vector<Origin> origins;
  for (const auto& theme : catalog.List()) origins.push_back(theme.Origin);
  return origins;
}

TEST(ThemesTest, TheOptionListIsTheCatalogueInItsOrderWithPluginAndOwnThemes) {
  // The plugin's manifest and stylesheet and the user's own stylesheet are written before the host
  // opens, as discovery runs over the folder then.
  base::testing::TempTree tree({base::testing::Folder("plugins/qx.dusk"), base::testing::Folder("vaults/themes")});
  std::ofstream(tree.Path("plugins/qx.dusk/manifest.json"))
      << R"({"id":"qx.dusk","name":"Dusk","version":"1.0.0","contributes":{"themes":[)"
      << R"({"id":"dusk","name":"Dusk","appearance":"dark","file":"dusk.css"}]}})";
  std::ofstream(tree.Path("plugins/qx.dusk/dusk.css")) << "body{}";
  std::ofstream(tree.Path("vaults/themes/Mine.css")) << "body{}";
  auto host = Host::Open(base::Context::Background(), {.plugin_dirs = {tree.Path("plugins").string()}}, {});
  ASSERT_TRUE(host.has_value());
  // Checked early, so that a manifest the host refuses fails here and not further down as a
  // missing plugin theme.
  ASSERT_FALSE((*host)->DiscoveryError()) << (*host)->DiscoveryError().Message();

  const Config config{.paths = {.registry_path = tree.Path("vaults/vaults.json").string()}};
  auto opened = OpenThemes(config, (*host)->plugins());
  EXPECT_FALSE(opened.error) << opened.error.Message();
  const auto& catalog = opened.sources->catalog();
  const auto themes = catalog.List();
  std::vector<std::string> names;
  for (const auto& theme : themes) names.push_back(theme.Name);
  // Comparing vectors also compares their order, so a sorted or filtered option list would fail
  // even with the right names in it.
  EXPECT_EQ(ThemeNames(catalog), names);
  const auto origins = Origins(catalog);
  EXPECT_THAT(origins, Contains(Origin::kPreset));
  EXPECT_THAT(origins, Contains(Origin::kPlugin));
  EXPECT_THAT(origins, Contains(Origin::kMine));

  // In safe mode the plugins bring no theme.
  auto safe_host =
      Host::Open(base::Context::Background(), {.plugin_dirs = {tree.Path("plugins").string()}, .safe_mode = true}, {});
  ASSERT_TRUE(safe_host.has_value());
  // The folders and the configuration are the same as above and only safe_mode differs, so the
  // missing plugin origin comes from safe mode and not from the files.
  auto safe = OpenThemes(config, (*safe_host)->plugins());
  EXPECT_THAT(Origins(safe.sources->catalog()), ::testing::Not(Contains(Origin::kPlugin)));
}

TEST(ThemesTest, AThemesFolderThatCannotBeMadeStillGivesThePresets) {
  base::testing::TempTree tree({base::testing::Folder("vaults")});
  // A regular file holds the name "themes", so no folder can be made at that path.
  std::ofstream(tree.Path("vaults/themes")) << "a file where the folder goes";
  auto host = Host::Open(base::Context::Background(), {}, {});
  ASSERT_TRUE(host.has_value());
  auto opened = OpenThemes({.paths = {.registry_path = tree.Path("vaults/vaults.json").string()}}, (*host)->plugins());
  // The error and the sources are both expected: a set error does not mean that there is no
  // catalogue to read.
  ASSERT_TRUE(opened.error);
  ASSERT_NE(opened.sources, nullptr);
  EXPECT_THAT(Origins(opened.sources->catalog()), Contains(Origin::kPreset));
}

}  // namespace
}  // namespace quorl::core::kernel::container::host
