/*
 * Resolves theme names to stylesheets, works out which appearance applies, and watches for theme
 * changes. Catalog does the lookup over three optional sources, and the other use cases go through
 * it, so they agree on which names exist. Scales is shared between GetThemes, which overlays the
 * launch scales, and WriteAppearance, which drops them once a write has succeeded. WatchThemes
 * runs one loop fed by own-theme batches and by a Ticker thread; the loop itself does all the
 * sending, so send is not called from two threads at once.
 */
#include "core/kernel/usecase/theme/theme.h"

#include <algorithm>
#include <memory>
#include <set>
#include <thread>
#include <utility>

#include "base/format.h"

namespace quorl::core::kernel::usecase::theme {
namespace {

namespace dt = domain::theme;

}  // namespace

std::vector<dt::Theme> Catalog::List() const {
  std::vector<dt::Theme> list;
  if (s_.Presets) {
    for (const auto& file : s_.Presets->ListPresets()) list.push_back(dt::FromPreset(file));
  }
  if (s_.Plugins) {
    for (const auto& theme : s_.Plugins->ListThemes()) list.push_back(dt::FromPlugin(theme));
  }
  if (s_.Own) {
    for (const auto& file : s_.Own->ListOwnThemes()) list.push_back(dt::FromOwn(file));
  }
  return list;
}

std::vector<std::string> Catalog::ListPluginThemeNames() const {
  std::vector<std::string> names;
  if (!s_.Plugins) return names;
  for (const auto& theme : s_.Plugins->ListThemes()) names.push_back(dt::PluginThemeName(theme.PluginID, theme.ID));
  return names;
}

base::Result<std::string> Catalog::Read(std::string_view name) const {
  // Plugin names are split by their own rule and handled before SplitName sees them. A malformed
  // plugin name and a missing plugin source give the same error.
  if (name.starts_with(dt::kPluginPrefix)) {
    auto ref = dt::SplitPluginName(name);
    if (!ref || !s_.Plugins) return base::Fail(base::Errorf("%s: %w", name, dt::ErrNoSuchTheme()));
    auto text = s_.Plugins->ReadTheme(ref->PluginID, ref->ThemeID);
    if (!text) return base::Fail(base::Errorf("%s: %w", name, text.error()));
    return text;
  }
  QUORL_ASSIGN_OR_RETURN(auto parts, dt::SplitName(name));
  if (parts.Kind == dt::kPresetKind) {
    auto text = s_.Presets ? s_.Presets->ReadPreset(parts.Title) : base::Result<std::string>(base::Fail(dt::ErrNoSuchTheme()));
    // Whatever the preset source answered is replaced by ErrNoSuchTheme, so a file error from it
    // still counts as a missing theme. Errors from own and plugin themes keep their cause.
    if (!text) return base::Fail(base::Errorf("%s: %w", name, dt::ErrNoSuchTheme()));
    return text;
  }
  auto text = s_.Own ? s_.Own->ReadOwnTheme(parts.Title) : base::Result<std::string>(base::Fail(dt::ErrNoThemesFolder()));
  if (!text) return base::Fail(base::Errorf("%s: %w", name, text.error()));
  return text;
}

// An empty name means nothing was chosen, so the default applies without a Missing entry. A name
// that fails to read, such as "mine:Gone", gives the default plus that name as Missing, which
// GetThemes turns into a warning.
Catalog::AppliedTheme Catalog::GetApplied(std::string_view name) const {
  if (name.empty()) return {std::string(dt::kDefaultTheme), ""};
  if (!Read(name)) return {std::string(dt::kDefaultTheme), std::string(name)};
  return {std::string(name), ""};
}

void Scales::Apply(Appearance& appearance) const {
  // The lock lets a listing and a write run on different threads. A scale of 0 leaves the stored
  // value alone.
  std::lock_guard lock(mu_);
  if (ui_ > 0) appearance.InterfaceScale = ui_;
  if (text_ > 0) appearance.TextScale = text_;
}

void Scales::Clear(const Appearance& written) {
  std::lock_guard lock(mu_);
  // Each scale is dropped separately: writing an interface scale of 1.2 with a text scale of 0
  // ends the launch interface scale and keeps the text one.
  if (written.InterfaceScale > 0) ui_ = 0;
  if (written.TextScale > 0) text_ = 0;
}

Themes GetThemes::Execute() const {
  // These values stand wherever the settings give nothing: an unreadable file, an empty theme
  // name, or a scale of 0 or less.
  Appearance appearance{std::string(dt::kDefaultTheme), dt::ColorScheme::kSystem, 1, 1};
  bool warned = false;
  auto warn = [this](const std::string& text) {
    if (o_.warnings) o_.warnings->WarnTheme(text);
  };
  auto read = o_.reader ? o_.reader->ReadAppearance() : base::Result<Appearance>(Appearance{});
  if (!read) {
    warn(base::Sprintf("Settings not read, applied %s: %s", dt::kDefaultTheme, read.error().Message()));
    warned = true;
  } else {
    // The overlay goes onto the appearance just read, before the checks below, so a launch scale
    // wins over a stored one and a scale given by neither stays at 1.
    if (o_.scales) o_.scales->Apply(*read);
    if (!read->ThemeName.empty()) appearance.ThemeName = read->ThemeName;
    appearance.Mode = read->Mode;
    if (read->InterfaceScale > 0) appearance.InterfaceScale = read->InterfaceScale;
    if (read->TextScale > 0) appearance.TextScale = read->TextScale;
  }
  // Only Applied falls back to the default; appearance.ThemeName keeps the name that was asked
  // for, so the stored choice stays visible to the page.
  const auto applied = o_.catalog->GetApplied(appearance.ThemeName);
  if (!applied.Missing.empty()) {
    warn(base::Sprintf("Theme not found: %s. Applied: %s", applied.Missing, applied.Applied));
  } else if (!warned) {
    // Clearing here would hide why the settings were not applied.
    warn("");
  }
  return Themes{.List = o_.catalog->List(),
                .Applied = applied.Applied,
                .Appearance = appearance,
                .InterfaceScaleBounds = o_.interface_bounds,
                .TextScaleBounds = o_.text_bounds};
}

base::Result<std::string> ReadTheme::Execute(std::string_view name) const {
  auto text = catalog_->Read(name);
  // Only errors that mean a missing theme become empty text; other failures are passed on.
  if (!text && dt::IsMissingTheme(text.error())) return std::string();
  return text;
}

base::Result<void> WriteAppearance::Execute(const Appearance& appearance) const {
  // The text is read only to prove that the theme exists. The order matters: scales and warning
  // are cleared after a successful write, so a refused or failed one leaves both in force.
  QUORL_RETURN_IF_ERROR(o_.catalog->Read(appearance.ThemeName));
  QUORL_RETURN_IF_ERROR(o_.writer->WriteAppearance(appearance));
  if (o_.scales) o_.scales->Clear(appearance);
  if (o_.warnings) o_.warnings->WarnTheme("");
  return base::Ok();
}

// Only membership counts, so a changed order yields nothing. The sets serve lookup, while the
// loops run over the lists to keep their order.
std::vector<std::string> ListDifference(const std::vector<std::string>& before,
                                        const std::vector<std::string>& after) {
  const std::set<std::string> old_names(before.begin(), before.end());
  const std::set<std::string> new_names(after.begin(), after.end());
  std::vector<std::string> changed;
  for (const auto& name : before) {
    if (!new_names.contains(name)) changed.push_back(name);
  }
  for (const auto& name : after) {
    if (!old_names.contains(name)) changed.push_back(name);
  }
  return changed;
}

namespace {

// The poll's ticks, which also interrupt a wait for own-theme titles.
class Ticker {
 public:
  Ticker(base::Clock* clock, const base::Context& run) : run_(run) {
    thread_ = std::thread([this, clock] {
      // Sleep ends the loop once run_ has ended. Ticks nobody has taken merge into one flag, so a
      // slow send leads to one poll afterwards, not several.
      while (clock->Sleep(run_, kPluginPoll)) {
        std::lock_guard lock(mu_);
        ticked_ = true;
        if (interrupt_) interrupt_();
      }
    });
  }
  ~Ticker() { thread_.join(); }  // run_ has ended by then

