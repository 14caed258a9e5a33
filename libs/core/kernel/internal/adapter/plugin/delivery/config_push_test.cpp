/*
 * Drives ConfigPush through real plugin starts, with the settings in FakeSource and the test
 * plugin steered by QUORL_TEST_ variables. PushHost connects the push to the activation, so
 * EnsureActive configures a plugin as part of its start. The plugin leaves files behind, a call
 * count, the last values and a begin/end log, and the tests read these to see what reached it.
 * Watchers run on threads of their own, so tests wait for an expected run with Eventually.
 */
#include "core/kernel/internal/adapter/plugin/delivery/config_push.h"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "base/testing/eventually.h"
#include "base/unicode.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/testing/host/fixture.h"

namespace quorl::core::kernel::internal::adapter::plugin::delivery {
namespace {

using base::Context;
using base::testing::Eventually;
using domain::plugin::Holder;
using lifecycle::testing::PluginHost;

// The plugin set's values, as the settings hold them.
class FakeSource final : public ConfigSource {
 public:
  std::vector<std::string> ListIDs() const override {
    std::lock_guard lock(mu);
    std::vector<std::string> ids;
    for (const auto& [id, v] : values) ids.push_back(id);
    return ids;
  }
  bool IsPluginEnabled(const std::string& id) const override {
    std::lock_guard lock(mu);
    auto it = values.find(id);
    // An unknown plugin, or one without the "enabled" key, counts as enabled.
    return it == values.end() || !it->second.contains("enabled") || it->second.at("enabled") == true;
  }
  SettingValues GetPluginSettings(const std::string& id) const override {
    std::lock_guard lock(mu);
    auto it = values.find(id);
    return it == values.end() ? SettingValues{} : it->second;
  }
  // Constant, so a changed revision in these tests comes from the settings or the performance
  // limits.
  std::string GetVersion(const std::string&) const override { return "1.0.0"; }
  void Put(const std::string& id, const std::string& key, nlohmann::json value) {
    std::lock_guard lock(mu);
    values[id][key] = std::move(value);
  }
  mutable std::mutex mu;
  std::map<std::string, SettingValues> values;
};

struct PushHost : PluginHost {
  FakeSource source;
  // Declared after source, whose address it keeps, so it is also destroyed before it.
  ConfigPush push{&source, sups, sink.Reporter(), &health};

  PushHost() { MakeActivation(&push); }
  // The body runs before the members are destroyed, so processes still running are stopped while
  // push and source exist.
  ~PushHost() { (void)stopper->StopTargets(Context::Background(), sups->TakeRunningTargets(), std::chrono::milliseconds(10)); }

  // A running plugin whose calls are counted in <root>/<id>.dump.calls.
  Endpoint Run(const std::string& id) {
    Install(id);
    // This setting is itself pushed, which is why the tests find "enabled=true" among the values.
    source.Put(id, "enabled", true);
    SetFor(id, "QUORL_TEST_DUMP", root + "/" + id + ".dump");
    // The hold is not released here, so it lasts for the rest of the test.
    auto got = activation->EnsureActive(Context::Background(), id, Holder{"Test", "", "", "hold"});
    EXPECT_TRUE(got.has_value()) << got.error().Message();
    return got.value_or(Endpoint{});
  }
  // Returns 0 if there is no file or no such line; "configure=3" gives 3, as the prefix is ten
  // characters long.
  int Configures(const std::string& id) const {
    std::ifstream in(root + "/" + id + ".dump.calls");
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with("configure=")) return std::stoi(line.substr(10));
    }
    return 0;
  }
  std::vector<std::string> PushedValues(const std::string& id) const {
    std::ifstream in(root + "/" + id + ".dump.configure");
    std::vector<std::string> values;
    for (std::string line; std::getline(in, line);) {
      // Cuts the prefix alone: "value=enabled=true" becomes "enabled=true".
      if (line.starts_with("value=")) values.push_back(line.substr(6));
    }
    return values;
  }
};

