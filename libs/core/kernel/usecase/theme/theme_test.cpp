/*
 * Tests the theme use cases against in-memory sources. ThemeTest wires one Catalog to fake preset,
 * own and plugin sources and uses one FakeStore as settings reader, settings writer and warning
 * sink, so a test can see what a use case stored and warned. The watch tests run WatchThemes on a
 * Runner thread, with FakeWatch supplying title batches and a fake clock driving the poll. They
 * wait with Eventually for a known state before each step, as the work happens on other threads.
 */
#include "core/kernel/usecase/theme/theme.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "base/testing/eventually.h"
#include "base/testing/fake_clock.h"

namespace quorl::core::kernel::usecase::theme {
namespace {

namespace dt = domain::theme;
using base::testing::Eventually;
using dt::ColorScheme;

const base::Context kCtx = base::Context::Background();

class FakePresets final : public port::theme::PresetThemes {
 public:
  std::vector<dt::File> ListPresets() const override { return {{"quorl", "/* q */", false}}; }
  base::Result<std::string> ReadPreset(std::string_view title) const override {
    if (title == "quorl") return std::string("/* q */");
    // Deliberately a plain error and not ErrNoSuchTheme, so the "preset:other" case shows that
    // Catalog replaces the cause.
    return base::Fail(base::NewError("open presets/x.css: file does not exist"));
  }
};

class FakeOwn final : public port::theme::OwnThemes {
 public:
  std::vector<dt::File> ListOwnThemes() const override {
    std::vector<dt::File> files;
    for (const auto& [title, text] : texts) files.push_back({title, text, dt::DeclaresColorScheme(text)});
    return files;
  }
  base::Result<std::string> ReadOwnTheme(std::string_view title) const override {
    // Counts attempts, even failing ones, so a test can tell whether a name reached this source at
    // all. The counter is mutable because reading is const.
    ++reads;
    if (no_folder) return base::Fail(dt::ErrNoThemesFolder());
    auto found = texts.find(std::string(title));
    if (found == texts.end()) return base::Fail(dt::ErrNoSuchTheme());
    return found->second;
  }
  std::map<std::string, std::string> texts;
  bool no_folder = false;
  mutable int reads = 0;
};

class FakePlugins final : public port::theme::PluginThemes {
 public:
  std::vector<dt::PluginTheme> ListThemes() const override {
    // The watch thread lists themes while the test thread replaces them through Set, so both take
    // the lock.
    std::lock_guard lock(mu);
    return themes;
  }
  base::Result<std::string> ReadTheme(std::string_view plugin_id, std::string_view theme_id) const override {
    std::lock_guard lock(mu);
    asked.push_back(std::string(plugin_id) + "|" + std::string(theme_id));
    for (const auto& t : themes) {
      // A theme named "missing file" is listed but cannot be read, which gives tests a theme that
      // exists by name only.
      if (t.PluginID == plugin_id && t.ID == theme_id && t.Name != "missing file") return std::string("a{}");
    }
    return base::Fail(dt::ErrNoSuchTheme());
  }
  void Set(std::vector<dt::PluginTheme> list) {
    std::lock_guard lock(mu);
    themes = std::move(list);
  }
  mutable std::mutex mu;
  std::vector<dt::PluginTheme> themes;
  mutable std::vector<std::string> asked;
};

class FakeStore final : public port::theme::AppearanceReader,
                        public port::theme::AppearanceWriter,
                        public port::theme::ThemeWarnings {
 public:
  base::Result<Appearance> ReadAppearance() override {
    if (read_error) return base::Fail(read_error);
    return stored;
  }
  base::Result<void> WriteAppearance(const Appearance& appearance) override {
    // Counted before the error check, so a failed write is visible as an attempt while stored
    // keeps its old value.
    ++writes;
    if (write_error) return base::Fail(write_error);
    stored = appearance;
    return base::Ok();
  }
  void WarnTheme(std::string_view text) override { warnings.emplace_back(text); }

  Appearance stored;
  base::Error read_error;
  base::Error write_error;
  int writes = 0;
  std::vector<std::string> warnings;
};

class ThemeTest : public ::testing::Test {
 protected:
  // The catalog keeps pointers to the three fakes, so they are declared before it and outlive it.
  // Tests can change them afterwards and the catalog sees the change.
  ThemeTest() : catalog(Sources{&presets, &own, &plugins}) {
    own.texts = {{"Dusk", ":root { color-scheme: dark; }"}, {"Plain", "a{}"}};
    plugins.Set({{"a.b", "t", "Tea", "dark"}, {"a.b", "u", "missing file", ""}});
  }
  GetThemes Lister(Scales* launch = nullptr) {
    // Without launch scales the fixture's own Scales is used; it holds 0 for both and so changes
    // nothing. The last two pairs are the interface and text bounds that the tests expect back.
    return GetThemes({&catalog, &store, &store, launch ? launch : &scales, {0.8, 2}, {0.8, 1.75}});
  }
  WriteAppearance Writer(Scales* launch = nullptr) {
    return WriteAppearance({&catalog, &store, &store, launch ? launch : &scales});
  }

