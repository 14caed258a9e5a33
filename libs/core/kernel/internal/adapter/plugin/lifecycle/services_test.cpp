/*
 * Tests the services against a fake registry and a fake endpoint that record the calls they get.
 * The tests play the registry's part by calling the observer that the services installed, then
 * look at the download count, the cancelled ids and what was passed on. One test goes through
 * Processes to see the services' port and variables in a complete launch list. The rest covers the
 * observer's removal on destruction, the endpoint's single opening and the dependency log.
 */
#include "core/kernel/internal/adapter/plugin/lifecycle/services.h"

#include <gtest/gtest.h>

#include "base/testing/fake_clock.h"
#include "core/kernel/domain/plugin/testing/errors.h"

namespace quorl::core::kernel::internal::adapter::plugin::lifecycle {
namespace {

using base::Context;
using domain::plugin::DependencyResolution;
using domain::plugin::DependencyState;
using domain::plugin::ResolvedDependency;

// Two names steer it: the kind "unknown" cannot be provisioned, and the id "broken" fails in
// Provision. Anything else succeeds.
class FakeRegistry final : public DependencyRegistry {
 public:
  std::map<std::string, std::map<std::string, std::string>> vars;  // by requirement id
  std::vector<std::string> cancelled, provisioned;
  // Public, so that a test can send status reports through it and check whether one is set.
  DependencyObserver observer;

  bool CanProvision(const DependencyRequirement& r) override { return r.Kind != "unknown"; }
  bool Cancel(const DependencyRequirement& r) override {
    cancelled.push_back(r.ID);
    return true;
  }
  base::Result<ResolvedDependency> Provision(const Context&, const DependencyRequirement& r,
                                             domain::plugin::DependencyReport) override {
    // Noted before the failure check, so the list shows attempts and not only successes.
    provisioned.push_back(r.ID);
    if (r.ID == "broken") return base::Fail(base::NewError("checksum mismatch"));
    return ResolvedDependency{};
  }
  base::Result<DependencyResolution> Resolve(const DependencyRequirement& r) override {
    DependencyResolution resolution;
    // An id without an entry gets an empty map from operator[], so it resolves to no variables
    // rather than to an error.
    resolution.Resolved.EnvVars = vars[r.ID];
    return resolution;
  }
  void SetObserver(DependencyObserver o) override { observer = std::move(o); }
};

// Port 0 stands for "not open". Only Open changes it, and it counts its calls so that a second
// opening would show.
class FakeEndpoint final : public HostEndpoint {
 public:
  int port = 0;
  int opens = 0;
  std::vector<std::string> cleared;
  base::Result<int> Open(const Context&) override {
    ++opens;
    port = 4711;
    return port;
  }
  int GetPort() const override { return port; }
  void ClearPlugin(const std::string& id) override { cleared.push_back(id); }
  base::Result<void> Close(const Context&) override { return base::Ok(); }
};

// The default kind is one the fake registry can provision; pass "unknown" to have the requirement
// refused.
DependencyRequirement Req(std::string id, std::string kind = "runtime") {
  DependencyRequirement r;
  r.ID = std::move(id);
  r.Kind = std::move(kind);
  return r;
}

TEST(ServicesTest, DependencyVariablesInOrderAndNamesChecked) {
  auto registry = std::make_shared<FakeRegistry>();
  Services services(nullptr, nullptr, [registry] { return registry; });
  // Z_LIB is written first but expected second: names are sorted within a requirement, while
  // B_HOME comes last because its requirement does. The QUORL_ONNX_RUNTIME_LIB name also shows
  // that not everything beginning "QUORL_" is reserved.
  registry->vars["a"] = {{"Z_LIB", "/z"}, {"QUORL_ONNX_RUNTIME_LIB", "/onnx"}};
  registry->vars["b"] = {{"B_HOME", "/b"}};
  auto vars = services.GetRuntimeVars(Context::Background(), {Req("a"), Req("b")});
  ASSERT_TRUE(vars.has_value()) << vars.error().Message();
  EXPECT_EQ(*vars, (std::vector<std::string>{"QUORL_ONNX_RUNTIME_LIB=/onnx", "Z_LIB=/z", "B_HOME=/b"}));

  // Three reserved names, then a hyphen, a leading digit and the empty name, one for each way a
  // name can be refused.
  for (const std::string name : {"QUORL_PLUGIN_TOKEN", "QUORL_HOST_PORT", "QUORL_VAULT_PATH", "A-B", "1A", ""}) {
    // Replaces the whole map each round, so that only the name under test can cause the refusal.
    registry->vars["c"] = {{name, "x"}};
    auto refused = services.GetRuntimeVars(Context::Background(), {Req("c")});
    ASSERT_FALSE(refused.has_value()) << name;
    EXPECT_EQ(refused.error().Message(), base::Sprintf("resolve c: runtime unavailable: the variable name %q", name));
    EXPECT_TRUE(base::Is(refused.error(), ErrRuntimeUnavailable()));
  }
  auto unknown = services.GetRuntimeVars(Context::Background(), {Req("x", "unknown")});
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().Message(), "runtime unavailable: nothing provisions unknown x");