TEST(ConfigPushTest, RefusalsBecomeAConfigureNoticeThatASuccessRemoves) {
  PushHost host;
  host.SetFor("t.p", "QUORL_TEST_CONFIGURE", "refuse");
  host.Run("t.p");
  EXPECT_EQ(host.Configures("t.p"), 1);
  // No refusal has been set yet, so the configure made by the start succeeds and leaves no notice.
  EXPECT_TRUE(host.health.List().empty());

  const std::string ell = "\xe2\x80\xa6";
  std::string long600;
  // Alternates one-byte and two-byte characters, 600 characters in 900 bytes, so a cut that
  // counted bytes would give other lengths.
  for (int i = 0; i < 600; ++i) long600 += (i % 2 != 0) ? "\xc3\xa9" : "r";
  // The first two cases sit on either side of the limit of 120: one character more is cut to 119
  // and the ellipsis and keeps its full text as detail, while exactly 120 stays as it is.
  struct Case {
    std::string refusal, text, detail;
  } cases[] = {
      {std::string(121, 'x'), std::string(119, 'x') + ell, std::string(121, 'x')},
      {std::string(120, 'y'), std::string(120, 'y'), ""},
      {long600, "", ""},  // checked by length below
  };
  for (const auto& c : cases) {
    host.source.Put("t.p", "refusal", c.refusal);
    auto pushed = host.push.NotifyPluginConfig(Context::Background(), "t.p");
    ASSERT_FALSE(pushed.has_value());
    const auto* refused = base::As<RefusedError>(pushed.error());
    ASSERT_NE(refused, nullptr) << pushed.error().Message();
    // The error carries the whole refusal; the cut applies to the notice alone.
    EXPECT_EQ(pushed.error().Message(), "configure plugin t.p: " + c.refusal);
    auto notices = host.health.List();
    // Still one after each round, as a new refusal takes the place of the notice under the same
    // key.
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].Key, "configure");
    EXPECT_EQ(notices[0].Action->Command, "app:settings.open");
    if (c.refusal == long600) {
      // 119 characters of the refusal and the ellipsis; the detail holds the first 500 of the 600.
      EXPECT_EQ(base::RuneCount(notices[0].Text), 120u);
      EXPECT_TRUE(notices[0].Text.ends_with(ell));
      EXPECT_EQ(base::RuneCount(notices[0].Detail), 500u);
      EXPECT_TRUE(long600.starts_with(notices[0].Detail));
    } else {
      EXPECT_EQ(notices[0].Text, c.text);
      EXPECT_EQ(notices[0].Detail, c.detail);
    }
  }
  host.source.Put("t.p", "refusal", "");
  ASSERT_TRUE(host.push.NotifyPluginConfig(Context::Background(), "t.p").has_value());
  EXPECT_TRUE(host.health.List().empty());
  // One from the start, three refusals and the success.
  EXPECT_EQ(host.Configures("t.p"), 5);
}

TEST(ConfigPushTest, UnimplementedConfigureCountsAsDeliveredWithoutWatchers) {
  PushHost host;
  host.SetFor("t.p", "QUORL_TEST_CONFIGURE", "unimplemented");
  std::atomic<int> watched = 0;
  auto stop = host.push.WatchPluginConfig("t.p", [&] { ++watched; });
  host.Run("t.p");
  ASSERT_TRUE(host.push.NotifyPluginConfig(Context::Background(), "t.p").has_value());
  EXPECT_TRUE(host.health.List().empty());
  // Delivered: a refresh without forced plugins leaves it alone.
  ASSERT_TRUE(host.push.Refresh(Context::Background(), {}).has_value());
  // The start and the notification. The refresh adds none, because IsDue finds the plugin in the
  // delivered set.
  EXPECT_EQ(host.Configures("t.p"), 2);
  // Send answers "not sent" without an error, and Deliver runs watchers after a sent configuration
  // only.
  EXPECT_EQ(watched.load(), 0);
  // Forced, it is pushed again.
  ASSERT_TRUE(host.push.Refresh(Context::Background(), {"t.p"}).has_value());
  // Forcing takes the plugin out of the delivered set, which makes it due again.
  EXPECT_EQ(host.Configures("t.p"), 3);
  stop();
  // A missing Configure call is no error, so nothing was reported.
  EXPECT_TRUE(host.Reports().empty());
}

TEST(ConfigPushTest, PerformanceValuesAndRevisions) {
  PushHost host;
  host.Run("t.p");
  // Without a performance profile the host adds no values of its own.
  for (const auto& value : host.PushedValues("t.p")) EXPECT_FALSE(value.starts_with("host.")) << value;
  EXPECT_EQ(host.PushedValues("t.p"), std::vector<std::string>{"enabled=true"});
  EXPECT_EQ(host.push.GetProcessNice(), kBalancedNice);

  const std::string before = host.push.GetPluginConfigRevision("t.p");
  EXPECT_TRUE(std::regex_match(before, std::regex("^[0-9a-f]{64}$")));
  host.source.Put("t.p", "enabled", false);
  // The revision leaves "enabled" out, so switching the plugin off does not alter it.
  EXPECT_EQ(host.push.GetPluginConfigRevision("t.p"), before);
  host.source.Put("t.p", "enabled", true);

  // Profile, threads and nice value, in this order.
  host.push.SetPerformance(Context::Background(), Performance{"fast", 4, 2});
  // The start and this push.
  EXPECT_EQ(host.Configures("t.p"), 2);
  EXPECT_EQ(host.PushedValues("t.p"),
            (std::vector<std::string>{"enabled=true", "host.performanceNice=2", "host.performanceProfile=fast",
                                      "host.performanceThreads=4"}));
  // Settings and version are the same as before, so the difference comes from the limits.
  EXPECT_NE(host.push.GetPluginConfigRevision("t.p"), before);
  host.push.SetPerformance(Context::Background(), Performance{"fast", 4, 2});
  EXPECT_EQ(host.Configures("t.p"), 2);  // unchanged: nothing pushed
  EXPECT_EQ(host.push.GetProcessNice(), 2);

  host.source.Put("t.p", "list", nlohmann::json::array({"a", "b"}));
  host.source.Put("t.p", "count", 2);
  // Lists are written as JSON text, numbers and booleans as plain text.
  EXPECT_EQ(FormatSettingValues(host.source.GetPluginSettings("t.p")),
            (std::map<std::string, std::string>{{"count", "2"}, {"enabled", "true"}, {"list", "[\"a\",\"b\"]"}}));
}