  FakePresets presets;
  FakeOwn own;
  FakePlugins plugins;
  Catalog catalog;
  FakeStore store;
  Scales scales;
};

TEST_F(ThemeTest, CatalogReadsEachKindAndRefusesBadNamesBeforeAnySource) {
  struct Case {
    std::string name;
    std::string text;   // when read
    std::string error;  // else
  };
  // An entry with an empty error must be read; the others must fail with exactly that message. The
  // name with a NUL is built with its length, 8 characters, and its message with 23, since a plain
  // literal would be cut at the NUL.
  const Case cases[] = {
      {"preset:quorl", "/* q */", ""},
      {"preset:other", "", "preset:other: no such theme"},
      {"mine:Plain", "a{}", ""},
      {"mine:Gone", "", "mine:Gone: no such theme"},
      {"plugin:a.b/t", "a{}", ""},
      {"plugin:a.b/u", "", "plugin:a.b/u: no such theme"},
      {"plugin:a.b", "", "plugin:a.b: no such theme"},
      {"plugin:/t", "", "plugin:/t: no such theme"},
      {"plugin:a.b/", "", "plugin:a.b/: no such theme"},
      {"mine:", "", "mine:: no such theme"},
      {"mine:a/b", "", "mine:a/b: no such theme"},
      {"mine:a\\b", "", "mine:a\\b: no such theme"},
      {"mine:..", "", "mine:..: no such theme"},
      {"mine:c:x", "", "mine:c:x: no such theme"},
      {"Mine:Plain", "", "Mine:Plain: no such theme"},
      {std::string("mine:a\0b", 8), "", std::string("mine:a\0b: no such theme", 23)},
      {"", "", ": no such theme"},
  };
  for (const auto& c : cases) {
    // Taken anew for each case, so the comparison below sees only the reads this name caused.
    const int before = own.reads;
    auto text = catalog.Read(c.name);
    if (c.error.empty()) {
      ASSERT_TRUE(text) << c.name << ": " << text.error().Message();
      EXPECT_EQ(*text, c.text);
      continue;
    }
    ASSERT_FALSE(text) << c.name;
    EXPECT_EQ(text.error().Message(), c.error);
    // The message alone would not prove the error's kind, on which ReadTheme relies to answer with
    // empty text.
    EXPECT_TRUE(dt::IsMissingTheme(text.error())) << c.name;
    // "mine:Gone" is the one failing name that is well formed for an own theme, so it has to be
    // looked up. The others must be refused by their form or belong to another source.
    if (c.name != "mine:Gone") {
      EXPECT_EQ(own.reads, before) << c.name << " reached the folder";
    }
  }
  // A theme id with a further "/" goes whole to the plugin source.
  (void)catalog.Read("plugin:a.b/t/x");
  // The split happens at the first slash: "a.b" is the plugin and "t/x" the theme ID.
  EXPECT_EQ(plugins.asked.back(), "a.b|t/x");
}

TEST_F(ThemeTest, ListingIsPresetsThenPluginsThenOwn) {
  std::vector<std::string> names;
  for (const auto& t : catalog.List()) names.push_back(t.Name);
  // Own themes come from a sorted map, so Dusk precedes Plain. The unreadable plugin theme is
  // listed too, since listing does not read the text.
  EXPECT_EQ(names, (std::vector<std::string>{"preset:quorl", "plugin:a.b/t", "plugin:a.b/u", "mine:Dusk",
                                             "mine:Plain"}));
  // Index 3 is "mine:Dusk", after one preset and two plugin themes; its stylesheet declares a
  // color scheme.
  EXPECT_TRUE(catalog.List()[3].IsPinned);
  EXPECT_EQ(catalog.ListPluginThemeNames(), (std::vector<std::string>{"plugin:a.b/t", "plugin:a.b/u"}));
  // With a null plugin source the name gets the same error as an unknown theme.
  EXPECT_EQ(Catalog(Sources{&presets, &own, nullptr}).Read("plugin:a.b/t").error().Message(),
            "plugin:a.b/t: no such theme");
}

TEST_F(ThemeTest, GetThemesResolvesTheAppliedThemeWithAFallbackAndAWarning) {
  struct Case {
    Appearance stored;
    base::Error read_error;
    std::string applied;
    std::string theme_name;
    std::string warning;
  };
  const base::Error unreadable = base::NewError("quorl.json: broken");
  // The cases are a readable theme, no chosen theme, a listed but unreadable theme, an unknown
  // plugin, and settings that cannot be read. Only the last three expect a warning text.
  const Case cases[] = {
      {{"mine:Dusk", ColorScheme::kDark, 0, 0}, {}, "mine:Dusk", "mine:Dusk", ""},
      {{"", ColorScheme::kLight, 0, 0}, {}, "preset:quorl", "preset:quorl", ""},
      {{"plugin:a.b/u", ColorScheme::kSystem, 0, 0},
       {},
       "preset:quorl",
       "plugin:a.b/u",
       "Theme not found: plugin:a.b/u. Applied: preset:quorl"},
      {{"plugin:z.z/gone", ColorScheme::kSystem, 0, 0},
       {},
       "preset:quorl",
       "plugin:z.z/gone",
       "Theme not found: plugin:z.z/gone. Applied: preset:quorl"},
      {{}, unreadable, "preset:quorl", "preset:quorl", "Settings not read, applied preset:quorl: quorl.json: broken"},
  };
  for (const auto& c : cases) {
    store.stored = c.stored;
    store.read_error = c.read_error;
    store.warnings.clear();
    const Themes themes = Lister().Execute();
    EXPECT_EQ(themes.Applied, c.applied) << c.stored.ThemeName;
    // The asked name is kept even where the default was applied, so the two fields differ in the
    // missing-theme cases.
    EXPECT_EQ(themes.Appearance.ThemeName, c.theme_name);
    // Holds for the successful cases as well: they must send an empty warning, which clears an
    // earlier one, and not stay silent.
    ASSERT_FALSE(store.warnings.empty());
    EXPECT_EQ(store.warnings.back(), c.warning) << c.stored.ThemeName;
    // One preset, two plugin themes and two own themes, whatever theme was applied.
    EXPECT_EQ(themes.List.size(), 5u);
    EXPECT_EQ(themes.InterfaceScaleBounds, (Bounds{0.8, 2}));
    EXPECT_EQ(themes.TextScaleBounds, (Bounds{0.8, 1.75}));
  }
  store.read_error = {};
  store.stored = {"preset:quorl", ColorScheme::kDark, 0, 1.2};
  const Themes themes = Lister().Execute();
  // The stored interface scale of 0 becomes 1, while the stored text scale of 1.2 is kept.
  EXPECT_EQ(themes.Appearance, (Appearance{"preset:quorl", ColorScheme::kDark, 1, 1.2}));
}

TEST_F(ThemeTest, LaunchScalesWinUntilAWrittenAppearanceGivesThem) {
  Scales launch(1.5, 1.1);
  store.stored = {"preset:quorl", ColorScheme::kSystem, 1.0, 1.0};
  EXPECT_EQ(Lister(&launch).Execute().Appearance.InterfaceScale, 1.5);
  // Gives only an interface scale. The write stores 1.2 and 0 and drops the launch value 1.5, but
  // leaves the launch text scale of 1.1 in place.
  ASSERT_TRUE(Writer(&launch).Execute({"preset:quorl", ColorScheme::kSystem, 1.2, 0}));
  const Themes themes = Lister(&launch).Execute();
  // The stored 1.2 now shows because no launch interface scale is left to cover it.
  EXPECT_EQ(themes.Appearance.InterfaceScale, 1.2);
  EXPECT_EQ(themes.Appearance.TextScale, 1.1);  // not written: the launch scale stays
  EXPECT_EQ(store.warnings.back(), "");
}

TEST_F(ThemeTest, WritingAnUnreadableThemeWritesNothingAndKeepsScalesAndWarning) {
  Scales launch(1.5, 0);
  // Seeded so that a cleared warning would show as a second entry in the list.
  store.warnings = {"Theme not found: mine:Gone. Applied: preset:quorl"};
  auto written = Writer(&launch).Execute({"mine:Gone", ColorScheme::kDark, 1.2, 0});
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().Message(), "mine:Gone: no such theme");
  // The theme is checked first, so the writer must not even have been called.
  EXPECT_EQ(store.writes, 0);
  EXPECT_EQ(store.warnings.size(), 1u);
  // A failed write keeps them too.
  store.write_error = base::NewError("disk full");
  // This time the theme can be read and the writer is reached once, but its failure must stop the
  // clearing that would follow.
  EXPECT_FALSE(Writer(&launch).Execute({"mine:Dusk", ColorScheme::kDark, 1.2, 0}));
  EXPECT_EQ(store.writes, 1);
  EXPECT_EQ(store.warnings.size(), 1u);
  store.write_error = {};
  store.stored = {"mine:Dusk", ColorScheme::kDark, 1.0, 0};
  // The launch value 1.5 still wins over the stored 1.0, which shows that neither failed attempt
  // dropped it.
  EXPECT_EQ(Lister(&launch).Execute().Appearance.InterfaceScale, 1.5);
}

TEST_F(ThemeTest, ReadThemeAnswersAMissingThemeWithNothing) {
  EXPECT_EQ(*ReadTheme(&catalog).Execute("mine:Gone"), "");
  own.no_folder = true;
  // "Plain" exists in the map, but the folder error comes first. It counts as a missing theme too,
  // so the answer is empty text and not a failure.
  EXPECT_EQ(*ReadTheme(&catalog).Execute("mine:Plain"), "");
  // Presets do not depend on the themes folder.
  EXPECT_EQ(*ReadTheme(&catalog).Execute("preset:quorl"), "/* q */");
}

TEST(ListDifferenceTest, NamesWhatEitherSideLacksInItsOrder) {
  // "a" and "c" only change places and are left out; "b" vanished and comes first, then the new
  // "d" and "e".
  EXPECT_EQ(ListDifference({"a", "b", "c"}, {"c", "d", "a", "e"}), (std::vector<std::string>{"b", "d", "e"}));
  EXPECT_TRUE(ListDifference({"a"}, {"a"}).empty());
  EXPECT_EQ(ListDifference({}, {"x", "y"}), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(ListDifference({"x", "y"}, {}), (std::vector<std::string>{"x", "y"}));
}

// An own-theme watch whose batches the test fills.
class FakeWatch final : public port::theme::OwnThemeWatch {
 public:
  // Hands out batches that the test fills through Batches(), or fails with the error set
  // beforehand. The hold time is ignored.
  base::Result<std::shared_ptr<port::theme::TitleBatches>> WatchOwnThemes(const base::Context& ctx,
                                                                         std::chrono::nanoseconds) override {
    if (error) return base::Fail(error);
    auto made = std::make_shared<port::theme::TitleBatches>();
    {
      std::lock_guard lock(mu);
      batches = made;
    }
    // Closes the batches once the watch's context ends. Execute drains them until they are closed,
    // so without this thread it would not return after a cancel.
    ended = std::thread([ctx, made] {
      ctx.Wait();
      made->Close();
    });
    return made;
  }
  std::shared_ptr<port::theme::TitleBatches> Batches() {
    // The batches are created on the runner's thread and polled for on the test's, hence the lock.
    std::lock_guard lock(mu);
    return batches;
  }
  ~FakeWatch() override {
    // Joinable only if a watch was started; a FakeWatch that failed has no thread to wait for.
    if (ended.joinable()) ended.join();
  }
  base::Error error;
  std::mutex mu;
  std::shared_ptr<port::theme::TitleBatches> batches;
  std::thread ended;
};

// Runs the watch on a thread and records what it sends.
class Runner {
 public:
  // The reply is returned from each send, so passing a failure makes the first send end the watch.
  Runner(WatchThemes watch, const base::Context& ctx, base::Result<void> reply = base::Ok()) {
    thread_ = std::thread([this, watch, ctx, reply] {
      result_ = watch.Execute(ctx, [this, reply](const std::vector<std::string>& names) {
        std::lock_guard lock(mu_);
        sent_.push_back(names);
        return reply;
      });
      done_ = true;
    });
  }
  ~Runner() {
    // Skipped when Result has already joined. Otherwise this blocks until Execute returns, so a
    // test must have ended the watch by then.
    if (thread_.joinable()) thread_.join();
  }
  std::vector<std::vector<std::string>> Sent() {
    // Returns a copy, so the test can inspect it while the watch goes on sending.
    std::lock_guard lock(mu_);
    return sent_;
  }
  bool Done() const { return done_; }
  base::Result<void> Result() {
    // Blocks until the watch has ended; after the join result_ can be read without the lock. Call
    // it once, because a joined thread cannot be joined again.
    thread_.join();
    return result_;
  }

 private:
  std::mutex mu_;
  std::vector<std::vector<std::string>> sent_;
  std::atomic<bool> done_ = false;
  base::Result<void> result_ = base::Ok();
  std::thread thread_;
};

TEST_F(ThemeTest, WatchSendsOwnTitlesAndPolledPluginChanges) {
  base::testing::FakeClock clock;
  FakeWatch watch;
  // Emptied before the watch starts, so the baseline holds no plugin themes and both later ones
  // count as new.
  plugins.Set({});
  auto [ctx, cancel] = base::WithCancel(kCtx);
  Runner run(WatchThemes({&catalog, &watch, std::chrono::nanoseconds(0), &clock}), ctx);
  // One pending timer means the ticker is asleep on the fake clock, so a later Advance will wake
  // it.
  ASSERT_TRUE(Eventually([&] { return watch.Batches() && clock.PendingTimers() == 1; }));
  watch.Batches()->Add({"Dusk", "Plain"});
  // Also shows that the baseline has been taken, since Execute reads it before its first send.
  // Plugin themes set from here on are changes.
  ASSERT_TRUE(Eventually([&] { return run.Sent().size() == 1; }));
  EXPECT_EQ(run.Sent()[0], (std::vector<std::string>{"mine:Dusk", "mine:Plain"}));

  // Enabling a plugin with two themes: both names at the next tick.
  plugins.Set({{"a.b", "t", "Tea", ""}, {"a.b", "u", "Umber", ""}});
  clock.Advance(kPluginPoll);
  ASSERT_TRUE(Eventually([&] { return run.Sent().size() == 2; }));
  EXPECT_EQ(run.Sent()[1], (std::vector<std::string>{"plugin:a.b/t", "plugin:a.b/u"}));
  // An unchanged poll sends nothing; disabling sends both again.
  ASSERT_TRUE(Eventually([&] { return clock.PendingTimers() == 1; }));
  clock.Advance(kPluginPoll);
  // The ticker must be asleep again before the clock moves, or the advance would not reach it.
  ASSERT_TRUE(Eventually([&] { return clock.PendingTimers() == 1; }));
  plugins.Set({});
  clock.Advance(kPluginPoll);
  ASSERT_TRUE(Eventually([&] { return run.Sent().size() == 3; }));
  EXPECT_EQ(run.Sent()[2], (std::vector<std::string>{"plugin:a.b/t", "plugin:a.b/u"}));

  cancel();
  // A cancelled context is a normal end and gives no error.
  EXPECT_TRUE(run.Result());
}

TEST_F(ThemeTest, WatchEndsWithTheOwnWatchOrAFailedSend) {
  base::testing::FakeClock clock;
  {
    FakeWatch watch;
    // The context here never ends, so only the failing send can stop the watch. The clock is not
    // advanced either, which keeps polls out of the test.
    Runner run(WatchThemes({&catalog, &watch, {}, &clock}), kCtx, base::Fail(base::NewError("stream gone")));
    ASSERT_TRUE(Eventually([&] { return watch.Batches() != nullptr; }));
    watch.Batches()->Add({"Dusk"});
    auto result = run.Result();
    ASSERT_FALSE(result);
    // The error from send comes back unchanged, without a wrapping text.
    EXPECT_EQ(result.error().Message(), "stream gone");
  }
  {
    FakeWatch watch;
    auto [ctx, cancel] = base::WithCancel(kCtx);
    Runner run(WatchThemes({&catalog, &watch, {}, &clock}), ctx);
    ASSERT_TRUE(Eventually([&] { return watch.Batches() != nullptr; }));
    watch.Batches()->Close();  // the watch ended on its own
    // Asked for before cancel, so the return is due to the closed batches and not to the context.
    EXPECT_TRUE(run.Result());
    cancel();
  }
}

TEST_F(ThemeTest, WatchWithoutFolderFollowsPluginsOrFailsAtOnce) {
  base::testing::FakeClock clock;
  FakeWatch watch;
  watch.error = dt::ErrNoThemesFolder();
  // Without a plugin source: not watchable.
  Catalog bare(Sources{&presets, &own, nullptr});
  // Runs on the test's own thread, without a Runner, because it must fail before any waiting
  // begins.
  auto failed = WatchThemes({&bare, &watch, {}, &clock}).Execute(kCtx, [](const auto&) { return base::Ok(); });
  ASSERT_FALSE(failed);
  EXPECT_TRUE(base::Is(failed.error(), dt::ErrThemesNotWatchable()));
  // Both the general error and its cause must stay recognizable through the wrapping.
  EXPECT_TRUE(base::Is(failed.error(), dt::ErrNoThemesFolder()));
  EXPECT_EQ(failed.error().Message(), "the themes cannot be watched: there is no themes folder");
  // Another failure fails even with plugins.
  watch.error = base::NewError("watch /x: too many watches");
  // The catalog has plugins here, so the failure shows that only the missing-folder error lets the
  // watch go on without own themes.
  failed = WatchThemes({&catalog, &watch, {}, &clock}).Execute(kCtx, [](const auto&) { return base::Ok(); });
  ASSERT_FALSE(failed);
  EXPECT_TRUE(base::Is(failed.error(), dt::ErrThemesNotWatchable()));

  // With plugins: plugin themes alone, until cancelled.
  watch.error = dt::ErrNoThemesFolder();
  plugins.Set({});
  auto [ctx, cancel] = base::WithCancel(kCtx);
  Runner run(WatchThemes({&catalog, &watch, {}, &clock}), ctx);
  ASSERT_TRUE(Eventually([&] { return clock.PendingTimers() == 1; }));
  plugins.Set({{"a.b", "t", "Tea", ""}});
  clock.Advance(kPluginPoll);
  ASSERT_TRUE(Eventually([&] { return run.Sent().size() == 1; }));
  // Without batches the loop waits on the tick alone, and the poll still finds the added theme.
  EXPECT_EQ(run.Sent()[0], std::vector<std::string>{"plugin:a.b/t"});
  cancel();
  EXPECT_TRUE(run.Result());
}

}  // namespace
}  // namespace quorl::core::kernel::usecase::theme
