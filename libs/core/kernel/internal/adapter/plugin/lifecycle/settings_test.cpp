/*
 * Tests Settings together with real SettingValues and PluginSet objects; the persister is a
 * callback, and one case brings its own token source. SettingsHost wires the parts together and
 * its Add puts plugins into the set. The tests then act through the Settings object and read the
 * outcome from the values, the returned results or the collected reports. Path checks run against
 * real files in a temporary tree.
 */
#include "core/kernel/internal/adapter/plugin/lifecycle/settings.h"

#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "base/testing/temp_tree.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/testing/host/recorded_hooks.h"

namespace quorl::core::kernel::internal::adapter::plugin::lifecycle {
namespace {

using base::testing::File;
using base::testing::Folder;
using base::testing::TempTree;

// Other fields keep their defaults, so a test adds options, accepted extensions, a condition or a
// generator itself.
manifest::Setting Declared(const std::string& key, const std::string& type) {
  manifest::Setting s;
  s.Key = key;
  s.Type = type;
  return s;
}

// The order of the members matters: they are built from top to bottom, set points at values and
// mode, and settings points at values and set. The report callback holds this, so a host must stay
// where it was built.
struct SettingsHost {
  std::shared_ptr<supervision::Supervisors> sups = supervision::Supervisors::New();
  SettingValues values;
  Mode mode;
  PluginSet set{sups, &values, &mode, {}};
  std::vector<std::string> reports;
  std::vector<std::string> persisted;
  std::string token = "ab";
  // Listeners, performance and tokens stay null: no port is checked, and tokens come from the
  // kernel's source.
  Settings settings{[this] {
    SettingsRoles roles;
    roles.values = &values;
    roles.set = &set;
    roles.report = [this](const base::Error& e) { reports.push_back(e.Message()); };
    return roles;
  }()};