TEST(ConfigPushTest, PushesOfTwoPluginsNeverOverlap) {
  PushHost host;
  const std::string log = host.root + "/configure.log";
  host.Set("QUORL_TEST_CONFIGURE_LOG", log);
  // Keeps each configuration open long enough for two pushes to overlap if nothing held the second
  // one back.
  host.Set("QUORL_TEST_CONFIGURE_DELAY_MS", "150");
  host.Run("a.p");
  host.Run("b.p");
  // Drops the lines written during the two starts, so that the four read below belong to the two
  // notifications.
  std::filesystem::remove(log);
  std::thread a([&] { EXPECT_TRUE(host.push.NotifyPluginConfig(Context::Background(), "a.p").has_value()); });
  std::thread b([&] { EXPECT_TRUE(host.push.NotifyPluginConfig(Context::Background(), "b.p").has_value()); });
  a.join();
  b.join();
  std::ifstream in(log);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 4u);
  // Skips "begin " and "end ", six and four characters, leaving the plugin's name. Either plugin
  // may come first, but a begin must be followed by the end of the same one; an overlap would show
  // two begins in a row.
  EXPECT_EQ(lines[0].substr(6), lines[1].substr(4));
  EXPECT_TRUE(lines[0].starts_with("begin ") && lines[1].starts_with("end ")) << lines[0] << lines[1];
  EXPECT_TRUE(lines[2].starts_with("begin ") && lines[3].starts_with("end ")) << lines[2] << lines[3];
}

TEST(ConfigPushTest, AStoppedPluginsWatchersRunInsteadOfACall) {
  PushHost host;
  host.Install("t.p");
  host.source.Put("t.p", "enabled", true);
  std::atomic<int> watched = 0;
  auto stop = host.push.WatchPluginConfig("t.p", [&] { ++watched; });
  // The plugin is installed but not started, so there is no snapshot, and Configure runs the
  // watchers and succeeds.
  ASSERT_TRUE(host.push.NotifyPluginConfig(Context::Background(), "t.p").has_value());
  ASSERT_TRUE(Eventually([&] { return watched.load() == 1; }));
  ASSERT_TRUE(host.push.Refresh(Context::Background(), {"t.p"}).has_value());
  // The revision has not changed, yet the count rises: a forced plugin that is not running has its
  // watchers run without a comparison.
  ASSERT_TRUE(Eventually([&] { return watched.load() == 2; }));
  stop();
  // Neither call started a process.
  EXPECT_TRUE(host.Spawned().empty());
}