  // Even the callbacks are missing here. No requirements still succeed with an empty list, while a
  // single one fails because nothing can provision it.
  Services none(nullptr, nullptr, nullptr);
  EXPECT_TRUE(none.GetRuntimeVars(Context::Background(), {})->empty());
  EXPECT_FALSE(none.GetRuntimeVars(Context::Background(), {Req("a")}).has_value());
  none.CancelDependencies();  // nothing to cancel, nothing to fail
}

TEST(ServicesTest, ProvisioningAndDownloadBook) {
  auto registry = std::make_shared<FakeRegistry>();
  Services services(nullptr, nullptr, [registry] { return registry; });
  // "never" stands behind the failing requirement, so its absence from the provisioned list shows
  // that the loop stopped.
  auto failed = services.EnsureProvisioned(Context::Background(), {Req("ok"), Req("broken"), Req("never")});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().Message(), "provision broken: checksum mismatch");
  EXPECT_EQ(registry->provisioned, (std::vector<std::string>{"ok", "broken"}));

  std::vector<std::string> seen;
  services.ObserveDependencies([&](const DependencyRequirement& r, const DependencyStatus&) { seen.push_back(r.ID); });
  ASSERT_TRUE(registry->observer);
  DependencyStatus provisioning;
  provisioning.State = DependencyState::kProvisioning;
  DependencyStatus ready;
  ready.State = DependencyState::kReady;
  // Two downloads start and a finishes, which leaves b alone in the book: the count is 1 and only
  // b is cancelled.
  registry->observer(Req("a"), provisioning);
  registry->observer(Req("b"), provisioning);
  registry->observer(Req("a"), ready);  // done: nothing to cancel
  EXPECT_EQ(services.CountDownloads(), 1u);
  services.CancelDependencies();
  EXPECT_EQ(registry->cancelled, std::vector<std::string>{"b"});
  // The observer gets every report, including the one that ended a download.
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "a"}));
}

// The registry outlives the services (the host's plugins go before its
// downloads), and a download still under way reports after they went.
TEST(ServicesTest, GoingTakesTheObserverOffTheRegistry) {
  // The test keeps its own reference, so the registry is still there to look at after the services
  // are gone.
  auto registry = std::make_shared<FakeRegistry>();
  {
    Services services(nullptr, nullptr, [registry] { return registry; });
    services.ObserveDependencies([](const DependencyRequirement&, const DependencyStatus&) {});
    ASSERT_TRUE(registry->observer);
  }
  // An observer left behind would hold a pointer to the destroyed services.
  EXPECT_FALSE(registry->observer);
  // Services that never observed leave the registry's observer alone.
  registry->observer = [](const DependencyRequirement&, const DependencyStatus&) {};
  { Services bystander(nullptr, nullptr, [registry] { return registry; }); }
  EXPECT_TRUE(registry->observer);
}

