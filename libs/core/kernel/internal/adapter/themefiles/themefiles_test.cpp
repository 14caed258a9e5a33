/*
 * Checks theme reading on real temporary folders, and watching through a real inotify hub with a
 * fake clock. File events arrive in real time while holds and polls move when a test advances the
 * clock, so the watch tests first wait for a pending timer and then advance. Since one save can
 * raise several events, some of them late, those tests accept repeated batches for the same title.
 */
#include "core/kernel/internal/adapter/themefiles/themefiles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "base/testing/eventually.h"
#include "base/testing/fake_clock.h"
#include "base/testing/temp_tree.h"
#include "core/kernel/usecase/theme/theme.h"
#include "platform/watch/inotify.h"

namespace quorl::core::kernel::internal::adapter::themefiles {
namespace {

namespace fs = std::filesystem;
namespace dt = domain::theme;
using base::testing::Eventually;
using base::testing::Folder;
using base::testing::TempTree;
using base::testing::TreeEntry;

const base::Context kCtx = base::Context::Background();

// Files::OpenAt resolves links in its folder, so an expected path has to be resolved too, in case
// the temporary folder is itself reached through one.
std::string Canonical(const fs::path& p) { return fs::canonical(p).string(); }

TEST(PresetsTest, TheOnePresetIsACommentThatSetsNoToken) {
  Files files;
  const auto presets = files.ListPresets();
  ASSERT_EQ(presets.size(), 1u);
  EXPECT_EQ(presets[0].Title, "quorl");
  EXPECT_FALSE(presets[0].IsPinned);
  auto text = files.ReadPreset("quorl");
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, presets[0].Text);
  EXPECT_TRUE(text->starts_with("/*"));
  EXPECT_EQ(text->find("*/"), text->size() - 3);  // one comment, then a line feed
  EXPECT_FALSE(files.ReadPreset("other"));
}

TEST(OwnThemesTest, OnlyPlainCssFilesWithinTheLimitAreListed) {
  // A stylesheet beyond the themes folder, for the two links that lead out of it: escape.css by
  // its absolute path, up.css by a relative one.
  TempTree outside({base::testing::File("far.css", ":root{}")});
  TempTree tree({
      base::testing::File("a.css", "a{}"),
      base::testing::File("b.css", ":root { color-scheme : dark }"),
      base::testing::File("max.css", std::string(dt::kMaxThemeBytes, 'x')),
      base::testing::File("over.css", std::string(dt::kMaxThemeBytes + 1, 'x')),
      base::testing::File("x.CSS", "a{}"),
      base::testing::File("notes.txt", "a{}"),
      base::testing::File("sub/in.css", "a{}"),
      Folder("dir.css"),
      base::testing::Symlink("inside.css", "a.css"),
      base::testing::Symlink("escape.css", (outside.Path() / "far.css").string()),
      base::testing::Symlink("up.css", "../" + outside.Path().filename().string() + "/far.css"),
  });
  // A FIFO without a writer: a blocking open would hang the test here instead of failing it.
  ASSERT_EQ(::mkfifo(tree.Path("fifo.css").c_str(), 0600), 0);
  Files files(tree.Path().string(), {});
  std::vector<std::string> titles;
  for (const auto& f : files.ListOwnThemes()) titles.push_back(f.Title);
  // "inside" is a link that stays within the folder, so it counts. "max" is exactly at the limit
  // and "over" one byte past it.
  EXPECT_EQ(titles, (std::vector<std::string>{"a", "b", "inside", "max"}));
  // Index 1 is "b", whose declaration has spaces around the colon and must still be recognized.
  EXPECT_TRUE(files.ListOwnThemes()[1].IsPinned);

  EXPECT_EQ(files.ReadOwnTheme("max")->size(), dt::kMaxThemeBytes);
  auto over = files.ReadOwnTheme("over");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().Message(), tree.Path("over.css").string() + ": a theme is read up to 262144 bytes");
  EXPECT_TRUE(base::Is(files.ReadOwnTheme("gone").error(), dt::ErrNoSuchTheme()));
  EXPECT_FALSE(files.ReadOwnTheme("escape"));
  EXPECT_FALSE(files.ReadOwnTheme("fifo"));
  // The FIFO exists but is refused, which must not be reported as a missing theme.
  EXPECT_FALSE(dt::IsMissingTheme(files.ReadOwnTheme("fifo").error()));
  EXPECT_TRUE(base::Is(files.ReadOwnTheme("..").error(), dt::ErrNoSuchTheme()));

