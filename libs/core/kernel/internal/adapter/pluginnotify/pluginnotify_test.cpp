/*
 * Checks the hand-over, the change notifications and the signals against fakes that log what
 * reached them. Calls are logged as text in order of arrival, so comparing one list covers the
 * calls, their arguments and their order. Notifications and signals run on the test's own thread
 * and can be checked at once. Subscriptions deliver on a thread of their own, so the delivery test
 * waits for results and shares its data under locks.
 */
#include "core/kernel/internal/adapter/pluginnotify/pluginnotify.h"

#include <gtest/gtest.h>

#include <atomic>

#include "base/testing/eventually.h"
#include "core/kernel/adapter/settings/settings_port.h"
#include "core/kernel/domain/plugin/testing/errors.h"
#include "core/kernel/internal/adapter/pluginnotify/testing/fakes.h"
#include "core/kernel/internal/adapter/settingevents/testing/source.h"
#include "core/kernel/internal/adapter/settingevents/testing/subscribers.h"

namespace quorl::core::kernel::internal::adapter::pluginnotify {
namespace {

using base::testing::Eventually;
namespace ds = domain::settings;

const base::Context kCtx = base::Context::Background();

// Logs each call as a line such as "performance high 6 5", and keeps the store pointer so that a
// test can call back through it as the host would.
class FakeConfig final : public PluginConfig {
 public:
  void SetPerformance(const base::Context&, const Performance& performance) override {
    std::lock_guard lock(mu);
    calls.push_back("performance " + performance.Profile + " " + std::to_string(performance.Threads) + " " +
                    std::to_string(performance.Nice));
  }
  void SetValueStore(const ValueStore* given) override {
    std::lock_guard lock(mu);
    calls.push_back("persist handler");
    store = given;
  }
  void SetSettings(const PluginValues& values) override {
    std::lock_guard lock(mu);
    // Counts plugins, not keys: one plugin with several values still gives "settings 1".
    calls.push_back("settings " + std::to_string(values.size()));
  }
  std::vector<std::string> Calls() {
    std::lock_guard lock(mu);
    return calls;
  }
  std::mutex mu;
  std::vector<std::string> calls;
  const ValueStore* store = nullptr;
};

// What a notification reached: the settings applied ("bad" fails), the
// errors reported and the signals rung.
struct Recorder {
  // Members are built in declaration order, so changes and signals exist before the watch starts,
  // and the watch is the first to go. The callback holds this object's address, so a Recorder must
  // stay where it was built.
  Recorder() : watch(changes.Watch([this] { ++signals; })) {}
  std::vector<std::string> Reports() const { return errors.Messages(); }