TEST(ServicesTest, HostEndpointOpensOnceAndNeverWhileClosing) {
  auto endpoint = std::make_shared<FakeEndpoint>();
  Mode mode;
  Services services(&mode, [endpoint] { return endpoint; }, nullptr);
  // Closed before the first call, with the port still 0: the call returns that 0 and does not open
  // the endpoint.
  mode.Close();
  EXPECT_EQ(services.OpenHostEndpoint(Context::Background()), 0);
  EXPECT_EQ(endpoint->opens, 0);

  Mode open;
  // The same endpoint under a mode that is not closed. The first call opens it; the second finds
  // port 4711 and returns it, so opens stays at 1.
  Services running(&open, [endpoint] { return endpoint; }, nullptr);
  EXPECT_EQ(running.OpenHostEndpoint(Context::Background()), 4711);
  EXPECT_EQ(running.OpenHostEndpoint(Context::Background()), 4711);
  EXPECT_EQ(endpoint->opens, 1);
  running.ClearPlugin("p");
  EXPECT_EQ(endpoint->cleared, std::vector<std::string>{"p"});
  // Here the callback exists but yields a null pointer, which must count as no endpoint, just like
  // a missing callback.
  Services without(&open, [] { return std::shared_ptr<HostEndpoint>(); }, nullptr);
  EXPECT_EQ(without.OpenHostEndpoint(Context::Background()), 0);
}

TEST(ServicesTest, LaunchVariablesCarryHostPortStorageAndDependencies) {
  auto registry = std::make_shared<FakeRegistry>();
  registry->vars["a"] = {{"A_LIB", "/a"}};
  auto endpoint = std::make_shared<FakeEndpoint>();
  Mode mode;
  Services services(&mode, [endpoint] { return endpoint; }, [registry] { return registry; });
  base::testing::FakeClock clock;
  domain::plugin::testing::ReportedErrors reports;
  Processes processes(supervision::Supervisors::New(), &clock, &reports, &services, nullptr, nullptr, nullptr);
  // The fixed variables come first and the dependencies' follow. The host port in the expected
  // list shows that building it opened the endpoint, which nothing did before.
  auto vars = processes.GetLaunchVars(Context::Background(), "p", {Req("a")}, 0, "/vault", "tok");
  ASSERT_TRUE(vars.has_value());
  EXPECT_EQ(*vars, (std::vector<std::string>{"QUORL_VAULT_PATH=/vault", "QUORL_PLUGIN_PORT=0", "QUORL_PLUGIN_TOKEN=tok",
                                             "QUORL_PLUGIN_ID=p", "QUORL_HOST_PORT=4711", "A_LIB=/a"}));
  // The services' error is passed up with the plugin's name in front. It is returned to the caller
  // only, so the reports stay empty.
  auto failed = processes.GetLaunchVars(Context::Background(), "p", {Req("x", "unknown")}, 0, "", "tok");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().Message(), "launch plugin p: runtime unavailable: nothing provisions unknown x");
  EXPECT_TRUE(reports.Messages().empty());
}

// One call for each kind of outcome: provisioning logs nothing, ready logs at info level and
// failed at error level.
TEST(ServicesTest, DependencyStatusLog) {
  std::vector<domain::logs::Entry> entries;
  auto log = [&](const domain::logs::Entry& e) { entries.push_back(e); };
  DependencyStatus status;
  status.State = DependencyState::kProvisioning;
  RecordDependencyStatus(log, "onnx", status);
  EXPECT_TRUE(entries.empty());
  status.State = DependencyState::kReady;
  RecordDependencyStatus(log, "onnx", status);
  status.State = DependencyState::kFailed;
  // Contains quotes, to show that %q escapes them inside the quoted property value.
  status.Error = "no \"space\"";
  RecordDependencyStatus(log, "onnx", status);
  // Without a log function the call must simply return; the count of two below shows that it added
  // nothing.
  RecordDependencyStatus(nullptr, "onnx", status);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].Message, "Plugin dependency ready");
  EXPECT_EQ(entries[0].Level, domain::logs::Level::kInfo);
  EXPECT_EQ(entries[0].Properties, (std::map<std::string, std::string>{{"dependency", "\"onnx\""}}));
  EXPECT_EQ(entries[1].Level, domain::logs::Level::kError);
  EXPECT_EQ(entries[1].Properties.at("error"), "\"no \\\"space\\\"\"");
  // The time is left at its default; setting it is not the job of this function.
  EXPECT_EQ(entries[1].Time, base::Time());
}

}  // namespace
}  // namespace quorl::core::kernel::internal::adapter::plugin::lifecycle
