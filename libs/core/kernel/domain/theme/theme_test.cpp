/*
 * Checks how theme names are split and how a theme's style text is scanned for a colour scheme.
 * The tables run each input through one function, and a refused name must give an error that keeps
 * its identity and quotes the name as passed in. The last test builds themes from listed records,
 * whose names get the "plugin:" and "mine:" prefixes that the splitting tests start from.
 */
#include "core/kernel/domain/theme/theme.h"

#include <gtest/gtest.h>

#include <string>

namespace quorl::core::kernel::domain::theme {
namespace {

TEST(ThemeNameTest, SplitNameAcceptsOnlyPlainOwnAndPresetTitles) {
  struct Case {
    std::string name;
    bool ok;
  };
  // The explicit length 8 keeps the NUL byte in its entry; built from the bare literal, the string
  // would stop at "mine:a".
  const Case cases[] = {
      {"preset:quorl", true},
      {"mine:Dusk at sea", true},
      {"mine:ab:c", true},  // ":" only refused as the second byte
      {"mine:", false},
      {"mine:a/b", false},
      {"mine:a\\b", false},
      {"mine:..", false},
      {"mine:.", false},
      {"mine:c:evil", false},
      {"Mine:x", false},
      {std::string("mine:a\0b", 8), false},
      {"plugin:a.b/t", false},
      {"quorl", false},
      {"", false},
  };
  for (const auto& c : cases) {
    auto parts = SplitName(c.name);
    EXPECT_EQ(parts.has_value(), c.ok) << c.name;
    if (!parts) {
      EXPECT_TRUE(base::Is(parts.error(), ErrNoSuchTheme())) << c.name;
      EXPECT_EQ(parts.error().Message(), c.name + ": no such theme");
    }
  }
  // Only the first colon separates, so the title keeps its own.
  auto parts = SplitName("mine:ab:c");
  ASSERT_TRUE(parts);
  EXPECT_EQ(*parts, (NameParts{"mine", "ab:c"}));
}

TEST(ThemeNameTest, SplitPluginNameNeedsBothSides) {
  // The plugin part ends at the first slash, so "t/u" stays whole, and the "plugin:" prefix may be
  // absent.
  EXPECT_EQ(SplitPluginName("plugin:a.b/t"), (PluginThemeRef{"a.b", "t"}));
  EXPECT_EQ(SplitPluginName("plugin:a.b/t/u"), (PluginThemeRef{"a.b", "t/u"}));
  EXPECT_EQ(SplitPluginName("a.b/t"), (PluginThemeRef{"a.b", "t"}));
  for (const char* bad : {"plugin:a.b", "plugin:/t", "plugin:a.b/", "plugin:", ""}) {
    EXPECT_FALSE(SplitPluginName(bad)) << bad;
  }
}

TEST(ThemeNameTest, DeclaresColorScheme) {
  struct Case {
    std::string text;
    bool pinned;
  };
  // A match needs the lower-case word, then optional whitespace and a colon, outside comments. An
  // unclosed comment hides everything after it.
  const Case cases[] = {
      {":root { color-scheme: dark; }", true},
      {"/* color-scheme: dark */ :root { --x: 1; }", false},
      {":root { color-scheme \t\r\n : light; }", true},
      {".color-scheme { color: red; }", false},
      {":root { --my-color-scheme: dark; }", true},
      {"/* open comment color-scheme: dark;", false},
      {"a {} /* x */ b { color-scheme: dark }", true},
      {"color-scheme", false},
      {"Color-Scheme: dark", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(DeclaresColorScheme(c.text), c.pinned) << c.text;
}

TEST(ThemeNameTest, ListedRecordsAndModeNames) {
  EXPECT_EQ(FromPlugin({"a.b", "t", "Tea", "dark"}),
            (Theme{"plugin:a.b/t", "Tea", Origin::kPlugin, true, "a.b", "dark"}));
  EXPECT_FALSE(FromPlugin({"a.b", "t", "Tea", ""}).IsPinned);
  EXPECT_EQ(FromOwn({"Dusk", "x", true}).Name, "mine:Dusk");
  EXPECT_EQ(GetName(ColorScheme::kLight), "light");
  EXPECT_EQ(GetName(ColorScheme::kDark), "dark");
  // A value outside the named modes falls back to "system".
  EXPECT_EQ(GetName(static_cast<ColorScheme>(7)), "system");
  EXPECT_TRUE(IsMissingTheme(base::Wrap(ErrNoThemesFolder(), "mine:x")));
  EXPECT_FALSE(IsMissingTheme(base::NewError("disk on fire")));
}

}  // namespace
}  // namespace quorl::core::kernel::domain::theme
