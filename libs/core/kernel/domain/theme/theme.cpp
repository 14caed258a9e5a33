/*
 * Holds the rules for theme names and turns stylesheets and plugin declarations into entries of
 * one list. The splitting functions take apart the names that the From functions build, so both
 * sides must keep to the same separators. Nothing here reads a file or keeps state; each result
 * depends on the arguments alone.
 */
#include "core/kernel/domain/theme/theme.h"

#include "base/format.h"

namespace quorl::core::kernel::domain::theme {

QUORL_DEFINE_ERROR(ErrNoSuchTheme, kNotFound, "no such theme")

QUORL_DEFINE_ERROR(ErrNoThemesFolder, kFailedPrecondition, "there is no themes folder")

QUORL_DEFINE_ERROR(ErrThemesNotWatchable, kUnavailable, "the themes cannot be watched")

bool IsMissingTheme(const base::Error& err) {
  return base::Is(err, ErrNoSuchTheme()) || base::Is(err, ErrNoThemesFolder());
}

bool IsPlainTitle(std::string_view title) {
  if (title.empty() || title == "." || title == "..") return false;
  // The explicit length of 3 keeps the NUL in the set; without it the view would stop before that
  // character.
  if (title.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) return false;
  return !(title.size() >= 2 && title[1] == ':');
}

base::Result<NameParts> SplitName(std::string_view name) {
  const size_t colon = name.find(':');
  if (colon != std::string_view::npos) {
    const std::string_view kind = name.substr(0, colon);
    const std::string_view title = name.substr(colon + 1);
    // Only the first colon separates, so a title may hold others: "mine:ab:c" gives "ab:c", while
    // "mine:C:x" fails the plain title check.
    if ((kind == kMineKind || kind == kPresetKind) && IsPlainTitle(title)) {
      return NameParts{std::string(kind), std::string(title)};
    }
  }
  // Wrapping with %w keeps the cause in the chain, so IsMissingTheme still recognises the failure.
  return base::Fail(base::Errorf("%s: %w", name, ErrNoSuchTheme()));
}

std::optional<PluginThemeRef> SplitPluginName(std::string_view name) {
  if (name.starts_with(kPluginPrefix)) name.remove_prefix(kPluginPrefix.size());
  const size_t slash = name.find('/');
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == name.size()) return std::nullopt;
  return PluginThemeRef{std::string(name.substr(0, slash)), std::string(name.substr(slash + 1))};
}

// The plugin id must hold no "/" if SplitPluginName is to give both ids back: "a/b" with "c" would
// come apart as "a" and "b/c".
std::string PluginThemeName(std::string_view plugin_id, std::string_view theme_id) {
  std::string name(kPluginPrefix);
  name.append(plugin_id).append("/").append(theme_id);
  return name;
}

bool DeclaresColorScheme(std::string_view text) {
  std::string stripped;
  stripped.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const size_t open = text.find("/*", i);
    if (open == std::string_view::npos) {
      stripped.append(text.substr(i));
      break;
    }
    // The text on both sides of a comment is joined, so a comment between the word and its colon
    // does not hide the declaration. A comment that is never closed drops the rest.
    stripped.append(text.substr(i, open - i));
    const size_t close = text.find("*/", open + 2);
    if (close == std::string_view::npos) break;
    i = close + 2;
  }
  static constexpr std::string_view kWord = "color-scheme";
  for (size_t at = stripped.find(kWord); at != std::string::npos; at = stripped.find(kWord, at + 1)) {
    size_t next = at + kWord.size();
    while (next < stripped.size() &&
           (stripped[next] == ' ' || stripped[next] == '\t' || stripped[next] == '\r' || stripped[next] == '\n')) {
      ++next;
    }
    if (next < stripped.size() && stripped[next] == ':') return true;
  }
  return false;
}

std::string_view OriginName(Origin origin) {
  switch (origin) {
    case Origin::kPreset:
      return "preset";
    case Origin::kMine:
      return "mine";
    case Origin::kPlugin:
      return "plugin";
  }
  return "";
}

Theme FromPreset(const File& file) {
  Theme theme;
  theme.Name = std::string(kPresetKind) + ":" + file.Title;
  theme.Title = file.Title;
  theme.Origin = Origin::kPreset;
  theme.IsPinned = file.IsPinned;
  return theme;
}

Theme FromOwn(const File& file) {
  // Title and pinning come from the preset conversion; only the name and the origin differ for an
  // own file.
  Theme theme = FromPreset(file);
  theme.Name = std::string(kMineKind) + ":" + file.Title;
  theme.Origin = Origin::kMine;
  return theme;
}

Theme FromPlugin(const PluginTheme& theme) {
  // The plugin's display name becomes the title, while the identifying name is built from the two
  // ids. A declared appearance is what makes the theme pinned.
  return Theme{.Name = PluginThemeName(theme.PluginID, theme.ID),
               .Title = theme.Name,
               .Origin = Origin::kPlugin,
               .IsPinned = !theme.Appearance.empty(),
               .PluginID = theme.PluginID,
               .Appearance = theme.Appearance};
}

std::string_view GetName(ColorScheme mode) {
  switch (mode) {
    case ColorScheme::kLight:
      return "light";
    case ColorScheme::kDark:
      return "dark";
    default:
      return "system";
  }
}

}  // namespace quorl::core::kernel::domain::theme