  testing::RecordedApply apply{"bad"};
  domain::plugin::testing::ReportedErrors errors;
  PluginChanges changes;
  int signals = 0;
  base::Listening watch;
};

NotifyPlugins MakeNotify(const kernel::adapter::settings::ValueCodec& codec, FakeConfig& config, Recorder& r) {
  // Static because the returned notifier keeps only a pointer to it, which has to stay valid after
  // this function returns.
  static const testing::FixedProfiles kProfiles(6, 5);
  return NotifyPlugins({&codec, &r.apply, &config, &kProfiles, &r.changes, &r.errors});
}

TEST(NotifyPluginsTest, PluginSettingsEnabledLastThenTheProfileThenTheSignal) {
  kernel::adapter::settings::ValueCodec codec;
  FakeConfig config;
  Recorder r;
  // The list is out of order on purpose: x.y's "enabled" comes first but must be applied after k,
  // gone and bad. The broken text and the appearance setting must leave no trace in what is
  // applied.
  MakeNotify(codec, config, r)
      .Execute({{{"x.y", "enabled"}, "false"},
                {{"x.y", "k"}, "1"},
                {{"x.y", "gone"}, "null"},
                {{"x.y", "broken"}, "{"},
                {{"x.y", "bad"}, "2"},
                {{"app", "performance", "profile"}, "\"high\""},
                {{"a.b", "enabled"}, "true"},
                {{"app", "appearance", "mode"}, "\"dark\""}});
  // Numbers decode as 64-bit floats.
  EXPECT_EQ(r.apply.applied, (std::vector<std::string>{"x.y/k=1.0", "x.y/gone=none", "x.y/bad=2.0", "x.y/enabled=false",
                                                 "a.b/enabled=true"}));
  // The fake records a setting before failing it, so "bad" appears both here and among those
  // applied, and the entries after it still go through. The undecodable "{" is not reported.
  EXPECT_EQ(r.Reports(), std::vector<std::string>{"update plugin setting x.y.bad: listener port not bound"});
  // The name comes from the setting, the 6 and 5 from the fixed profiles.
  EXPECT_EQ(config.Calls(), std::vector<std::string>{"performance high 6 5"});
  EXPECT_EQ(r.signals, 1);
}

TEST(NotifyPluginsTest, AProfileThatIsNotANameIsReportedAndApplicationListsStillSignal) {
  kernel::adapter::settings::ValueCodec codec;
  FakeConfig config;
  Recorder r;
  auto notify = MakeNotify(codec, config, r);
  notify.Execute({{{"app", "performance", "profile"}, "3"}});
  // The text 3 is valid JSON but a number, so it is reported as written and the configuration is
  // left alone.
  EXPECT_EQ(r.Reports(), std::vector<std::string>{"the performance profile is not a name: 3"});
  EXPECT_TRUE(config.Calls().empty());
  notify.Execute({{{"app", "appearance", "mode"}, "\"dark\""}});
  notify.Execute({});
  EXPECT_TRUE(r.apply.applied.empty());
  // One signal for each of the three lists, including the rejected profile and the empty list.
  EXPECT_EQ(r.signals, 3);
  // Without a signal given, none is rung.
  NotifyPlugins({&codec, nullptr, &config, nullptr, nullptr, nullptr}).Execute({});
}

TEST(PluginChangesTest, TwoSignalsLeaveOnePendingAndCancelledOnesGetNone) {
  PluginChanges changes;
  auto first = changes.Subscribe();
  auto second = changes.Subscribe();
  changes.Signal();
  changes.Signal();
  // The context used here does not end by itself, so the test waits only where a signal is already
  // pending; otherwise it would hang.
  ASSERT_TRUE(first.wake.Wait(kCtx));
  EXPECT_FALSE(first.wake.Pending());
  second.cancel();
  changes.Signal();
  EXPECT_TRUE(first.wake.Pending());
  ASSERT_TRUE(second.wake.Wait(kCtx));  // the one from before it left
  // Nothing is left after taking the earlier signal, which shows that the one rung after
  // cancelling did not arrive.
  EXPECT_FALSE(second.wake.Pending());
}

TEST(PluginChangesTest, WatchersAreCalledAtEverySignalUntilStopped) {
  PluginChanges changes;
  int calls = 0;
  // Declared ahead of the watch so the callback can refer to it; the callback first runs in
  // Signal, when the assignment is done.
  base::Listening stop;
  // A watcher may stop its own watch from inside the call.
  stop = changes.Watch([&] {
    if (++calls == 2) stop.Stop();
  });
  changes.Signal();
  changes.Signal();
  changes.Signal();
  EXPECT_EQ(calls, 2);
}

TEST(HostSubscriptionsTest, OneKeySubscribesOnceAndDeliversInOrder) {
  settingevents::Events events;
  // The value "0" is the starting point and is not delivered; only the later changes to 1, 2 and 3
  // are.
  ds::Values values{{ds::JoinPath({"x.y", "k"}), "0"}};
  std::mutex mu;
  auto read = [&]() -> base::Result<ds::Values> {
    std::lock_guard lock(mu);
    return values;
  };
  settingevents::testing::ScriptedSource source;
  source.read = read;
  source.report = [](const base::Error&) {};
  const settingevents::testing::CountingSubscriber subscribe(events,
                                                             settingevents::Source{&source, nullptr, "/nonexistent/q"});
  std::vector<std::string> got;
  std::mutex got_mu;
  // Declared after got and its mutex, so on an early exit its destructor joins the delivery thread
  // while both still exist.
  HostSubscriptions hosts;
  int key = 0;
  auto handler = [&](const std::vector<Setting>& changed) {
    std::lock_guard lock(got_mu);
    for (const auto& s : changed) got.push_back(s.JSON);
  };
  hosts.Subscribe(&key, subscribe, handler);
  hosts.Subscribe(&key, subscribe, handler);
  EXPECT_EQ(subscribe.Subscribed(), 1);
  EXPECT_EQ(events.Subscribers(), 1u);
  for (int i = 1; i <= 3; ++i) {
    {
      std::lock_guard lock(mu);
      values[ds::JoinPath({"x.y", "k"})] = std::to_string(i);
    }
    // Refreshing after each new value makes every step a change of its own; one refresh at the end
    // would show only the last value.
    events.Refresh(source);
  }
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard lock(got_mu);
    return got.size() == 3;
  }));
  EXPECT_EQ(got, (std::vector<std::string>{"1", "2", "3"}));
  hosts.Unsubscribe(&key);
  // Unsubscribe has left the event source by the time it returns, so no waiting is needed.
  EXPECT_EQ(events.Subscribers(), 0u);
}