  Files none;
  EXPECT_TRUE(none.ListOwnThemes().empty());
  EXPECT_TRUE(base::Is(none.ReadOwnTheme("a").error(), dt::ErrNoThemesFolder()));
}

TEST(OwnThemesTest, OpenPlacesTheFolderUnderTheUserConfiguration) {
  TempTree home;
  const char* saved = std::getenv("XDG_CONFIG_HOME");
  // Copied before setenv, which may invalidate the text that getenv points to. After that, saved
  // serves just to tell whether the variable was set.
  const std::string restore = saved ? saved : "";
  ::setenv("XDG_CONFIG_HOME", home.Path("config").c_str(), 1);
  auto opened = Files::Open({});
  if (saved) {
    ::setenv("XDG_CONFIG_HOME", restore.c_str(), 1);
  } else {
    ::unsetenv("XDG_CONFIG_HOME");
  }
  EXPECT_FALSE(opened.error);
  EXPECT_EQ(opened.files.Dir(), Canonical(home.Path("config/quorl/themes")));

  // A folder that cannot be made is the error beside usable files.
  TempTree blocked({base::testing::File("file", "")});
  // "file" is a regular file, so nothing can be made beneath it. Resolving the path fails as well,
  // so it is kept as given and the listing finds no folder to open.
  auto failed = Files::OpenAt(blocked.Path("file/themes").string(), {});
  EXPECT_TRUE(failed.error);
  EXPECT_TRUE(failed.files.ListOwnThemes().empty());
}

TEST(OwnThemesTest, GetTitleTakesDirectCssChildrenOnly) {
  struct Case {
    std::string path;
    std::optional<std::string> title;
  };
  const Case cases[] = {
      {"/t/themes/Dusk.css", "Dusk"},
      {"/t/themes//Dusk.css", "Dusk"},
      {"/t/themes/sub/Dusk.css", std::nullopt},
      {"/t/themes/Dusk.CSS", std::nullopt},
      {"/t/themes/Dusk.txt", std::nullopt},
      {"/t/themes/.css", std::nullopt},
      {"/t/themes/c:x.css", std::nullopt},
      {"/t/other/Dusk.css", std::nullopt},
  };
  // The folder is passed with a trailing slash, so each case also relies on both sides being
  // cleaned before they are compared. ".css" is refused for its empty title, "c:x.css" for one
  // that is not plain.
  for (const auto& c : cases) EXPECT_EQ(GetTitle("/t/themes/", c.path), c.title) << c.path;
}

// A plugin host in memory, where each plugin is stored with its enabled flag. The map's order
// supplies the byte order PluginHost asks for, and the mutex lets a test enable a plugin while a
// watch on another thread reads the host.
class FakeHost final : public PluginHost {
 public:
  std::vector<std::string> ListPluginIDs() const override {
    std::lock_guard lock(mu);
    std::vector<std::string> ids;
    for (const auto& [id, p] : plugins) ids.push_back(id);
    return ids;
  }
  std::optional<plugin::catalog::manifest::Discovered> GetPlugin(std::string_view id) const override {
    std::lock_guard lock(mu);
    auto found = plugins.find(std::string(id));
    // A disabled plugin is still named by ListPluginIDs but withheld here, as the interface
    // demands.
    if (found == plugins.end() || !found->second.second) return std::nullopt;
    return found->second.first;
  }
  void Add(const std::string& id, const std::string& dir, std::vector<plugin::catalog::manifest::Theme> themes,
           bool enabled = true) {
    std::lock_guard lock(mu);
    plugin::catalog::manifest::Discovered d;
    d.Dir = dir;
    d.Manifest.ID = id;
    d.Manifest.Contributes.Themes = std::move(themes);
    plugins[id] = {d, enabled};
  }
  void Enable(const std::string& id, bool enabled) {
    std::lock_guard lock(mu);
    // The id must have been added before, as indexing the map would otherwise create a blank
    // plugin.
    plugins[id].second = enabled;
  }
  mutable std::mutex mu;
  std::map<std::string, std::pair<plugin::catalog::manifest::Discovered, bool>> plugins;
};

