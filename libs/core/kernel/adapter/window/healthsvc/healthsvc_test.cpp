// The health and process services end to end: the page handler on loopback
// HTTP, the real health store and use cases, and the real plugin host with
// copies of the test plugin for the process watch. The repeats run on a
// fake clock.
#include "core/kernel/adapter/window/healthsvc/healthsvc.h"

#include "core/kernel/domain/plugin/records.h"

#include <gtest/gtest.h>

#include "base/testing/eventually.h"
#include "base/testing/fake_clock.h"
#include "core/kernel/adapter/window/gate/gate.h"
#include "core/kernel/adapter/window/page/page.h"
#include "core/kernel/adapter/window/page/testing/serve.h"
#include "core/kernel/adapter/window/pluginsvc/pluginsvc.h"
#include "core/kernel/domain/plugin/records.h"
#include "core/kernel/usecase/pluginhealth/pluginhealth.h"
#include "core/kernel/usecase/pluginprocess/pluginprocess.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/testing/host/fixture.h"
#include "core/kernel/internal/adapter/plugin/supervision/processes.h"
#include "shared/protocol/connect/curl_client.h"
#include "shared/protocol/connect/error.h"
#include "shared/protocol/connect/loopback_server.h"

namespace quorl::core::kernel::adapter::window::healthsvc {
namespace {

namespace lifecycle = internal::adapter::plugin::lifecycle;
using base::testing::Eventually;
using namespace std::chrono_literals;

// Nothing cancels this context, so a watch opened with it ends only from the server's side or when
// its stream goes away.
const base::Context kCtx = base::Context::Background();

// Holds the set by reference, so the plugin host has to outlive it. A plugin installed after SetUp
// is found as well, since each lookup goes to the live set.
class Manifests final : public port::plugin::PluginManifests {
 public:
  explicit Manifests(const lifecycle::testing::FakeSet& set) : set_(set) {}
  std::optional<::quorl::plugin::catalog::manifest::Discovered> GetPlugin(const std::string& id) const override {
    return set_.GetKnownPlugin(id);
  }

 private:
  const lifecycle::testing::FakeSet& set_;
};

// Tests reach one Handler by two ways. The clients go over HTTP, as the page does, while direct_
// is the same object called in process, so that a test can hand it a context carrying a plugin's
// identity. Both ways end in host_.health, where the tests check what was kept.
class HealthServiceTest : public ::testing::Test {
 protected:
  // The order matters: the use cases come first because the handler parts hold plain pointers to
  // them, then the handlers are mounted, and the server comes last because the clients need its
  // address.
  void SetUp() override {
    host_.Install("acme.proc");
    report_ = std::make_unique<usecase::pluginhealth::Report>(&host_.health, &manifests_);
    clear_ = std::make_unique<usecase::pluginhealth::Clear>(&host_.health);
    HandlerParts health;
    health.uses = {.report = report_.get(), .clear = clear_.get(), .notices = &host_.health};
    // With this left null no id counts as installed, and every report the tests expect to succeed
    // would be refused.
    health.installed = &host_.set;
    // The repeat period stays at its default of one second, so a repeat falls due only when a test
    // moves this clock by that much.
    health.clock = &clock_;
    // The process watch runs on the real clock with a short interval, so a plugin's start and stop
    // show up without a test moving the fake clock.
    watch_ = std::make_unique<usecase::pluginprocess::WatchProcesses>(usecase::pluginprocess::Deps{
        .processes = &running_, .health = &host_.health, .plugins = &manifests_, .clock = &real_,
        .interval = 10ms});
    // Just the process watch and the clock are set. The other uses stay absent, which is what lets
    // a test see GetPlugins answer unimplemented.
    pluginsvc::HandlerParts plugins;
    plugins.processes = watch_.get();
    plugins.clock = &clock_;

    page::WindowServices services;
    direct_ = std::make_shared<Handler>(std::move(health));
    services.plugin_health = direct_;
    services.plugin = std::make_shared<pluginsvc::Handler>(std::move(plugins));
    page::PageSet set;
    set.gate = gate_;
    // The routes are mounted on the very gate the page set carries, so the services and the page
    // handler agree on one gate.
    set.routes = page::MountWindowServices(*gate_, std::move(services));
    server_ = page::testing::Serve(std::move(set));
    auto http = connect::NewCurlClient();
    health_ = v1::quorlv1connect::NewPluginHealthServiceClient(http, server_->BaseUrl());
    plugin_ = v1::quorlv1connect::NewPluginServiceClient(http, server_->BaseUrl());
  }
  // Closes the server while the use cases, clocks and host that its handlers point to still exist.
  void TearDown() override { server_->Close(); }

