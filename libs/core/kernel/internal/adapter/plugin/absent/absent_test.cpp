#include "core/kernel/internal/adapter/plugin/absent/absent.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/kernel/internal/adapter/pluginnotify/testing/fakes.h"

namespace quorl::core::kernel::internal::adapter::plugin::absent {
namespace {

using base::Context;
using domain::plugin::ErrUnavailable;
using domain::plugin::Holder;
using domain::plugin::UnavailableError;

TEST(RuntimeTest, EveryRequestForAPluginIsRefusedWithTheReason) {
  // Each case pairs a Runtime with the exact messages expected for a request by id and for one by
  // capability.
  struct Case {
    std::string name;
    Runtime runtime;
    std::string byID;          // for "org.x.p"
    std::string byCapability;  // for "search.source"
    bool safe;
  };
  const std::vector<Case> cases = {
      {"no plugin host", Runtime::NotInstalled(), "plugin org.x.p is not installed",
       "the plugin for search.source is not installed", false},
      {"safe mode", Runtime::SafeMode(), "plugin org.x.p is disabled: quorl is running in safe mode",
       "the plugin for search.source is disabled: quorl is running in safe mode", true},
  };
  const Holder holder{"Search", "", "", "search"};
  // Copies the case because the cases are const while EnsureActive and RetryPlugin are not const
  // methods.
  for (Case c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<base::Error> byID;
    byID.push_back(c.runtime.EnsureActive(Context::Background(), "org.x.p", holder).error());
    byID.push_back(c.runtime.EnsureActiveForQuestion(Context::Background(), "org.x.p", holder).error());
    byID.push_back(c.runtime.RetryPlugin(Context::Background(), "org.x.p").error());
    for (const base::Error& err : byID) {
      EXPECT_EQ(err.Message(), c.byID);
      EXPECT_TRUE(base::Is(err, ErrUnavailable()));
      // ErrSafeMode is found through the cause inside the UnavailableError, so it matches only for
      // the Runtime that SafeMode() built.
      EXPECT_EQ(base::Is(err, ErrSafeMode()), c.safe);
      const auto* unavailable = base::As<UnavailableError>(err);
      ASSERT_NE(unavailable, nullptr);
      EXPECT_EQ(unavailable->PluginID, "org.x.p");
      EXPECT_EQ(unavailable->Capability, "");
      EXPECT_EQ(static_cast<bool>(unavailable->Err), c.safe);  // a cause only in safe mode
    }
    // Asked by capability the roles swap: Capability is filled and PluginID stays empty.
    const base::Error err = c.runtime.ResolveCapability("search.source").error();
    EXPECT_EQ(err.Message(), c.byCapability);
    const auto* unavailable = base::As<UnavailableError>(err);
    ASSERT_NE(unavailable, nullptr);
    EXPECT_EQ(unavailable->Capability, "search.source");
    EXPECT_EQ(unavailable->PluginID, "");
  }
}

TEST(RuntimeTest, ListingsAreEmptyAndNotificationsDropped) {
  Runtime runtime = Runtime::SafeMode();
  EXPECT_TRUE(runtime.GetPluginInfos().empty());
  EXPECT_FALSE(runtime.ResolveService("org.x.p.Api").has_value());
  EXPECT_FALSE(runtime.GetPlugin("org.x.p").has_value());
  EXPECT_FALSE(runtime.ResolveNoteProfile("deck").has_value());
  EXPECT_FALSE(runtime.IsPluginEnabled("org.x.p"));
  EXPECT_FALSE(runtime.IsEnabled("org.x.p"));
  EXPECT_FALSE(runtime.IsPluginSuspended("org.x.p"));
  // Runtime declares no Clients of its own; this is what it inherits from its base, and callers
  // must expect null.
  EXPECT_EQ(runtime.Clients(), nullptr);
  // Dropped without a trace.
  runtime.Release("org.x.p", "token", {});
  runtime.ReleaseQuestion("org.x.p", "token", {});
  runtime.EmitEvent("onIndexChanged:v1");
  runtime.EmitFilesChanged("v1", {});
  bool called = false;
  // This callback and the one given to WatchPluginConfig share the flag, so one check at the end
  // covers both.
  runtime.SetOnFailureCleared([&](const std::string&) { called = true; });
  // Tries to leave safe mode; the refusal at the end of the test shows that the reason fixed at
  // construction still holds.
  runtime.SetSafeMode(false);
  runtime.SetVaultPath("/v");
  auto stop = runtime.WatchPluginConfig("org.x.p", [&] { called = true; });
  stop();
  stop();  // any number of times
  EXPECT_FALSE(called);
  EXPECT_EQ(runtime.EnsureActive(Context::Background(), "org.x.p", {}).error().Message(),
            "plugin org.x.p is disabled: quorl is running in safe mode");  // SetSafeMode changed nothing
}

TEST(ProcessesTest, NothingRunsAndNothingChanges) {
  Processes processes;
  EXPECT_TRUE(processes.ListProcesses().empty());
  auto changes = processes.WatchProcesses(Context::Background());
  // A watcher gets a real queue, so it can poll without a null check.
  ASSERT_NE(changes, nullptr);
  EXPECT_FALSE(changes->TryPop().has_value());
  // The queue is empty yet open, so a watcher sees "no change so far" rather than the end of the
  // stream.
  EXPECT_FALSE(changes->IsClosed());
}

TEST(SettingsTest, AcceptsEverythingAndDeclaresNothing) {
  Settings settings;
  EXPECT_FALSE(settings.GetPluginSettingDeclarations("org.x.p").has_value());
  EXPECT_TRUE(settings.Refresh(Context::Background(), {"org.x.p"}));
  // Text, a negative number, null and an object: with no declarations to check against, neither
  // type nor range matters.
  for (const port::settings::Value& value :
       {port::settings::Value("text"), port::settings::Value(-1), port::settings::Value(nullptr),
        port::settings::Value::object({{"a", 1}})}) {
    EXPECT_TRUE(settings.CheckPluginSetting("org.x.p", "any.key", value)) << value.dump();
  }
  // The context is cancelled before use, and TeardownAll must still succeed, since there is
  // nothing to wait for.
  auto [ended, cancel] = base::WithCancel(Context::Background());
  cancel();
  EXPECT_TRUE(settings.TeardownAll(ended, std::chrono::seconds(2)));
  bool called = false;
  settings.ObserveDependencies([&](const auto&, const auto&) { called = true; });
  const pluginnotify::testing::RecordedValues store;
  // The store is set before the settings are pushed, so a Settings that saved values would have
  // somewhere to write them; Kept() must still be empty afterwards.
  settings.SetValueStore(&store);
  settings.SetSettings({{"org.x.p", {{"k", "v"}}}});
  settings.SetPerformance(Context::Background(), {"quiet", 1, 10});
  settings.CancelDependency({});
  settings.CancelDependencies();
  EXPECT_FALSE(called);
  EXPECT_TRUE(store.Kept().empty());
}

}  // namespace
}  // namespace quorl::core::kernel::internal::adapter::plugin::absent