TEST(PluginThemesTest, ListsEnabledPluginsAndReadsInsideTheirFolders) {
  TempTree tree({
      base::testing::File("a/t.css", "a{}"),
      base::testing::File("a/big.css", std::string(dt::kMaxThemeBytes + 1, 'x')),
      base::testing::File("b/u.css", "b{}"),
  });
  FakeHost host;
  host.Add("a.a", tree.Path("a").string(),
           {{"t", "Tea", "dark", "t.css"}, {"gone", "Gone", "", "gone.css"}, {"big", "Big", "", "big.css"}});
  // Its stylesheet does exist, so the disabled flag alone accounts for its absence below.
  host.Add("b.b", tree.Path("b").string(), {{"u", "Umber", "", "u.css"}}, false);
  PluginThemes themes(&host);
  // "gone" and "big" are listed although neither can be read, because listing never opens the
  // files.
  EXPECT_EQ(themes.ListThemes(), (std::vector<dt::PluginTheme>{{"a.a", "t", "Tea", "dark"},
                                                                {"a.a", "gone", "Gone", ""},
                                                                {"a.a", "big", "Big", ""}}));
  EXPECT_EQ(*themes.ReadTheme("a.a", "t"), "a{}");
  EXPECT_TRUE(base::Is(themes.ReadTheme("a.a", "gone").error(), dt::ErrNoSuchTheme()));
  EXPECT_TRUE(base::Is(themes.ReadTheme("a.a", "none").error(), dt::ErrNoSuchTheme()));
  EXPECT_TRUE(base::Is(themes.ReadTheme("b.b", "u").error(), dt::ErrNoSuchTheme()));  // disabled
  auto big = themes.ReadTheme("a.a", "big");
  ASSERT_FALSE(big);
  // Being over the limit is a failure of its own, distinct from a missing theme.
  EXPECT_FALSE(dt::IsMissingTheme(big.error()));
}

// ---- Watching on a real folder through the real hub.

class WatchTest : public ::testing::Test {
 protected:
  WatchTest()
      : tree({Folder("themes/sub")}),
        hub(std::make_shared<platform::watch::Inotify>()),
        files(Files::OpenAt(tree.Path("themes").string(), {.hub = &hub, .clock = &clock}).files) {}

  // The stream is a temporary, so the file is truncated, written and closed by the end of the
  // statement. That can raise more than one event per save.
  void Put(const std::string& rel, const std::string& text) {
    std::ofstream(tree.Path("themes/" + rel), std::ios::binary | std::ios::trunc) << text;
  }

  // The order of these members matters: they are destroyed from the last up, so files ends its
  // watch tasks while the hub and the clock they use still exist.
  base::testing::FakeClock clock;
  TempTree tree;
  adapterlib::watchhub::Hub hub;
  Files files;
};

TEST_F(WatchTest, ABurstOfSavesIsOneBatchAndOtherFilesAreNone) {
  auto [ctx, cancel] = base::WithCancel(kCtx);
  // A hold of zero selects kDefaultHold, which is why the test advances the clock by that amount.
  auto batches = files.WatchOwnThemes(ctx, std::chrono::nanoseconds(0));
  ASSERT_TRUE(batches) << batches.error().Message();
  // These three come first, so if one of them wrongly counted as a theme, its title would turn up
  // in the first batch.
  Put("sub/deep.css", "a{}");
  Put("notes.txt", "x");
  Put("x.CSS", "x");
  for (int i = 0; i < 3; ++i) Put("Dusk.css", "a{" + std::to_string(i) + "}");
  // A pending timer shows that the task has reached its hold. Advancing sooner would move the
  // clock before the timer was set, and the hold would then never run out.
  ASSERT_TRUE(Eventually([&] { return clock.PendingTimers() == 1; }));
  clock.Advance(kDefaultHold);
  auto first = (*batches)->Next(ctx);
  ASSERT_TRUE(first && *first);
  EXPECT_EQ(**first, std::vector<std::string>{"Dusk"});

  fs::remove(tree.Path("themes/Dusk.css"));
  std::optional<std::vector<std::string>> second;
  // Late events of the saves may already have started another hold, so the clock is advanced
  // whenever a timer is pending. The timeout of 5 ms is real time and lets a round with no batch
  // end and try again.
  ASSERT_TRUE(Eventually([&] {
    if (clock.PendingTimers() > 0) clock.Advance(kDefaultHold);
    auto [wait, stop] = base::WithTimeout(ctx, std::chrono::milliseconds(5));
    auto next = (*batches)->Next(wait);
    stop();
    if (next && *next) second = **next;
    return second.has_value();
  }));
  // Whether this batch comes from a late save or from the removal, it names the same title.
  EXPECT_EQ(*second, std::vector<std::string>{"Dusk"});

  cancel();
  // Reads with kCtx because ctx is cancelled by now. Leftover batches are drained until an empty
  // value marks the close; the hub's watch is released before that, so the check after the loop
  // does not race with the task.
  for (;;) {
    auto rest = (*batches)->Next(kCtx);
    ASSERT_TRUE(rest);
    if (!*rest) break;
  }
  EXPECT_TRUE(hub.PlacedWatches().empty());
}

