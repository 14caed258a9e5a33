// Where themes are read from: the presets built into the program, the
// user's own ".css" files directly in the themes folder (read beneath the
// folder, so a link that leads out of it is not a theme), and the themes of
// enabled plugins, whose stylesheets stay inside their plugin folders.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/result.h"
#include "base/threads.h"
#include "core/kernel/internal/adapterlib/watchhub/watchhub.h"
#include "core/kernel/port/theme/theme.h"
#include "plugin/catalog/manifest/manifest.h"

namespace quorl::core::kernel::internal::adapter::themefiles {

using domain::theme::File;

// The hold of the own-theme watch when none is given.
inline constexpr std::chrono::milliseconds kDefaultHold{50};
// Room for hub events between two reads of the watch.
inline constexpr size_t kWatchRoom = 256;

struct FilesOptions {
  adapterlib::watchhub::Hub* hub = nullptr;  // null: own themes cannot be watched
  base::Clock* clock = nullptr;              // the watch's hold; null: the machine's clock
};

class Files final : public port::theme::PresetThemes, public port::theme::OwnThemes, public port::theme::OwnThemeWatch {
 public:
  // Files without a themes folder: no own themes.
  explicit Files(FilesOptions options = {});
  Files(std::string dir, FilesOptions options);

  // "themes" in "quorl" in the user's configuration folder; fails (beside
  // Files without a folder) only when that folder is unknown.
  struct Opened;
  static Opened Open(FilesOptions options);
  // Makes the folder and its parents (0755), then resolves links in its
  // path (kept as given when that fails). A folder that cannot be made is
  // the error beside usable Files.
  static Opened OpenAt(const std::string& folder, FilesOptions options);

  const std::string& Dir() const { return dir_; }

  std::vector<File> ListPresets() const override;
  base::Result<std::string> ReadPreset(std::string_view title) const override;
  std::vector<File> ListOwnThemes() const override;
  base::Result<std::string> ReadOwnTheme(std::string_view title) const override;
  base::Result<std::shared_ptr<port::theme::TitleBatches>> WatchOwnThemes(const base::Context& ctx,
                                                                         std::chrono::nanoseconds hold) override;

 private:
  std::string dir_;
  FilesOptions options_;
  std::shared_ptr<base::Clock> own_clock_;
  // The watch tasks; last, so they end before the members they use go.
  // Held by pointer: Files move.
  std::unique_ptr<base::Threads> watches_;
};

struct Files::Opened {
  Files files;
  base::Error error;
};

// The title of a changed file directly in dir: its name less ".css" when
// that is plain; none otherwise.
std::optional<std::string> GetTitle(std::string_view dir, std::string_view path);

// What the plugin themes read of the plugin host.
class PluginHost {
 public:
  virtual ~PluginHost() = default;
  // Every discovered plugin's id, enabled or not, in byte order.
  virtual std::vector<std::string> ListPluginIDs() const = 0;
  // The plugin when it is known and enabled and the program is not in safe
  // mode; none otherwise.
  virtual std::optional<::quorl::plugin::catalog::manifest::Discovered> GetPlugin(std::string_view id) const = 0;
};

class PluginThemes final : public port::theme::PluginThemes {
 public:
  explicit PluginThemes(const PluginHost* host) : host_(host) {}

  std::vector<domain::theme::PluginTheme> ListThemes() const override;
  base::Result<std::string> ReadTheme(std::string_view plugin_id, std::string_view theme_id) const override;

 private:
  const PluginHost* host_;
};

}  // namespace quorl::core::kernel::internal::adapter::themefiles
