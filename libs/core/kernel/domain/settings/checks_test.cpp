/*
 * Feeds key paths and values through the settings checks and compares the exact refusal text and,
 * for most refusals, the error kind as well. Declarations and registries are plain functions from
 * a name to a list, so each test builds its own in memory and no state passes between tests. Most
 * tests loop over a table of cases in which an empty text or a false flag marks a value that must
 * pass. The last two tests cover the desktop scale lookup and the joining and splitting of key
 * paths.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/kernel/domain/settings/setting.h"

namespace quorl::core::kernel::domain::settings {
namespace {

Declared Make(std::string key, std::string type) {
  Declared s;
  s.Key = std::move(key);
  s.Type = std::move(type);
  return s;
}

// An application with a bounded number, one with only a maximum, an enum with
// options, an enum from a list, a string with options, a flag; and one plugin.
Declarations Fixture() {
  std::vector<Declared> app;
  // An application key holds its group and name joined with a dot, while the path under test gives
  // them as separate names: app, editor, fontSize reaches editor.fontSize.
  Declared size = Make("editor.fontSize", "range");
  size.Min = 10;
  size.Max = 32;
  app.push_back(size);
  Declared capped = Make("search.capped", "number");
  // Min stays unset, so a refusal prints the lower end as -inf.
  capped.Max = 32;
  app.push_back(capped);
  Declared mode = Make("appearance.mode", "enum");
  mode.Options = {{.Value = "light"}, {.Value = "dark"}};
  app.push_back(mode);
  Declared theme = Make("appearance.theme", "enum");
  theme.OptionsFrom = "themes";
  app.push_back(theme);
  Declared family = Make("editor.fontFamily", "string");
  family.Options = {{.Value = "sans"}};
  app.push_back(family);
  app.push_back(Make("editor.softWrap", "boolean"));
  Declared rows = Make("search.reranking", "connections");
  // For a connections setting Max limits the number of rows, not a numeric value.
  rows.Max = 5;
  app.push_back(rows);
  std::vector<Declared> plugin;
  plugin.push_back(Make("model", "string"));
  Declared discovering = Make("agents", "connections");
  discovering.Discover = true;
  plugin.push_back(discovering);
  plugin.push_back(Make("plain", "connections"));
  // Both lists are captured by value because the returned function outlives these locals. An owner
  // that is neither name gets nullopt, which the check reports differently from a known owner
  // without the key.
  return [app, plugin](std::string_view owner) -> std::optional<std::vector<Declared>> {
    if (owner == "app") return app;
    if (owner == "org.example.tool") return plugin;
    return std::nullopt;
  };
}

Registries Themes(std::vector<std::string> names) {
  // Nullopt means the list is unknown and the check is skipped; an empty vector means the list is
  // known and offers nothing.
  return [names](std::string_view list) -> std::optional<std::vector<std::string>> {
    if (list == "themes") return names;
    return std::nullopt;
  };
}

TEST(CheckValueTest, TheTextsAndKindsOfEveryRefusal) {
  struct Case {
    std::vector<std::string> path;
    Value value;
    Registries registries;
    std::string want;  // empty: passes
    // Null in the passing cases, so it may be dereferenced only once an error is expected.
    const base::Error* kind;
  };
  // Both are numbers to C++ but must be refused as a wrong type, not as out of range. The JSON
  // library dumps them as null, so the trace of a failing case shows null for either.
  const Value nan = std::numeric_limits<double>::quiet_NaN();
  const Value inf = std::numeric_limits<double>::infinity();
  // The path is judged as well as the value: an owner alone, an empty name and a plugin key of two
  // names are all no such setting. The member enabled is accepted for a plugin although the
  // fixture does not declare it. Options bind an enum but not a string, so Fira Code passes where
  // only sans is offered. A theme is compared with the list only when the registry answers: with
  // no registry, or one returning nullopt, any text passes.
  const Case cases[] = {
      {{"app"}, 1, nullptr, "\"app\": no such setting", &ErrNoSuchSetting()},
      {{"org.example.gone", "x"}, 1, nullptr, "\"org.example.gone\": no plugin declares settings under this name",
       &ErrNoSuchSetting()},
      {{"app", "editor", ""}, 1, nullptr, "\"app.editor.\": no such setting: a setting key has an empty name",
       &ErrNoSuchSetting()},
      {{"org.example.tool", "a", "b"}, 1, nullptr,
       "\"org.example.tool.a.b\": no such setting: a plugin setting key is a single name", &ErrNoSuchSetting()},
      {{"app", "editor", "fontWeight"}, 1, nullptr, "\"app.editor.fontWeight\": no such setting", &ErrNoSuchSetting()},
      {{"org.example.tool", "enabled"}, true, nullptr, "", nullptr},
      {{"org.example.tool", "enabled"}, nullptr, nullptr, "", nullptr},
      {{"org.example.tool", "enabled"}, "yes", nullptr,
       "\"org.example.tool.enabled\": wrong type: expected true or false", &ErrWrongType()},
      {{"app", "editor", "fontSize"}, 40, nullptr, "\"app.editor.fontSize\": 40 is out of range 10..32",
       &ErrOutOfRange()},
      {{"app", "editor", "fontSize"}, 14, nullptr, "", nullptr},
      {{"app", "editor", "fontSize"}, 14.0, nullptr, "", nullptr},
      {{"app", "editor", "fontSize"}, 9.5, nullptr, "\"app.editor.fontSize\": 9.5 is out of range 10..32",
       &ErrOutOfRange()},
      {{"app", "search", "capped"}, 1e6, nullptr, "\"app.search.capped\": 1e+06 is out of range -inf..32",
       &ErrOutOfRange()},
      {{"app", "editor", "fontSize"}, nan, nullptr, "\"app.editor.fontSize\": wrong type: expected a number",
       &ErrWrongType()},
      {{"app", "editor", "fontSize"}, inf, nullptr, "\"app.editor.fontSize\": wrong type: expected a number",
       &ErrWrongType()},
      {{"app", "editor", "fontSize"}, "14", nullptr, "\"app.editor.fontSize\": wrong type: expected a number",
       &ErrWrongType()},
      {{"app", "appearance", "mode"}, "dim", nullptr, "\"app.appearance.mode\": \"dim\" is not one of the options",
       &ErrNotAnOption()},
      {{"app", "appearance", "mode"}, 1, nullptr, "\"app.appearance.mode\": wrong type: expected a string",
       &ErrWrongType()},
      {{"app", "appearance", "theme"}, "anything", nullptr, "", nullptr},
      {{"app", "appearance", "theme"}, "anything", Themes({"preset:quorl"}),
       "\"app.appearance.theme\": \"anything\" is not one of the options listed in themes", &ErrNotAnOption()},
      {{"app", "appearance", "theme"}, "preset:quorl", Themes({"preset:quorl"}), "", nullptr},
      {{"app", "appearance", "theme"}, "anything",
       [](std::string_view) -> std::optional<std::vector<std::string>> { return std::nullopt; }, "", nullptr},
      {{"app", "editor", "fontFamily"}, "Fira Code", nullptr, "", nullptr},
      {{"app", "editor", "softWrap"}, "true", nullptr, "\"app.editor.softWrap\": wrong type: expected true or false",
       &ErrWrongType()},
      {{"org.example.tool", "model"}, 3, nullptr, "\"org.example.tool.model\": wrong type: expected a string",
       &ErrWrongType()},
  };
  const Declarations declarations = Fixture();
  for (const Case& c : cases) {
    const base::Error err = CheckValue(declarations, c.registries, c.path, c.value);
    // Names the case in the output of every assertion below it, since the loop reuses the same
    // lines.
    SCOPED_TRACE(DisplayPath(c.path) + " = " + c.value.dump());
    if (c.want.empty()) {
      EXPECT_FALSE(err) << err.Message();
      continue;
    }
    // A missing error ends the whole test here, so the cases after it do not run.
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message(), c.want);
    // The message starts with the path, yet the kind must still be found inside the wrapped error,
    // as callers tell refusals apart by kind and not by text.
    EXPECT_TRUE(base::Is(err, *c.kind));
  }
}

TEST(CheckValueTest, NullPassesEveryType) {
  const Declarations declarations = Fixture();
  for (const char* key : {"fontSize", "fontFamily", "softWrap"}) {
    EXPECT_FALSE(CheckValue(declarations, nullptr, {"app", "editor", key}, nullptr));
  }
  // The list is known but empty, so any theme name would be refused; null must pass before the
  // list is consulted.
  EXPECT_FALSE(CheckValue(declarations, Themes({}), {"app", "appearance", "theme"}, nullptr));
  EXPECT_FALSE(CheckValue(declarations, nullptr, {"app", "search", "reranking"}, nullptr));
  EXPECT_FALSE(CheckValue(declarations, nullptr, {"org.example.tool", "discover"}, nullptr));
}

TEST(CheckValueTest, AGeneratedTokenIsNeverPrinted) {
  Declared token = Make("token", "enum");
  // This mark alone changes the wording: the mode case above quotes the refused value, here a
  // fixed text takes its place.
  token.Generate = "token";
  token.Options = {{.Value = "a"}};
  const Declarations declarations = [&](std::string_view) -> std::optional<std::vector<Declared>> {
    return std::vector<Declared>{token};
  };
  const base::Error err = CheckValue(declarations, nullptr, {"org.example.tool", "token"}, "s3cr3t-value");
  ASSERT_TRUE(err);
  // Searching for the first part only also catches a message that shows a shortened value.
  EXPECT_EQ(err.Message().find("s3cr3t"), std::string::npos) << err.Message();
  EXPECT_EQ(err.Message(), "\"org.example.tool.token\": not one of the options: the generated value is not shown");
  EXPECT_TRUE(base::Is(err, ErrNotAnOption()));
}

// A token written by hand where the host would generate one: refused where
// it is written when it could be guessed, and never shown; one already
// stored is read as before.
TEST(CheckValueTest, AWrittenTokenNeedsThirtyTwoCharacters) {
  Declared token = Make("token", "string");
  token.Generate = "token";
  const Declarations declarations = [&](std::string_view) -> std::optional<std::vector<Declared>> {
    return std::vector<Declared>{token, Make("name", "string")};
  };
  // One character below kMinTokenLength, so adding a single k reaches the limit exactly.
  const std::string tooShort(31, 'k');
  struct Case {
    std::string what;
    std::string key;
    Value value;
    bool refused;
  };
  // The length is counted without surrounding white space: 31 characters within blanks are 35 in
  // all and still refused, while 32 within blanks pass. Text that is empty or only blanks means no
  // token and passes. The setting called name has no Generate mark, so one character is enough
  // there.
  const std::vector<Case> cases = {
      {"31 characters", "token", tooShort, true},
      {"one character", "token", "k", true},
      {"31 characters within blanks", "token", "  " + tooShort + "\t ", true},
      {"32 characters", "token", tooShort + "k", false},
      {"32 characters within blanks", "token", " " + tooShort + "k ", false},
      {"the host's own 64", "token", std::string(64, 'a'), false},
      {"empty: no token", "token", "", false},
      {"blanks: no token", "token", "   ", false},
      {"no value", "token", nullptr, false},
      {"a short plain string", "name", "k", false},
  };
  for (const auto& c : cases) {
    // A stored value is read as it is; only a write is refused.
    EXPECT_FALSE(CheckValue(declarations, nullptr, {"qx.quorl.agents.mcp.server", c.key}, c.value)) << c.what;
    // The same value goes through both checks, which proves that the length rule belongs to
    // writing alone and that values already stored keep loading.
    const base::Error err = CheckWrite(declarations, nullptr, {"qx.quorl.agents.mcp.server", c.key}, c.value);
    EXPECT_EQ(static_cast<bool>(err), c.refused) << c.what << ": " << (err ? err.Message() : "");
    if (!err) continue;
    EXPECT_TRUE(base::Is(err, ErrTooShort())) << c.what;
    // One fixed text is expected for every refused token, so neither the value nor its length can
    // show up in it.
    EXPECT_EQ(err.Message(),
              "\"qx.quorl.agents.mcp.server.token\": too short: a token needs at least 32 characters so that it "
              "cannot be guessed")
        << c.what;
  }
}

TEST(BoundsTest, OutsideBoundsCarriesItsFieldsAndTheInterfaceScaleIsCheckedFirst) {
  const Bounds interface{0.8, 2};
  const Bounds text{0.8, 1.75};
  // Both scales are too large, 3 above 2 and 5 above 1.75, so the field named in the error shows
  // which was checked first.
  const base::Error err = CheckAppearanceScales(3, 5, interface, text);
  const auto* outside = base::As<OutsideBoundsError>(err);
  // Stops the test on null, because the next lines dereference the pointer.
  ASSERT_NE(outside, nullptr);
  EXPECT_EQ(outside->At, "app.appearance.interfaceScale");
  EXPECT_EQ(outside->Number, 3);
  EXPECT_EQ(err.Message(), "\"app.appearance.interfaceScale\": 3 is out of range 0.8..2");
  EXPECT_TRUE(base::Is(err, ErrOutOfRange()));
  EXPECT_EQ(CheckAppearanceScales(1, 1.8, interface, text).Message(),
            "\"app.appearance.textScale\": 1.8 is out of range 0.8..1.75");
  // The lowest interface scale and the highest text scale both pass, as the interval includes its
  // ends.
  EXPECT_FALSE(CheckAppearanceScales(0.8, 1.75, interface, text));
  // Every comparison with NaN is false, so Contains fails and Check must return an error.
  EXPECT_TRUE(interface.Check("-interface-scale", std::nan("")));
}

TEST(ResolveDesktopScaleTest, OnlyANumberWithinTheBoundsCounts) {
  struct Case {
    std::optional<std::string> env;
    double want;
  };
  // A number outside the bounds is not clamped: 3 gives the default 1, not the maximum 2. Trailing
  // characters, as in 1.5x, make the whole text invalid, and both ends, 0.8 and 2, count as
  // inside.
  const Case cases[] = {{"1.5", 1.5}, {"3", 1}, {"letters", 1}, {std::nullopt, 1}, {"", 1},
                        {"0.8", 0.8}, {"2", 2}, {"1.5x", 1}, {"nan", 1}};
  for (const Case& c : cases) {
    const LookupEnv lookup = [&](std::string_view name) -> std::optional<std::string> {
      // Fails if any other variable is asked for.
      EXPECT_EQ(name, "GDK_DPI_SCALE");
      return c.env;
    };
    EXPECT_EQ(ResolveDesktopScale(lookup, 0.8, 2, 1), c.want) << c.env.value_or("<unset>");
  }
  EXPECT_EQ(ResolveDesktopScale(nullptr, 0.8, 2, 1), 1);
}

TEST(PathTest, JoinAndSplitAreInverse) {
  const std::vector<std::string> path = {"app", "editor", "fontSize"};
  // The length is 3 + 1 + 6 + 1 + 8 = 19 and must be given, since a string built from the bare
  // literal would end at the first zero byte.
  EXPECT_EQ(JoinPath(path), std::string("app\0editor\0fontSize", 19));
  EXPECT_EQ(SplitPath(JoinPath(path)), path);
  EXPECT_TRUE(IsPluginSetting({"org.example.tool", "model"}));
  EXPECT_FALSE(IsPluginSetting({"app", "x"}));
  EXPECT_FALSE(IsPluginSetting({"org.example.tool", "a", "b"}));
}

}  // namespace
}  // namespace quorl::core::kernel::domain::settings
