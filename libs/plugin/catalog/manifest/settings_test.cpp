/*
 * Checks how a setting value is written as text, how stored values and defaults resolve into final
 * values, how options are looked up, and how a default survives being kept as JSON text. The
 * resolution cases start from the manifest built by Provider, where the options of model depend on
 * the value of provider. Each case edits a fresh copy, resolves it and compares the whole map, so
 * a key too many fails just as a wrong value does.
 */
#include <functional>

#include <gtest/gtest.h>

#include "base/testing/deep_json.h"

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
  // 1.0 and 1e21 are floating-point values whose JSON dump would keep a fraction or an exponent;
  // the text form must give plain digits instead.
  json t = true, n1 = 1.0, q = 0.25, big = 1e21, i = 2, s = "x", list = json::array({1, "a"});
  // A null pointer stands for a setting without a value and gives empty text.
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
  // Tests reach model as Settings[1], so the order of the two settings matters. Default holds JSON
  // text, so the string local is kept with its quotes, which is what dump() adds.
  m.Settings = {
      {.Key = "provider",
       .Type = "enum",
       .Title = "P",
       .Default = json("local").dump(),
       .Options = Opts({"local", "cloud"})},
      {.Key = "model",
       .Type = "string",
       .Title = "M",
       .Default = json("fallback").dump(),
       .OptionsBy = OptionsBy{"provider", {{"local", Opts({"small", "large"})}, {"cloud", Opts({"gpt"})}, {"none", {}}}}},
  };
  return m;
}

TEST(ResolveSettingsTest, Table) {
  struct Case {
    std::string name;
    std::function<void(Manifest&)> edit;
    // nullopt reaches ResolveSettings as a null pointer, meaning nothing was stored at all.
    std::optional<SettingValues> stored;
    SettingValues want;
  };
  // A stored model is replaced only if it belongs to another provider's list or is empty. With
  // provider cloud, "large" is listed under local, so the result is cloud's first option "gpt";
  // "my-model" is in no list and stays as the user's own text.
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
         // provider resolves to local, so gpu is hidden and its stored true is dropped.
         m.Settings.push_back({.Key = "gpu", .Type = "boolean", .Title = "G", .Default = json(true).dump(),
                               .When = Condition{"provider", {"cloud"}}});
         // layers depends on gpu, which is already hidden, so its stored 3 goes too: hiding passes
         // along a chain of conditions. The boolean is compared through its text form "true".
         m.Settings.push_back({.Key = "layers", .Type = "number", .Title = "L", .Default = json(2).dump(),
                               .When = Condition{"gpu", {"true"}}});
       },
       SettingValues{{"gpu", true}, {"layers", 3}}, {{"provider", "local"}, {"model", "small"}}},
      {"conditions naming each other hide both",
       [](Manifest& m) {
         // Each default would satisfy the other's condition, yet neither setting can be shown
         // first, so the result is empty.
         m.Settings = {{.Key = "a", .Type = "string", .Default = json("x").dump(), .When = Condition{"b", {"y"}}},
                       {.Key = "b", .Type = "string", .Default = json("y").dump(), .When = Condition{"a", {"x"}}}};
       },
       std::nullopt, {}},
      {"2 matches \"2\" but not \"2.0\"",
       [](Manifest& m) {
         // The number 2.0 has the text form "2", so the condition on "2" holds and the one on
         // "2.0" does not. The resolved value itself stays the number 2.0.
         m.Settings = {{.Key = "n", .Type = "number", .Default = json(2.0).dump()},
                       {.Key = "two", .Type = "string", .Default = json("t").dump(), .When = Condition{"n", {"2"}}},
                       {.Key = "twoPointO",
                        .Type = "string",
                        .Default = json("t").dump(),
                        .When = Condition{"n", {"2.0"}}}};
       },
       std::nullopt, {{"n", 2.0}, {"two", "t"}}},
  };
  for (const Case& c : cases) {
    Manifest m = Provider();
    c.edit(m);
    SettingValues got = ResolveSettings(m, c.stored ? &*c.stored : nullptr);
    EXPECT_EQ(got, c.want) << c.name << ": " << json(got).dump();
  }
}

TEST(ResolveSettingsTest, StoredValuesUnchanged) {
  Manifest m = Provider();
  SettingValues stored{{"model", "large"}};
  // The result is dropped on purpose: only the input matters here. Resolving adds provider to the
  // result, and that key must not appear in the stored map.
  ResolveSettings(m, &stored);
  EXPECT_EQ(stored, (SettingValues{{"model", "large"}}));
}

TEST(SettingOptionsTest, Lookups) {
  SettingOption o{.Value = "v"};
  EXPECT_EQ(o.GetTitle(), "v");
  o.Title = "Vee";
  EXPECT_EQ(o.GetTitle(), "Vee");
  EXPECT_FALSE(Find(Opts({"a"}), "b"));
  Manifest m = Provider();
  EXPECT_EQ(GetSettingOptions(m, {{"provider", "cloud"}}, m.Settings[1]), Opts({"gpt"}));
  // A provider value without a list of its own gives no options, not those of another value.
  EXPECT_TRUE(GetSettingOptions(m, {{"provider", "x"}}, m.Settings[1]).empty());
  // Keys are matched exactly, so a leading space finds nothing.
  EXPECT_FALSE(m.GetSetting(" model"));
}

// The records keep a default as JSON text: reading it back gives the same
// value of the same kind, so 2.0 still formats apart from 2 where it is dumped.
TEST(SettingDefaultTest, TextKeepsValueAndKind) {
  // 2u is used because the JSON parser reads a whole number without a sign as unsigned; a plain 2
  // would be signed and fail the type check below.
  const json values[] = {2.0, 2u, -3, 0.1, 1e21, "x\u2028<", true, nullptr, json::array({1, "a"}),
                         json::parse(R"({"z": 1.0, "a": [null]})")};
  for (const json& v : values) {
    const std::optional<std::string> text = EncodeDefault(v);
    ASSERT_TRUE(text) << v;
    const std::optional<json> back = DecodeDefault(text);
    ASSERT_TRUE(back) << *text;
    EXPECT_EQ(*back, v) << *text;
    // JSON equality treats 2 and 2.0 as equal, so the type is compared separately.
    EXPECT_EQ(back->type(), v.type()) << *text;
    EXPECT_EQ(back->dump(), v.dump()) << *text;
  }
  // No default stays no default, while the JSON null in the list above is a default with a text of
  // its own.
  EXPECT_EQ(EncodeDefault(std::nullopt), std::nullopt);
  EXPECT_EQ(DecodeDefault(std::nullopt), std::nullopt);
  EXPECT_EQ(DecodeDefault("{"), std::nullopt);
}

TEST(SettingDefaultTest, ATextNestedTooDeeplyIsNoDefault) {
  for (const auto& c : base::testing::DeepJsonCases()) EXPECT_EQ(DecodeDefault(c.Text()), std::nullopt) << c.name;
  // The accepted side of the limit: this text must still decode and dump back to the same bytes.
  const std::string at_limit = base::testing::NestedJson(true, 256);
  const std::optional<json> back = DecodeDefault(at_limit);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->dump(), at_limit);
}

}  // namespace
}  // namespace quorl::plugin::catalog::manifest