  void Add(const std::string& id, std::vector<manifest::Setting> declared, bool offByDefault = false) {
    Discovered d;
    d.Dir = "/plugins/" + id;
    d.Manifest.ID = id;
    d.Manifest.Settings = std::move(declared);
    d.Manifest.IsOffByDefault = offByDefault;
    // ReplaceDiscovered takes a whole list, so the plugins added before are passed along with the
    // new one.
    auto all = set.ListPlugins();
    all.push_back(d);
    set.ReplaceDiscovered(all, {});
  }
};

TEST(SettingsTest, GeneratedTokensAreRandomPersistedAndNeverReported) {
  SettingsHost host;
  auto tokenSetting = Declared("apiToken", "secret");
  tokenSetting.Generate = "token";
  host.Add("on.p", {tokenSetting});
  host.Add("off.p", {tokenSetting}, true);
  // The empty entry for on.p gives the next line something to look into.
  host.settings.SetSettings({{"on.p", {}}});
  EXPECT_FALSE(host.values.Get("on.p")->contains("apiToken"));  // no handler yet: nothing generated

  std::vector<std::string> persisted;
  testing::PersistBy persister([&](const std::string& id, const std::string& key, const nlohmann::json& value) {
    persisted.push_back(id + " " + key + " " + value.get<std::string>());
    return base::Result<void>(base::Ok());
  });
  // Setting the persister fills missing tokens at once, so no separate call is needed before the
  // values are read.
  host.settings.SetPersister(&persister);
  const std::string token = host.values.Get("on.p")->at("apiToken");
  // The source gives 32 bytes, and each byte becomes two digits, hence 64.
  EXPECT_TRUE(std::regex_match(token, std::regex("^[0-9a-f]{64}$"))) << token;
  EXPECT_EQ(persisted, std::vector<std::string>{"on.p apiToken " + token});
  EXPECT_FALSE(host.values.Get("off.p").has_value());  // disabled: none
  host.settings.FillGeneratedSettings();
  EXPECT_EQ(persisted.size(), 1u);  // kept once made

  // Enabling the plugin generates its token.
  host.values.Replace("off.p", "enabled", true);
  // The "enabled" value overrides the plugin's being off by default. Only off.p still lacks a
  // token, so the count goes from 1 to 2.
  host.settings.FillGeneratedSettings();
  EXPECT_EQ(persisted.size(), 2u);

  // A handler that fails: the token is forgotten and no report carries it.
  SettingsHost failing;
  failing.Add("t.p", {tokenSetting});
  const std::string marker = "MARKER-7f3a";
  // A fixed token is known in advance, so the reports can be searched for it even though the
  // values no longer hold it.
  struct Marker final : TokenSource {
    std::string marker;
    base::Result<std::string> NewToken() override { return marker; }
  } tokens;
  tokens.marker = marker;
  // A second Settings over the same values and set, because failing.settings already uses the
  // kernel's tokens.
  Settings settings([&] {
    SettingsRoles roles;
    roles.values = &failing.values;
    roles.set = &failing.set;
    roles.report = [&](const base::Error& e) { failing.reports.push_back(e.Message()); };
    roles.tokens = &tokens;
    return roles;
  }());
  testing::PersistBy refusing([&](const std::string&, const std::string&, const nlohmann::json&) {
    return base::Result<void>(base::Fail(base::NewError("disk full")));
  });
  settings.SetPersister(&refusing);
  EXPECT_FALSE(failing.values.Get("t.p")->contains("apiToken"));
  // Comparing the whole list also shows that the failure is reported just once.
  ASSERT_EQ(failing.reports, std::vector<std::string>{"persist generated setting apiToken of plugin t.p: disk full"});
  for (const auto& r : failing.reports) EXPECT_EQ(r.find(marker), std::string::npos);
}

TEST(SettingsTest, FileSettingsAreCheckedPathByPath) {
  // The upper-case ending is matched against ".pdf" below to show that case does not count. The
  // contents play no part, since only existence, kind and name are checked.
  TempTree tree({File("book.PDF", "%PDF"), File("notes.txt", "x"), Folder("dir")});
  SettingsHost host;
  auto file = Declared("book", "file");
  file.Accept = {".epub", ".pdf"};
  // "any" accepts every extension because its Accept is empty; "name" is not a file setting, so
  // even a number passes.
  host.Add("r.p", {file, Declared("any", "file"), Declared("name", "text")});
  const std::string pdf = tree.Path("book.PDF").string(), txt = tree.Path("notes.txt").string(),
                    dir = tree.Path("dir").string(), missing = tree.Path("gone.pdf").string();
  struct Case {
    std::string key;
    nlohmann::json value;
    std::string err;  // empty: accepted
  } cases[] = {
      {"book", pdf, ""},
      {"book", pdf + "\n\n  " + pdf + "  \n", ""},
      {"book", "", ""},
      {"book", txt, txt + ": wrong type of file, expected .epub, .pdf"},
      {"book", pdf + "\n" + missing, missing + ": not found"},
      {"book", dir, dir + ": not a file"},
      {"book", 3, "book: not found"},
      {"any", txt, ""},
      {"name", 3, ""},
      {"undeclared", 3, ""},
  };
  // The full message is compared, and an accepted value must give the empty text. Where a good
  // path is followed by a missing one, the message names only the missing one, which shows that
  // each line is checked by itself.
  for (const auto& c : cases) {
    auto checked = host.settings.CheckPluginSetting("r.p", c.key, c.value);
    EXPECT_EQ(checked ? "" : checked.error().Message(), c.err) << c.key << " " << c.value.dump();
  }
  // A plugin that is not in the set has no declaration to check against, so even a number is
  // accepted.
  EXPECT_TRUE(host.settings.CheckPluginSetting("unknown.p", "book", 3).has_value());
  EXPECT_TRUE(base::Is(host.settings.CheckPluginSetting("r.p", "book", txt).error(), ErrWrongFileType()));
}

TEST(SettingsTest, AChangeThatSelectsOtherDependenciesSaysSo) {
  SettingsHost host;
  auto model = Declared("model", "enum");
  // The fourth field lists the dependencies an option selects. "also" selects the same one as
  // "small", so the value can change while the requirements stay the same.
  manifest::SettingOption small{"small", "", "", {"dep-small"}, ""}, large{"large", "", "", {"dep-large"}, ""},
      both{"both", "", "", {"dep-large", "dep-small"}, ""}, alsoSmall{"also", "", "", {"dep-small"}, ""};
  model.Options = {small, large, both, alsoSmall};
  Discovered d;
  d.Dir = "/plugins/m.p";
  d.Manifest.ID = "m.p";
  d.Manifest.Settings = {model};
  for (const char* id : {"dep-small", "dep-large"}) {
    manifest::DependencyRequirement req;
    req.ID = id;
    d.Manifest.Dependencies.push_back(req);
  }
  host.set.ReplaceDiscovered({d}, {});
  host.values.Merge({{"m.p", {{"model", "small"}}}});
  // The changes build on each other, starting from "small". Going to "large" swaps the dependency,
  // "both" adds one, "both" again changes nothing, "small" drops one, and "also" keeps the same
  // one under another value.
  const std::pair<std::string, bool> changes[] = {{"large", true}, {"both", true}, {"both", false}, {"small", true},
                                                  {"also", false}};
  for (const auto& [value, changed] : changes) {
    auto result = host.settings.ReplaceSetting("m.p", "model", value);
    EXPECT_EQ(result.RequirementsChanged, changed) << value;
  }
  // The loop ended on "also", so that is the previous value which the restore must bring back, not
  // the "small" the test began with.
  auto result = host.settings.ReplaceSetting("m.p", "model", "large");
  host.settings.RestoreSetting("m.p", "model", result.Previous);
  EXPECT_EQ(host.values.Get("m.p")->at("model"), "also");
}

TEST(SettingsTest, ListingAndFormatting) {
  auto mode = Declared("mode", "enum");
  mode.Options = {{"a", "", "", {}, ""}};
  // The options of "mode" follow "fast": its text "true" picks option b, while "false" has no
  // entry and leaves option a.
  mode.OptionsBy = manifest::OptionsBy{"fast", {{"true", {{"b", "", "", {}, ""}}}}};
  auto shown = Declared("level", "number");
  shown.When = manifest::Condition{"fast", {"true"}};
  // The default is JSON text that is decoded and encoded again, so a number comes back without
  // quotes.
  shown.Default = "3";
  auto discovered = Declared("path", "text");
  discovered.Discover = true;
  manifest::Manifest m;
  m.Settings = {Declared("fast", "boolean"), mode, shown, discovered};
  // The JSON library reads a list of pairs that begin with a text as an object, so "discover" maps
  // "path" to false here.
  auto listed = ListSettings({{"fast", false}, {"path", "x"}, {"discover", {{"path", false}}}}, m);
  ASSERT_EQ(listed.size(), 4u);
  EXPECT_EQ(listed[1].ActiveOptions, mode.Options);  // no entry for "false"
  EXPECT_FALSE(listed[2].IsShown);
  EXPECT_EQ(listed[2].DefaultJSON, "3");
  EXPECT_FALSE(listed[3].IsDiscovering);
  EXPECT_EQ(listed[3].ValueJSON, "\"x\"");
  // Now "path" has neither a value nor a "discover" entry: its ValueJSON is empty and discovery
  // falls back to on.
  listed = ListSettings({{"fast", true}}, m);
  EXPECT_EQ(listed[1].ActiveOptions, (manifest::SettingOptions{{"b", "", "", {}, ""}}));
  EXPECT_TRUE(listed[2].IsShown);
  EXPECT_TRUE(listed[3].IsDiscovering);
  EXPECT_EQ(listed[3].ValueJSON, "");

  // Only the text stays as it is; the number, the boolean and the list become JSON.
  EXPECT_EQ(FormatSettingValues({{"n", 2}, {"b", true}, {"l", {"x", "y"}}, {"t", "text"}}),
            (std::map<std::string, std::string>{{"b", "true"}, {"l", "[\"x\",\"y\"]"}, {"n", "2"}, {"t", "text"}}));
}

}  // namespace
}  // namespace quorl::core::kernel::internal::adapter::plugin::lifecycle
