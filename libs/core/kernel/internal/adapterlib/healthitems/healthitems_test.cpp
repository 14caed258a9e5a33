/*
 * Tests a store of health notices that keeps them in order and hands its whole list to watchers.
 * Writes go through Set, SetWithin and the Remove calls, while a watcher reads lists from the
 * queue that Watch returns. The helpers Take and Keys empty that queue and turn a list into plain
 * strings. Since a queue holds just the newest list, a test that looks at one change first takes
 * the list already waiting. The last test does the same with several threads at once.
 */
#include "core/kernel/internal/adapterlib/healthitems/healthitems.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/testing/eventually.h"

namespace quorl::core::kernel::internal::adapterlib::healthitems {
namespace {

using domain::plugin::HealthAction;
using domain::plugin::Severity;

HealthItem Notice(std::string plugin, std::string key, std::string text = "text",
                  Severity severity = Severity::kWarning) {
  return HealthItem{std::move(plugin), std::move(key), severity, std::move(text), "", std::nullopt};
}

// Keeps the order of the list, so a comparison checks the places of the notices as well as their
// texts.
std::vector<std::string> Keys(const std::vector<HealthItem>& items) {
  std::vector<std::string> keys;
  for (const auto& item : items) keys.push_back(item.PluginID + "/" + item.Key + "=" + item.Text);
  return keys;
}

// The list waiting in the queue, if any, taken out.
std::optional<std::vector<std::string>> Take(HealthWatch& queue) {
  // An empty optional means that nothing waits, while an empty list inside it means that a list
  // without notices was delivered; the tests rely on the difference.
  auto list = queue.TryNext();
  if (!list) return std::nullopt;
  return Keys(**list);
}

TEST(HealthItemsTest, ReplacedNoticeKeepsItsPlaceAndReAddedGoesLast) {
  Items store;
  store.Set(Notice("a.p", "one"));
  store.Set(Notice("a.p", "two"));
  store.Set(Notice("b.p", "one"));
  store.Set(Notice("a.p", "one", "changed"));
  EXPECT_EQ(Keys(store.List()), (std::vector<std::string>{"a.p/one=changed", "a.p/two=text", "b.p/one=text"}));

  // Removal gives up the place, so the same key set again counts as new and lands behind b.p/one.
  store.Remove("a.p", "one");
  store.Set(Notice("a.p", "one"));
  EXPECT_EQ(Keys(store.List()), (std::vector<std::string>{"a.p/two=text", "b.p/one=text", "a.p/one=text"}));
}

TEST(HealthItemsTest, OnlyRealChangesReachWatchers) {
  Items store;
  auto queue = store.Watch(base::Context::Background());
  EXPECT_EQ(Take(queue), std::vector<std::string>{});  // the empty store at once

  HealthItem notice = Notice("a.p", "model");
  notice.Action = HealthAction{"app:settings.open", {{"plugin", "a.p"}}, "Open"};
  store.Set(notice);
  EXPECT_EQ(Take(queue), std::vector<std::string>{"a.p/model=text"});

  struct Case {
    const char* name;
    std::function<void()> change;
  };
  const std::vector<Case> unchanged = {
      {"the same notice", [&] { store.Set(notice); }},
      {"the same notice within the quota", [&] { EXPECT_TRUE(store.SetWithin(notice, 8)); }},
      {"removing a key that holds nothing", [&] { store.Remove("a.p", "other"); }},
      {"removing a plugin that holds nothing", [&] { store.RemovePlugin("b.p"); }},
  };
  // The list from the first Set was taken above, so the queue is empty and a needless announcement
  // would show as a list instead of nullopt.
  for (const auto& c : unchanged) {
    c.change();
    EXPECT_EQ(Take(queue), std::nullopt) << c.name;
  }

  // Each part of the action counts.
  HealthItem other = notice;
  other.Action->Values["setting"] = "x";
  store.Set(other);
  EXPECT_TRUE(Take(queue));
  other.Action.reset();
  store.Set(other);
  EXPECT_TRUE(Take(queue));
  other.Detail = "more";
  store.Set(other);
  EXPECT_TRUE(Take(queue));
}

TEST(HealthItemsTest, QuotaCountsOnlyThePluginsOwnKeys) {
  Items store;
  // These three go in through Set and must not use up the quota: with a limit of 8, the loop below
  // still fits k0 to k7.
  for (const char* core : {"start", "configure", "search"}) store.Set(Notice("a.p", core));
  store.Set(Notice("b.p", "other"));
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(store.SetWithin(Notice("a.p", "k" + std::to_string(i)), 8)) << i;
  EXPECT_FALSE(store.SetWithin(Notice("a.p", "k8"), 8));
  EXPECT_TRUE(store.SetWithin(Notice("a.p", "k3", "replaced"), 8));  // an existing key may change
  EXPECT_TRUE(store.SetWithin(Notice("b.p", "k8"), 8));
  // Three keys from Set, b.p/other, k0 to k7 and b.p/k8 make 13; the refused k8 and the replaced
  // k3 add nothing.
  EXPECT_EQ(store.List().size(), 3u + 1 + 8 + 1);

  store.RemovePlugin("a.p");  // the core's keys too
  EXPECT_EQ(Keys(store.List()), (std::vector<std::string>{"b.p/other=text", "b.p/k8=text"}));
  store.RemoveAll();
  EXPECT_TRUE(store.List().empty());
}

TEST(HealthItemsTest, SlowWatcherHoldsExactlyTheNewestList) {
  Items store;
  auto slow = store.Watch(base::Context::Background());
  // Nothing is read during the loop, so each list must push out the one before it and only the
  // text "49" is left.
  for (int i = 0; i < 50; ++i) store.Set(Notice("a.p", "k", std::to_string(i)));
  EXPECT_EQ(slow.Waiting(), 1u);
  EXPECT_EQ(Take(slow), std::vector<std::string>{"a.p/k=49"});

  // A new watcher finds the current list at once.
  auto late = store.Watch(base::Context::Background());
  EXPECT_EQ(Take(late), std::vector<std::string>{"a.p/k=49"});
}

TEST(HealthItemsTest, EndedWatcherIsClosedAndHearsNothingMore) {
  Items store;
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  auto ending = store.Watch(ctx);
  auto staying = store.Watch(base::Context::Background());
  EXPECT_EQ(store.Watchers(), 2u);
  cancel();
  // Checked without waiting: the watch has to be ended by the time cancel returns.
  EXPECT_TRUE(ending.IsEnded());
  EXPECT_EQ(store.Watchers(), 1u);
  store.Set(Notice("a.p", "k"));
  // The list queued by Watch was never taken, so it outlives the end of the watch; it is empty
  // because the notice came later.
  EXPECT_EQ(Take(ending), std::vector<std::string>{});  // only what it had before
  EXPECT_EQ(Take(ending), std::nullopt);
  (void)staying.TryNext();
  EXPECT_EQ(staying.Waiting(), 0u);
  store.Set(Notice("a.p", "k", "again"));
  EXPECT_EQ(Take(staying), std::vector<std::string>{"a.p/k=again"});

  // A watcher whose context has ended already is closed at once.
  auto late = store.Watch(ctx);
  EXPECT_TRUE(late.IsEnded());
  EXPECT_EQ(store.Watchers(), 1u);
}

TEST(HealthItemsTest, ListsAreCopies) {
  Items store;
  store.Set(Notice("a.p", "k"));
  auto queue = store.Watch(base::Context::Background());
  auto list = *queue.TryNext();
  store.Set(Notice("a.p", "k", "new"));
  EXPECT_EQ((*list)[0].Text, "text");  // a list handed out never changes
}

TEST(HealthItemsTest, ConcurrentWritersAndWatchersEndOnTheNewestList) {
  Items store;
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  std::vector<std::thread> readers;
  std::atomic<int> lists{0};
  for (int r = 0; r < 3; ++r) {
    // Watch runs here on the test's thread, before the reader starts, so all three watches exist
    // before the first write.
    readers.emplace_back([&, queue = store.Watch(ctx)]() mutable {
      // Waits on a context that is never cancelled, so the loop ends through the end of the watch
      // and not through this call's context.
      while (auto list = queue.Next(base::Context::Background())) {
        if (!list->has_value()) break;
        ++lists;
      }
    });
  }
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < 500; ++i) {
        const std::string plugin = "p" + std::to_string(w) + ".x";
        store.Set(Notice(plugin, "k" + std::to_string(i % 5), std::to_string(i)));
        // The last round leaves k0=495, k1=496, k3=498 and k4=499 for each writer: 497 divides by
        // 7, so k2 is removed right after it is set.
        if (i % 7 == 0) store.Remove(plugin, "k" + std::to_string(i % 5));
        // Adds watches nobody reads while other threads write; they hang on ctx and must be gone
        // after cancel.
        if (i % 50 == 0) (void)store.Watch(ctx);
      }
    });
  }
  for (auto& t : writers) t.join();
  // Taken after the writers have joined, so its first list is the final state.
  auto final = store.Watch(base::Context::Background());
  const auto expected = Keys(**final.TryNext());
  cancel();  // ends the readers' watches
  for (auto& t : readers) t.join();
  EXPECT_GT(lists.load(), 0);
  EXPECT_EQ(Keys(store.List()), expected);
  // Only the watch named final remains, as it does not depend on ctx.
  EXPECT_EQ(store.Watchers(), 1u);
}

}  // namespace
}  // namespace quorl::core::kernel::internal::adapterlib::healthitems