TEST(HostSubscriptionsTest, AClosedQueueKeepsItsKey) {
  HostSubscriptions hosts;
  int key = 0;
  std::atomic<int> handled = 0;
  const settingevents::testing::CountingSubscriber closed;
  hosts.Subscribe(&key, closed, [&](const auto&) { ++handled; });
  hosts.Subscribe(&key, closed, [&](const auto&) { ++handled; });
  // The delivery thread has nothing to handle on a closed queue, yet the key stays taken and the
  // second call asks for nothing.
  EXPECT_EQ(closed.Subscribed(), 1);
  hosts.Subscribe(nullptr, closed, [&](const auto&) { ++handled; });
  hosts.Subscribe(nullptr, closed, [&](const auto&) { ++handled; });
  // Null keys are not matched against each other, so both calls subscribe: 1 + 2 = 3.
  EXPECT_EQ(closed.Subscribed(), 3);
  EXPECT_EQ(handled, 0);
}

TEST(ApplyToPluginsTest, HandsOverLimitsSettingsAndAPersistHandlerThenSubscribesOnce) {
  kernel::adapter::settings::ValueCodec codec;
  FakeConfig config;
  Recorder r;
  auto notify = MakeNotify(codec, config, r);
  std::vector<std::vector<Setting>> written;
  const settingevents::testing::CountingSubscriber subscriber;
  HostSubscriptions hosts;
  ApplyToPlugins apply({&codec, &config,
                        [&](const std::vector<Setting>& s) -> base::Result<void> {
                          written.push_back(s);
                          return base::Ok();
                        },
                        &notify, &subscriber, &hosts});
  apply.Execute(PluginValues{{"x.y", {{"k", 1}}}}, "balanced", 8, 10);
  apply.Execute(std::nullopt, "eco", 1, 19);
  // The second hand-over had no stored values, so it has no "settings" line; the limits and the
  // store are handed over both times.
  EXPECT_EQ(config.Calls(), (std::vector<std::string>{"performance balanced 8 10", "settings 1", "persist handler",
                                                      "performance eco 1 19", "persist handler"}));
  EXPECT_EQ(subscriber.Subscribed(), 1);
  ASSERT_NE(config.store, nullptr);
  // Goes through the pointer the configuration received, which is the apply object itself.
  ASSERT_TRUE(config.store->PersistValue("x.y", "token", Value("s3cret")));
  // The value is written as JSON text, hence the quotes inside the string, under the path made of
  // plugin and key.
  EXPECT_EQ(written, (std::vector<std::vector<Setting>>{{{{"x.y", "token"}, "\"s3cret\""}}}));
}

}  // namespace
}  // namespace quorl::core::kernel::internal::adapter::pluginnotify
