// The theme use cases: listing the themes for the page with the one that
// applies, reading one theme, writing the appearance, and following which
// themes appeared, changed or vanished.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/result.h"
#include "core/kernel/domain/theme/theme.h"
#include "core/kernel/port/theme/page_themes.h"
#include "core/kernel/port/theme/theme.h"

namespace quorl::core::kernel::usecase::theme {

using domain::theme::Appearance;
using domain::theme::Bounds;
using domain::theme::Themes;

// The three sources. Plugins may be null: then no plugin theme exists.
struct Sources {
  const port::theme::PresetThemes* Presets = nullptr;
  const port::theme::OwnThemes* Own = nullptr;
  const port::theme::PluginThemes* Plugins = nullptr;
};

// The listing and reading rules shared by the use cases.
class Catalog {
 public:
  explicit Catalog(Sources sources) : s_(sources) {}

  // Presets, then plugin themes, then own themes; never fails.
  std::vector<domain::theme::Theme> List() const;
  // The names of the plugin themes alone, in listing order.
  std::vector<std::string> ListPluginThemeNames() const;
  // The stylesheet of the named theme; errors read "<name>: <cause>".
  base::Result<std::string> Read(std::string_view name) const;
  bool HasPlugins() const { return s_.Plugins != nullptr; }

  struct AppliedTheme {
    std::string Applied;
    std::string Missing;  // the asked name when it could not be read
  };
  AppliedTheme GetApplied(std::string_view name) const;

 private:
  Sources s_;
};

// The interface and text scales given for this launch (0: not given). They
// win over the stored appearance until a written appearance gives them.
class Scales {
 public:
  Scales(double ui_scale = 0, double text_scale = 0) : ui_(ui_scale), text_(text_scale) {}
  // Puts the launch scales into the appearance.
  void Apply(Appearance& appearance) const;
  // Drops each launch scale that the written appearance gives.
  void Clear(const Appearance& written);

 private:
  mutable std::mutex mu_;
  double ui_;
  double text_;
};

// The theme list for the page with the applied theme; never fails.
class GetThemes final : public port::theme::ThemeList {
 public:
  struct Options {
    const Catalog* catalog = nullptr;
    port::theme::AppearanceReader* reader = nullptr;
    port::theme::ThemeWarnings* warnings = nullptr;
    Scales* scales = nullptr;
    Bounds interface_bounds;
    Bounds text_bounds;
  };
  explicit GetThemes(Options options) : o_(options) {}
  Themes Execute() const override;

 private:
  Options o_;
};

// One theme's text for the page: a missing theme reads as the empty text.
class ReadTheme final : public port::theme::ThemeSheets {
 public:
  explicit ReadTheme(const Catalog* catalog) : catalog_(catalog) {}
  base::Result<std::string> Execute(std::string_view name) const override;

 private:
  const Catalog* catalog_;
};

// Writes the appearance when its theme can be read.
class WriteAppearance final : public port::theme::AppearanceChange {
 public:
  struct Options {
    const Catalog* catalog = nullptr;
    port::theme::AppearanceWriter* writer = nullptr;
    port::theme::ThemeWarnings* warnings = nullptr;
    Scales* scales = nullptr;
  };
  explicit WriteAppearance(Options options) : o_(options) {}
  base::Result<void> Execute(const Appearance& appearance) const override;

 private:
  Options o_;
};

// The names of the old list that the new one lacks, then those of the new
// list that the old one lacks, each in its list's order.
std::vector<std::string> ListDifference(const std::vector<std::string>& before,
                                        const std::vector<std::string>& after);

// Follows the own stylesheets and polls the plugin themes once a second,
// sending the names of themes that appeared, changed or vanished.
class WatchThemes final : public port::theme::ThemeChanges {
 public:
  struct Options {
    const Catalog* catalog = nullptr;
    port::theme::OwnThemeWatch* own = nullptr;  // null: no own themes to follow
    std::chrono::nanoseconds hold{0};           // 0: the watch's own default
    base::Clock* clock = nullptr;               // the poll; null: the machine's clock
  };
  explicit WatchThemes(Options options) : o_(options) {}

  // Runs until ctx ends (no error), the own-theme watch ends (no error) or
  // send fails (its error). Fails at once with ErrThemesNotWatchable when
  // neither own themes nor plugin themes can be followed.
  base::Result<void> Execute(const base::Context& ctx, const Send& send) const override;

 private:
  Options o_;
};

inline constexpr std::chrono::seconds kPluginPoll{1};

}  // namespace quorl::core::kernel::usecase::theme
