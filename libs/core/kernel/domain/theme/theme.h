// Themes: the names that identify them, the records the page lists, the
// appearance the user chose, and the pure rules over them.
//
// Every theme has one name, a kind, ":" and a reference: "preset:<title>"
// for a stylesheet built into the program, "mine:<title>" for a ".css" file
// directly in the themes folder, "plugin:<plugin id>/<theme id>" for a theme
// that an enabled plugin declares.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "core/kernel/domain/settings/setting.h"

namespace quorl::core::kernel::domain::theme {

// The theme applied when none is chosen or the chosen one cannot be read.
inline constexpr std::string_view kDefaultTheme = "preset:quorl";
inline constexpr std::string_view kPresetKind = "preset";
inline constexpr std::string_view kMineKind = "mine";
inline constexpr std::string_view kPluginPrefix = "plugin:";

// The largest stylesheet read from the themes folder, in bytes.
inline constexpr size_t kMaxThemeBytes = 262144;

// "no such theme"
const base::Error& ErrNoSuchTheme();
// "there is no themes folder"
const base::Error& ErrNoThemesFolder();
// "the themes cannot be watched"
const base::Error& ErrThemesNotWatchable();

// Whether err is or wraps ErrNoSuchTheme or ErrNoThemesFolder.
bool IsMissingTheme(const base::Error& err);

// A title that may name a file of its own: not empty, not "." or "..", no
// "/", "\" or NUL, and no ":" as its second byte (a drive on Windows).
bool IsPlainTitle(std::string_view title);

struct NameParts {
  std::string Kind;   // "mine" or "preset"
  std::string Title;  // plain

  friend bool operator==(const NameParts&, const NameParts&) = default;
};
// Cuts an own or preset theme's name at its first ":"; any other kind, or a
// title that is not plain, fails with "<name>: no such theme".
base::Result<NameParts> SplitName(std::string_view name);

struct PluginThemeRef {
  std::string PluginID;
  std::string ThemeID;  // may hold further "/"

  friend bool operator==(const PluginThemeRef&, const PluginThemeRef&) = default;
};
// Drops a leading "plugin:" and cuts at the first "/"; none unless both
// sides are non-empty.
std::optional<PluginThemeRef> SplitPluginName(std::string_view name);
std::string PluginThemeName(std::string_view plugin_id, std::string_view theme_id);

// Whether the stylesheet sets its own "color-scheme" (outside comments),
// so that the mode setting has nothing to choose.
bool DeclaresColorScheme(std::string_view text);

enum class Origin { kPreset, kMine, kPlugin };
// "preset", "mine", "plugin".
std::string_view OriginName(Origin origin);

// A preset or own stylesheet as listed.
struct File {
  std::string Title;
  std::string Text;
  bool IsPinned = false;

  friend bool operator==(const File&, const File&) = default;
};

// One theme a plugin declares.
struct PluginTheme {
  std::string PluginID;
  std::string ID;
  std::string Name;
  std::string Appearance;  // "light", "dark" or empty

  friend bool operator==(const PluginTheme&, const PluginTheme&) = default;
};

// One entry of the page's theme list.
struct Theme {
  std::string Name;
  std::string Title;
  theme::Origin Origin = Origin::kPreset;
  bool IsPinned = false;
  std::string PluginID;
  std::string Appearance;

  friend bool operator==(const Theme&, const Theme&) = default;
};

Theme FromPreset(const File& file);
Theme FromOwn(const File& file);
Theme FromPlugin(const PluginTheme& theme);

// How the page reads colours. Stored values outside these read as system.
enum class ColorScheme : int { kSystem = 0, kLight = 1, kDark = 2 };
// "light", "dark", else "system".
std::string_view GetName(ColorScheme mode);

// The look the user chose. A scale of 0 or less is not given.
struct Appearance {
  std::string ThemeName;
  ColorScheme Mode = ColorScheme::kSystem;
  double InterfaceScale = 0;
  double TextScale = 0;

  friend bool operator==(const Appearance&, const Appearance&) = default;
};

using Bounds = settings::Bounds;

// What the page receives.
struct Themes {
  std::vector<Theme> List;
  std::string Applied;
  theme::Appearance Appearance;
  Bounds InterfaceScaleBounds;
  Bounds TextScaleBounds;

  friend bool operator==(const Themes&, const Themes&) = default;
};

}  // namespace quorl::core::kernel::domain::theme