// A plugin that goes after each piece of work is started again by the next
// calls; none of them may reach it before its configuration was answered.
TEST(ConfigPushTest, NoCallReachesARestartedPluginBeforeItsConfigureWasAnswered) {
  PushHost host;
  const std::string log = host.root + "/configure.log";
  host.Set("QUORL_TEST_CONFIGURE_LOG", log);
  // Widens the window between the ready line and the configuration.
  host.Set("QUORL_TEST_CONFIGURE_DELAY_MS", "300");
  host.Install("t.p");
  host.source.Put("t.p", "enabled", true);
  for (int round = 0; round < 2; ++round) {
    constexpr int kCallers = 8;
    std::atomic<int> ready = 0;
    // Each thread writes its own element, and they are read after the join.
    std::vector<std::string> seen(kCallers);
    std::vector<std::thread> callers;
    for (int i = 0; i < kCallers; ++i) {
      callers.emplace_back([&, i] {
        // Holds the callers back until all eight are there, so they ask for the same start
        // together.
        ++ready;
        while (ready.load() < kCallers) std::this_thread::yield();
        const Holder holder{"Test", "", "", "call " + std::to_string(i)};
        auto got = host.activation->EnsureActive(Context::Background(), "t.p", holder);
        if (!got) {
          seen[i] = "failed: " + got.error().Message();
          return;
        }
        // The plugin writes "end" before it answers the configuration.
        const auto lines = lifecycle::testing::LogLines(log);
        const auto begins = std::count_if(lines.begin(), lines.end(), [](const auto& l) { return l.starts_with("begin "); });
        const auto ends = std::count_if(lines.begin(), lines.end(), [](const auto& l) { return l.starts_with("end "); });
        // The log grows over the rounds: in the second one, two begins and two ends are right. A
        // missing end means the caller got through too early, a further begin a second configure.
        seen[i] = begins == round + 1 && ends == round + 1 ? "configured" : "reached before its configure";
        host.activation->Release("t.p", got->Token, holder);
      });
    }
    for (auto& caller : callers) caller.join();
    for (int i = 0; i < kCallers; ++i) EXPECT_EQ(seen[i], "configured") << "round " << round << ", call " << i;
    // As a plugin that releases its process after each check.
    ASSERT_TRUE(host.stopper->StopTargets(Context::Background(), host.sups->TakeRunningTargets(),
                                          std::chrono::milliseconds(10)).has_value());
    // The next round must find the plugin stopped, or it would reuse the process and see no new
    // configure.
    ASSERT_TRUE(Eventually([&] { return host.State("t.p") == domain::plugin::ProcessState::kDormant; }));
  }
  // One process per round, shared by its eight callers.
  EXPECT_EQ(host.Spawned().size(), 2u);
}

// A start whose caller gave up before the push could begin leaves no
// unconfigured process behind: it goes, and a caller waiting for it has a
// process of its own, configured.
TEST(ConfigPushTest, AStartLeftBeforeItsConfigureStopsThePluginAndTheWaitingCallStartsAfresh) {
  PushHost host;
  const std::string log = host.root + "/configure.log";
  const std::string gate = host.root + "/gate";
  host.Set("QUORL_TEST_CONFIGURE_LOG", log);
  host.Install("a.p");
  host.Install("t.p");
  host.source.Put("a.p", "enabled", true);
  host.source.Put("t.p", "enabled", true);
  // a.p's configuration holds the pushes, one at a time, until the gate opens.
  host.SetFor("a.p", "QUORL_TEST_CONFIGURE_GATE", gate);
  std::thread holder([&] {
    EXPECT_TRUE(host.activation->EnsureActive(Context::Background(), "a.p", Holder{"Test", "", "", "a"}).has_value());
  });
  // The first log line shows that a.p's configure has begun and so holds the slot; t.p must not
  // start earlier, or it might be configured without waiting.
  ASSERT_TRUE(Eventually([&] { return !lifecycle::testing::LogLines(log).empty(); }));
  auto [ctx, cancel] = base::WithCancel(Context::Background());
  // The init capture gives the thread a context of its own to hold.
  std::thread leaver([&, ctx = ctx] {
    auto got = host.activation->EnsureActive(ctx, "t.p", Holder{"Test", "", "", "leaves"});
    EXPECT_FALSE(got.has_value());
  });
  // Started and waiting for the push.
  ASSERT_TRUE(Eventually([&] { return host.sups->GetEndpoint("t.p").has_value(); }));
  // The process of the start that is about to be given up, kept to tell it from the later one.
  const int first = host.Spawned().back();
  // Starts as a failure, so the check below cannot pass unless the call has assigned its answer.
  base::Result<Endpoint> waited = base::Fail(base::NewError("not called"));
  std::thread waiter([&] { waited = host.activation->EnsureActive(Context::Background(), "t.p", Holder{"Test", "", "", "waits"}); });
  // t.p's start is waiting in Lock; its ended context makes ConfigureActivated fail, and with it
  // the start.
  cancel();
  leaver.join();
  // The gate is still closed, so the process goes without waiting for a.p's push to finish.
  ASSERT_TRUE(Eventually([&] { return lifecycle::testing::ProcessGone(first); }));
  // Lets a.p's configure end, which frees the slot for t.p's second process.
  std::ofstream(gate) << "open";
  waiter.join();
  holder.join();
  ASSERT_TRUE(waited.has_value()) << waited.error().Message();
  EXPECT_NE(host.Spawned().back(), first);
  const auto lines = lifecycle::testing::LogLines(log);
  // t.p's configure was answered last, after the gate had opened, so the waiting caller got a
  // configured process.
  EXPECT_EQ(lines.back(), "end t.p");
}

}  // namespace
}  // namespace quorl::core::kernel::internal::adapter::plugin::delivery