  // Reports over HTTP with a text made from the key inside markup, so key "disk" also shows
  // whether the text is kept unchanged.
  base::Result<connect::Response<v1::ReportHealthResponse>> Report(const std::string& plugin, const std::string& key,
                                                                   v1::HealthSeverity severity) {
    connect::Request<v1::ReportHealthRequest> request;
    auto& item = *request.mutable_msg()->mutable_item();
    item.set_plugin_id(plugin);
    item.set_key(key);
    item.set_severity(severity);
    item.set_text("<b>" + key + "</b>");
    return health_->ReportHealth(kCtx, request);
  }
  // Gives "plugin/key" for each item in the order of the message, for example "acme.proc/disk".
  // Comparing whole vectors therefore checks order and duplicates too.
  static std::vector<std::string> Keys(const v1::WatchHealthResponse& msg) {
    std::vector<std::string> out;
    for (const auto& item : msg.items()) out.push_back(item.plugin_id() + "/" + item.key());
    return out;
  }

  // Declared first, hence destroyed last: manifests_ and running_ below are built from its
  // members.
  lifecycle::testing::PluginHost host_;
  Manifests manifests_{host_.set};
  internal::adapter::plugin::supervision::RunningProcesses running_{host_.sups};
  base::RealClock real_;
  base::testing::FakeClock clock_;
  std::unique_ptr<usecase::pluginhealth::Report> report_;
  std::unique_ptr<usecase::pluginhealth::Clear> clear_;
  std::unique_ptr<usecase::pluginprocess::WatchProcesses> watch_;
  std::shared_ptr<gate::Gate> gate_ = gate::Gate::Make();
  std::unique_ptr<connect::LoopbackServer> server_;
  std::unique_ptr<v1::quorlv1connect::PluginHealthServiceClient> health_;
  std::unique_ptr<v1::quorlv1connect::PluginServiceClient> plugin_;
  std::shared_ptr<Handler> direct_;
};

// A plugin's front-end at its own origin posts and clears its own plugin's
// items alone: nothing in another's name.
TEST_F(HealthServiceTest, AFrontEndReportsOnlyItsOwnHealth) {
  host_.Install("acme.other");
  // Builds the context of a call from a plugin's front-end: the plugin's id as the caller, with an
  // empty reach.
  auto frontend = [](std::string id) {
    return domain::plugin::WithFrontendReach(domain::plugin::WithCaller(kCtx, {.Who = "", .PluginID = std::move(id)}), {});
  };
  connect::Request<v1::ReportHealthRequest> report;
  auto& item = *report.mutable_msg()->mutable_item();
  item.set_plugin_id("acme.proc");
  item.set_key("disk");
  item.set_severity(v1::HEALTH_SEVERITY_ERROR);
  item.set_text("your disk is failing");
  // The empty id stands for a front-end call that names no plugin. It must be refused too, not
  // treated like the page's own call.
  for (const char* caller : {"acme.other", ""}) {
    auto refused = direct_->ReportHealth(frontend(caller), report);
    ASSERT_FALSE(refused) << caller;
    EXPECT_EQ(connect::CodeOf(refused.error()), connect::Code::kPermissionDenied);
  }
  EXPECT_TRUE(host_.health.List().empty()) << "no notice in another's name";

  // The request is unchanged from the refused ones, so the caller alone decided the outcome.
  ASSERT_TRUE(direct_->ReportHealth(frontend("acme.proc"), report));
  ASSERT_EQ(host_.health.List().size(), 1u);
  connect::Request<v1::ClearHealthRequest> clear;
  clear.mutable_msg()->set_plugin_id("acme.proc");
  clear.mutable_msg()->set_key("disk");
  auto not_cleared = direct_->ClearHealth(frontend("acme.other"), clear);
  ASSERT_FALSE(not_cleared);
  EXPECT_EQ(connect::CodeOf(not_cleared.error()), connect::Code::kPermissionDenied);
  // The notice is still there, so the refusal came before the store was touched.
  EXPECT_EQ(host_.health.List().size(), 1u);
  ASSERT_TRUE(direct_->ClearHealth(frontend("acme.proc"), clear));
  EXPECT_TRUE(host_.health.List().empty());
}

TEST_F(HealthServiceTest, ReportsNameAnInstalledPluginAndKeepOffTheCoreKeys) {
  struct Case {
    std::string plugin;
    std::string key;
    std::string message;  // empty: any
  };
  // The plugin ids here are empty, shaped like paths, or simply not installed, and two cases pair
  // an installed plugin with a reserved key. The explicit length 9 keeps the zero byte inside
  // "acme", zero, "proc"; without it the string would stop after four characters.
  const Case refused[] = {
      {"", "disk", "the request names no plugin"},
      {"acme.proc", "search", ""},
      {"acme.proc", "start", ""},
      {"../x", "disk", ""},
      {"a.b/../../c", "disk", ""},
      {std::string("acme\0proc", 9), "disk", ""},
      {"nobody.here", "disk", ""},
  };
  for (const auto& c : refused) {
    auto answer = Report(c.plugin, c.key, v1::HEALTH_SEVERITY_WARNING);
    ASSERT_FALSE(answer) << c.plugin << " " << c.key;
    EXPECT_EQ(connect::CodeOf(answer.error()), connect::Code::kInvalidArgument) << c.plugin << " " << c.key;
    if (!c.message.empty()) {
      EXPECT_EQ(connect::MessageOf(answer.error()), c.message);
    }
  }
  EXPECT_TRUE(host_.health.List().empty());

  // The same helper with an installed plugin and a free key succeeds, so the refusals above came
  // from the values.
  ASSERT_TRUE(Report("acme.proc", "disk", v1::HEALTH_SEVERITY_WARNING));
  ASSERT_EQ(host_.health.List().size(), 1u);
  EXPECT_EQ(host_.health.List()[0].Text, "<b>disk</b>") << "kept as plain text";

  connect::Request<v1::ClearHealthRequest> clear;
  clear.mutable_msg()->set_plugin_id("acme.proc");
  clear.mutable_msg()->set_key("never-set");
  EXPECT_TRUE(health_->ClearHealth(kCtx, clear)) << "clearing what is not there succeeds";
  // Only the plugin id changes from the request that just succeeded.
  clear.mutable_msg()->set_plugin_id("");
  EXPECT_EQ(connect::MessageOf(health_->ClearHealth(kCtx, clear).error()), "the request names no plugin");
}

TEST_F(HealthServiceTest, AWatchRepeatsItsLastListAndRestartsThePeriodOnAChange) {
  ASSERT_TRUE(Report("acme.proc", "disk", v1::HEALTH_SEVERITY_WARNING));
  auto stream = std::move(health_->WatchHealth(kCtx, {})).value();
  ASSERT_TRUE(stream->Receive());
  EXPECT_EQ(Keys(stream->Msg()), std::vector<std::string>{"acme.proc/disk"}) << "the current list at once";
  for (int i = 0; i < 3; ++i) {
    // A pending timer shows that the watch has read the clock and set its due time. If the clock
    // moved before that, the due time would lie a full second after the move and Receive would
    // wait for a repeat that is not due.
    ASSERT_TRUE(Eventually([&] { return clock_.PendingTimers() == 1; }));
    clock_.Advance(1s);
    ASSERT_TRUE(stream->Receive());
    EXPECT_EQ(Keys(stream->Msg()), std::vector<std::string>{"acme.proc/disk"}) << "repeat " << i;
  }

  // A change 0.9 s after the last message goes out at once; the repeat that
  // was due 0.1 s later does not, the next one is due 1 s after the change.
  clock_.Advance(900ms);
  // The clock stands at 3.9 s after three repeats, with the next due at 4.0 s. This change moves
  // the due time to 4.9 s.
  ASSERT_TRUE(Report("acme.proc", "net", v1::HEALTH_SEVERITY_ERROR));
  ASSERT_TRUE(stream->Receive());
  EXPECT_EQ(Keys(stream->Msg()), (std::vector<std::string>{"acme.proc/disk", "acme.proc/net"}));
  // Now 4.8 s, past the old due time and short of the new one. No wait for a timer is needed:
  // Repeat moves the due time before it sends, so it had moved once the message arrived. A wait
  // still set for 4.0 s may fire, but is dropped because it no longer matches.
  clock_.Advance(900ms);
  // An OK severity takes the item off the list, and as a change it moves the due time again, to
  // 5.8 s.
  ASSERT_TRUE(Report("acme.proc", "disk", v1::HEALTH_SEVERITY_OK));
  ASSERT_TRUE(stream->Receive());
  EXPECT_EQ(Keys(stream->Msg()), std::vector<std::string>{"acme.proc/net"}) << "no repeat came in between";
  ASSERT_TRUE(Eventually([&] { return clock_.PendingTimers() >= 1; }));
  clock_.Advance(1s);
  ASSERT_TRUE(stream->Receive());
  EXPECT_EQ(Keys(stream->Msg()), std::vector<std::string>{"acme.proc/net"});
}

TEST_F(HealthServiceTest, TheProcessWatchShowsTheTestPluginWhileItRuns) {
  auto unserved = plugin_->GetPlugins(kCtx, {});
  ASSERT_FALSE(unserved);
  EXPECT_EQ(connect::CodeOf(unserved.error()), connect::Code::kUnimplemented);
  EXPECT_EQ(connect::MessageOf(unserved.error()), "quorl.v1.PluginService.GetPlugins is not implemented");

  auto stream = std::move(plugin_->WatchPluginProcesses(kCtx, {})).value();
  // Reads on until a message shows the wanted state, passing over earlier lists. The stream stays
  // on the matching message, so the caller can inspect it afterwards; false means the stream ended
  // first.
  auto lists = [&](bool running) {
    while (stream->Receive()) {
      bool listed = false;
      for (const auto& p : stream->Msg().processes()) listed = listed || p.plugin_id() == "acme.proc";
      if (listed == running) return true;
    }
    return false;
  };
  auto lease = host_.activation->EnsureActive(kCtx, "acme.proc", domain::plugin::Holder{"Test", "", "", "use"});
  ASSERT_TRUE(lease) << lease.error().Message();
  ASSERT_TRUE(lists(true));
  EXPECT_EQ(stream->Msg().processes(0).plugin_name(), "Plugin acme.proc");
  EXPECT_GT(stream->Msg().processes(0).start_time_unix_ms(), 0);
  // The lease goes back with its token and the same holder that took it, before the plugin is
  // stopped.
  host_.activation->Release("acme.proc", lease->Token, domain::plugin::Holder{"Test", "", "", "use"});
  ASSERT_TRUE(host_.stopper->StopPlugin(kCtx, "acme.proc"));
  ASSERT_TRUE(lists(false));
}

}  // namespace
}  // namespace quorl::core::kernel::adapter::window::healthsvc