  // A context that ends at the next tick (or with run); none when a tick is
  // already waiting.
  std::optional<base::Context> WaitContext() {
    // Checking the flag and storing the cancel function under one lock keeps a tick from falling
    // between them, where it would interrupt nothing and wait for the next title or tick.
    std::lock_guard lock(mu_);
    if (ticked_) return std::nullopt;
    auto [ctx, cancel] = base::WithCancel(run_);
    interrupt_ = cancel;
    return ctx;
  }
  // Takes a waiting tick.
  bool TakeTick() {
    std::lock_guard lock(mu_);
    // Dropped because the wait it belonged to is over.
    interrupt_ = nullptr;
    return std::exchange(ticked_, false);
  }

 private:
  base::Context run_;
  std::mutex mu_;
  bool ticked_ = false;
  base::CancelFunc interrupt_;
  std::thread thread_;
};

}  // namespace

base::Result<void> WatchThemes::Execute(const base::Context& ctx, const Send& send) const {
  // A context of its own lets Execute stop the watch and the ticker when it ends for another
  // reason than ctx, such as a failed send.
  auto [run, cancel] = base::WithCancel(ctx);
  std::shared_ptr<port::theme::TitleBatches> batches;
  {
    base::Result<std::shared_ptr<port::theme::TitleBatches>> watch =
        o_.own ? o_.own->WatchOwnThemes(run, o_.hold)
               : base::Result<std::shared_ptr<port::theme::TitleBatches>>(base::Fail(dt::ErrNoThemesFolder()));
    if (watch) {
      batches = *watch;
    } else if (!base::Is(watch.error(), dt::ErrNoThemesFolder()) || !o_.catalog->HasPlugins()) {
      // Only a missing themes folder is tolerated, and only when plugin themes remain to be
      // polled. Both errors are wrapped, so callers can test for either.
      cancel();
      return base::Fail(base::Errorf("%w: %w", dt::ErrThemesNotWatchable(), watch.error()));
    }
  }
  // Declared outside the ticker's block so that the clock outlives the thread sleeping on it.
  std::unique_ptr<base::RealClock> own_clock;
  base::Clock* clock = o_.clock;
  if (!clock) {
    own_clock = std::make_unique<base::RealClock>();
    clock = own_clock.get();
  }

  base::Result<void> result = base::Ok();
  {
    Ticker ticker(clock, run);
    // Plugin themes present at the start are the baseline and are not sent.
    std::vector<std::string> baseline = o_.catalog->ListPluginThemeNames();
    while (!run.Done()) {
      if (auto wait = ticker.WaitContext()) {
        if (batches) {
          // An empty outer value means the wait was cut short by a tick or the end of run; an
          // empty inner one means that the batches were closed.
          auto titles = batches->Next(*wait);
          if (titles) {
            if (!*titles) break;  // the watch ended
            std::vector<std::string> names;
            for (const auto& title : **titles) names.push_back(std::string(dt::kMineKind) + ":" + title);
            if (result = send(names); !result) break;
            // A tick that arrived meanwhile stays set, so the next WaitContext returns none and
            // the poll follows at once.
            continue;
          }
        } else {
          wait->Wait();
        }
      }
      if (run.Done() || !ticker.TakeTick()) continue;
      auto names = o_.catalog->ListPluginThemeNames();
      auto changed = ListDifference(baseline, names);
      baseline = std::move(names);
      if (!changed.empty()) {
        if (result = send(changed); !result) break;
      }
    }
    // Must come before the block closes: the ticker's destructor joins a thread that ends only
    // with run.
    cancel();
  }
  // The watch stops its hub follower before it closes the batches.
  if (batches) {
    // Uses the background context because run has ended; leftover titles are dropped until the
    // batches report their close.
    while (auto rest = batches->Next(base::Context::Background())) {
      if (!*rest) break;
    }
  }
  return result;
}

}  // namespace quorl::core::kernel::usecase::theme