TEST_F(WatchTest, TheUseCaseFollowsOwnAndPluginThemes) {
  FakeHost host;
  // Starts disabled, so its themes can reach the watch only after Enable. No stylesheets are made
  // for it, as the names come from the manifest.
  host.Add("a.b", tree.Path().string(), {{"t", "Tea", "", "t.css"}, {"u", "Umber", "", "u.css"}}, false);
  PluginThemes plugin_themes(&host);
  usecase::theme::Catalog catalog({&files, &files, &plugin_themes});
  usecase::theme::WatchThemes watch({&catalog, &files, std::chrono::nanoseconds(0), &clock});

  std::mutex mu;
  std::vector<std::vector<std::string>> sent;
  auto sent_count = [&] {
    std::lock_guard lock(mu);
    return sent.size();
  };
  auto [ctx, cancel] = base::WithCancel(kCtx);
  base::Result<void> result = base::Ok();
  // Execute keeps running until ctx is cancelled, so it needs its own thread. From here on sent is
  // shared with it and is read under mu.
  std::thread run([&] {
    result = watch.Execute(ctx, [&](const std::vector<std::string>& names) {
      std::lock_guard lock(mu);
      sent.push_back(names);
      return base::Ok();
    });
  });
  // The poll's timer is set once the run is going.
  ASSERT_TRUE(Eventually([&] { return clock.PendingTimers() == 1; }));
  for (int i = 0; i < 3; ++i) Put("Dawn.css", "a{" + std::to_string(i) + "}");
  // The second timer is the hold started by the saves, beside the poll's timer that was already
  // pending.
  ASSERT_TRUE(Eventually([&] { return clock.PendingTimers() == 2; }));
  clock.Advance(kDefaultHold);
  ASSERT_TRUE(Eventually([&] { return sent_count() == 1; }));

  {
    std::lock_guard lock(mu);
    EXPECT_EQ(sent[0], std::vector<std::string>{"mine:Dawn"});
  }
  // Late events of the saves may name "Dawn" again; the plugin's two themes
  // come at a poll after it is enabled.
  const std::vector<std::string> both{"plugin:a.b/t", "plugin:a.b/u"};
  auto has_both = [&] {
    std::lock_guard lock(mu);
    return std::find(sent.begin(), sent.end(), both) != sent.end();
  };
  host.Enable("a.b", true);
  // A single advance might come before the poll's next timer is set, so the clock is moved again
  // whenever one is pending, until the batch with both plugin themes arrives.
  ASSERT_TRUE(Eventually([&] {
    if (!has_both() && clock.PendingTimers() > 0) clock.Advance(usecase::theme::kPluginPoll);
    return has_both();
  }));
  {
    std::lock_guard lock(mu);
    // The number of batches is not fixed, but their content is: the two plugin themes together, or
    // "mine:Dawn" alone.
    for (const auto& list : sent) {
      if (list != both) {
        EXPECT_EQ(list, std::vector<std::string>{"mine:Dawn"});
      }
    }
  }
  cancel();
  // Joined before result is read, since the other thread writes it without the lock. A cancelled
  // run is expected to end without an error.
  run.join();
  EXPECT_TRUE(result);
  EXPECT_TRUE(hub.PlacedWatches().empty());
}

// With no themes folder the own-theme watch fails, and with no plugin themes there is nothing to
// poll either, so Execute must return an error at once instead of waiting on a context that never
// ends.
TEST(WatchUseCaseTest, NoFolderAndNoPluginsIsNotWatchable) {
  Files none;
  usecase::theme::Catalog catalog({&none, &none, nullptr});
  auto failed = usecase::theme::WatchThemes({&catalog, &none, {}, nullptr}).Execute(kCtx, [](const auto&) {
    return base::Ok();
  });
  ASSERT_FALSE(failed);
  EXPECT_TRUE(base::Is(failed.error(), dt::ErrThemesNotWatchable()));
}

}  // namespace
}  // namespace quorl::core::kernel::internal::adapter::themefiles
