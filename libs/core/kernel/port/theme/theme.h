// What the theme use cases ask of the world: the three sources of themes,
// the stored appearance, the theme warning and the watch of own themes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "core/kernel/domain/theme/theme.h"

namespace quorl::core::kernel::port::theme {

using domain::theme::Appearance;
using domain::theme::File;
using domain::theme::PluginTheme;

class PresetThemes {
 public:
  virtual ~PresetThemes() = default;
  virtual std::vector<File> ListPresets() const = 0;
  virtual base::Result<std::string> ReadPreset(std::string_view title) const = 0;
};

class OwnThemes {
 public:
  virtual ~OwnThemes() = default;
  // Unreadable folders, entries and files are left out.
  virtual std::vector<File> ListOwnThemes() const = 0;
  // ErrNoThemesFolder without a folder, ErrNoSuchTheme for a missing file.
  virtual base::Result<std::string> ReadOwnTheme(std::string_view title) const = 0;
};

class PluginThemes {
 public:
  virtual ~PluginThemes() = default;
  virtual std::vector<PluginTheme> ListThemes() const = 0;
  // ErrNoSuchTheme for an unknown plugin or theme, or a missing file.
  virtual base::Result<std::string> ReadTheme(std::string_view plugin_id, std::string_view theme_id) const = 0;
};

class AppearanceReader {
 public:
  virtual ~AppearanceReader() = default;
  virtual base::Result<Appearance> ReadAppearance() = 0;
};

class AppearanceWriter {
 public:
  virtual ~AppearanceWriter() = default;
  virtual base::Result<void> WriteAppearance(const Appearance& appearance) = 0;
};

class ThemeWarnings {
 public:
  virtual ~ThemeWarnings() = default;
  // An empty text clears the warning.
  virtual void WarnTheme(std::string_view text) = 0;
};

// Lists of changed own-theme titles. The watch adds titles to one pending
// batch (each at most once); the reader takes the whole batch, so titles
// that change while the reader is busy wait, joined, for its next call.
class TitleBatches {
 public:
  // Adds the titles to the batch and wakes the reader.
  void Add(const std::vector<std::string>& titles);
  // No more titles will come; the reader gets what is pending, then none.
  void Close();

  // The pending batch, waiting while it is empty; none once closed and
  // empty. Fails with ctx.Err() when ctx ends first.
  base::Result<std::optional<std::vector<std::string>>> Next(const base::Context& ctx);

 private:
  // Shared so that a context's wake-up running late finds it alive.
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::string> batch;
    bool closed = false;
  };
  std::shared_ptr<State> s_ = std::make_shared<State>();
};

class OwnThemeWatch {
 public:
  virtual ~OwnThemeWatch() = default;
  // Follows the themes folder until ctx ends; titles are held back until
  // hold has passed since the first of a burst (hold <= 0: 50 ms). The
  // batches close when the watch ends. ErrNoThemesFolder without a folder.
  virtual base::Result<std::shared_ptr<TitleBatches>> WatchOwnThemes(const base::Context& ctx,
                                                                     std::chrono::nanoseconds hold) = 0;
};

}  // namespace quorl::core::kernel::port::theme
