#include <functional>

#include <gtest/gtest.h>

#include "plugin/catalog/manifest/manifest.h"

namespace quorl::plugin::catalog::manifest {
namespace {

using nlohmann::json;

SettingOptions Opts(std::vector<std::string> values) {
  SettingOptions out;
  for (auto& v : values) out.push_back({.Value = v});
  return out;
}

TEST(SettingValueTest, TextForm) {
  json t = true, n1 = 1.0, q = 0.25, big = 1e21, i = 2, s = "x", list = json::array({1, "a"});
  EXPECT_EQ(FormatSettingValue(nullptr), "");
  EXPECT_EQ(FormatSettingValue(&t), "true");
  EXPECT_EQ(FormatSettingValue(&n1), "1");
  EXPECT_EQ(FormatSettingValue(&q), "0.25");
  EXPECT_EQ(FormatSettingValue(&big), "1000000000000000000000");
  EXPECT_EQ(FormatSettingValue(&i), "2");
  EXPECT_EQ(FormatSettingValue(&s), "x");
  EXPECT_EQ(FormatSettingValue(&list), "[1,\"a\"]");
}

Manifest Provider() {
  Manifest m;
  m.Settings = {
      {.Key = "provider", .Type = "enum", .Title = "P", .Default = json("local"), .Options = Opts({"local", "cloud"})},
      {.Key = "model",
       .Type = "string",
       .Title = "M",
       .Default = json("fallback"),
       .OptionsBy = OptionsBy{"provider", {{"local", Opts({"small", "large"})}, {"cloud", Opts({"gpt"})}, {"none", {}}}}},
  };
  return m;
}

TEST(ResolveSettingsTest, Table) {
  struct Case {
    std::string name;
    std::function<void(Manifest&)> edit;
    std::optional<SettingValues> stored;
    SettingValues want;
  };
  const Case cases[] = {
      {"defaults and first option", [](Manifest&) {}, std::nullopt, {{"provider", "local"}, {"model", "small"}}},
      {"enum keeps a value outside its options", [](Manifest&) {}, SettingValues{{"provider", "other"}},
       {{"provider", "other"}, {"model", "fallback"}}},
      {"value of another list falls back to the first", [](Manifest&) {},
       SettingValues{{"provider", "cloud"}, {"model", "large"}}, {{"provider", "cloud"}, {"model", "gpt"}}},
      {"custom text kept", [](Manifest&) {}, SettingValues{{"model", "my-model"}},
       {{"provider", "local"}, {"model", "my-model"}}},
      {"empty text replaced", [](Manifest&) {}, SettingValues{{"model", ""}}, {{"provider", "local"}, {"model", "small"}}},
      {"empty list without default is absent",
       [](Manifest& m) { m.Settings[1].Default.reset(); },
       SettingValues{{"provider", "none"}}, {{"provider", "none"}}},
      {"undeclared keys pass through", [](Manifest&) {}, SettingValues{{"old", 5}},
       {{"old", 5}, {"provider", "local"}, {"model", "small"}}},
      {"hidden setting and what it shows are removed",
       [](Manifest& m) {
         m.Settings.push_back({.Key = "gpu", .Type = "boolean", .Title = "G", .Default = json(true),
                               .When = Condition{"provider", {"cloud"}}});
         m.Settings.push_back({.Key = "layers", .Type = "number", .Title = "L", .Default = json(2),
                               .When = Condition{"gpu", {"true"}}});
       },
       SettingValues{{"gpu", true}, {"layers", 3}}, {{"provider", "local"}, {"model", "small"}}},
      {"conditions naming each other hide both",
       [](Manifest& m) {
         m.Settings = {{.Key = "a", .Type = "string", .Default = json("x"), .When = Condition{"b", {"y"}}},
                       {.Key = "b", .Type = "string", .Default = json("y"), .When = Condition{"a", {"x"}}}};
       },
       std::nullopt, {}},
      {"2 matches \"2\" but not \"2.0\"",
       [](Manifest& m) {
         m.Settings = {{.Key = "n", .Type = "number", .Default = json(2.0)},
                       {.Key = "two", .Type = "string", .Default = json("t"), .When = Condition{"n", {"2"}}},
                       {.Key = "twoPointO", .Type = "string", .Default = json("t"), .When = Condition{"n", {"2.0"}}}};
       },
       std::nullopt, {{"n", 2.0}, {"two", "t"}}},
  };
  for (const Case& c : cases) {
    Manifest m = Provider();
    c.edit(m);
    SettingValues got = m.ResolveSettings(c.stored ? &*c.stored : nullptr);
    EXPECT_EQ(got, c.want) << c.name << ": " << json(got).dump();
  }
}

TEST(ResolveSettingsTest, StoredValuesUnchanged) {
  Manifest m = Provider();
  SettingValues stored{{"model", "large"}};
  m.ResolveSettings(&stored);
  EXPECT_EQ(stored, (SettingValues{{"model", "large"}}));
}

TEST(SettingOptionsTest, Lookups) {
  SettingOption o{.Value = "v"};
  EXPECT_EQ(o.GetTitle(), "v");
  o.Title = "Vee";
  EXPECT_EQ(o.GetTitle(), "Vee");
  EXPECT_FALSE(Find(Opts({"a"}), "b"));
  Manifest m = Provider();
  EXPECT_EQ(m.GetSettingOptions({{"provider", "cloud"}}, m.Settings[1]), Opts({"gpt"}));
  EXPECT_TRUE(m.GetSettingOptions({{"provider", "x"}}, m.Settings[1]).empty());
  EXPECT_FALSE(m.GetSetting(" model"));
}

}  // namespace
}  // namespace quorl::plugin::catalog::manifest
