/*
 * Calls the services through which plugins report on themselves (health items, log entries,
 * process release) and then looks at what was kept. SelfHost lends the test's own log and a
 * release that records the caller and stops nothing, while HealthHost keeps the window's services
 * and reads the items back from the host's plugin roles. Health items and log entries must be
 * filed under the calling plugin, whatever id or source the request names.
 */
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/shell.h"
#include "core/kernel/container/testing/hostnotes/self.h"
#include "core/kernel/container/testing/hostnotes/window.h"
#include "quorl/v1/health.pb.h"
#include "quorl/v1/logs.pb.h"
#include "quorl/v1/plugin.pb.h"

namespace quorl::core::kernel::container::testing::hostendpoint {
namespace {

namespace v1 = quorl::v1;

// The programs' window over the real plugin host, with the test's log and
// process release lent in place of the window's and the host's.
struct SelfHost {
  // Must stay ahead of host: host's initializer calls self.Lend(), and the lent pointers lead into
  // self, which therefore has to be destroyed last.
  LentSelf self;
  PluginWindowRoad host{{}, {.lent = self.Lend()}};
};

using base::testing::ShellOutput;

// The health items plugins report, in the programs' window over the real
// plugin host, which keeps them.
struct HealthHost {
  PluginWindowRoad w{{}};

  // The plugin argument is the caller whose token is used, and named is the id written into the
  // item, so a test can report under another plugin's name.
  Answered<v1::ReportHealthResponse> Report(const std::string& key, v1::HealthSeverity severity,
                                            const std::string& plugin = "p.write", const std::string& named = "") {
    v1::ReportHealthRequest request;
    request.mutable_item()->set_plugin_id(named);
    request.mutable_item()->set_key(key);
    request.mutable_item()->set_severity(severity);
    request.mutable_item()->set_text("text of " + key);
    return w.Call<v1::ReportHealthResponse>("PluginHealthService", "ReportHealth", request, plugin);
  }
  // "<plugin> <key>" of every kept item.
  std::vector<std::string> Kept() {
    std::vector<std::string> out;
    for (const auto& item : host::RolesOf(w.road().host().plugins())->health.List()) {
      out.push_back(item.PluginID + " " + item.Key);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST(HostSelfTest, HealthItemsAreTheCallersOwnAndBounded) {
  HealthHost s;
  // This key is refused while nothing is kept yet, and the refused item takes up no room: the
  // eight reports that follow still fit.
  auto core = s.Report("start", v1::HEALTH_SEVERITY_ERROR);
  EXPECT_EQ(core.code, "invalid_argument") << core.body;
  for (int i = 1; i <= 8; ++i) {
    // The item names p.read but p.write makes the call, so the kept entries read "p.write k1" to
    // "p.write k8".
    auto kept = s.Report("k" + std::to_string(i), v1::HEALTH_SEVERITY_WARNING, "p.write", "p.read");
    EXPECT_EQ(kept.code, "") << kept.body;
  }
  // With eight items kept, a new key is refused and does not push out an older one.
  auto ninth = s.Report("k9", v1::HEALTH_SEVERITY_WARNING);
  EXPECT_EQ(ninth.code, "invalid_argument") << ninth.body;
  EXPECT_EQ(s.Kept().size(), 8u);
  for (const auto& kept : s.Kept()) EXPECT_TRUE(kept.starts_with("p.write k")) << kept;

  // Ok removes the item of that key.
  EXPECT_EQ(s.Report("k8", v1::HEALTH_SEVERITY_OK).code, "");
  EXPECT_EQ(s.Kept().size(), 7u);

  // Both plugins now have an item with the key k1. The clear below names p.read but is sent as
  // p.write, so it must remove p.write's k1 and leave the other.
  EXPECT_EQ(s.Report("k1", v1::HEALTH_SEVERITY_WARNING, "p.read").code, "");
  v1::ClearHealthRequest clear;
  clear.set_plugin_id("p.read");
  clear.set_key("k1");
  auto cleared = s.w.Call<v1::ClearHealthResponse>("PluginHealthService", "ClearHealth", clear);
  EXPECT_EQ(cleared.code, "") << cleared.body;
  const auto kept = s.Kept();
  EXPECT_NE(std::find(kept.begin(), kept.end(), "p.read k1"), kept.end());
  EXPECT_EQ(std::find(kept.begin(), kept.end(), "p.write k1"), kept.end());
}

TEST(HostSelfTest, LogEntriesAreRecordedUnderThePluginsID) {
  SelfHost s;
  v1::WriteLogRequest request;
  // The claimed source must be ignored in favour of the caller's id. Property values are JSON
  // text, which is why the string carries its own quotes and the count does not.
  request.set_source("core");
  request.set_message("  hello from a plugin  ");
  (*request.mutable_properties_json())["api_key"] = "\"sk-123\"";
  (*request.mutable_properties_json())["count"] = "3";
  auto written = s.host.Call<v1::WriteLogResponse>("LogService", "WriteLog", request);
  ASSERT_EQ(written.code, "") << written.body;

  const auto entries = s.self.log.entries->List();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].Source, "p.write");
  EXPECT_EQ(entries[0].Level, domain::logs::Level::kInfo);

  std::vector<std::filesystem::path> days;
  for (const auto& file : std::filesystem::directory_iterator(s.self.logs)) days.push_back(file.path());
  // One entry makes one day file, and the queries below read days[0].
  ASSERT_EQ(days.size(), 1u);
  // Reads the file itself and not the entries in memory: the message has lost its outer spaces,
  // and a request that sets no level is written as info.
  EXPECT_EQ(
      ShellOutput("jq -r '[.source, .message, .level, .properties.count] | join(\"|\")' '" + days[0].string() + "'"),
      "p.write|hello from a plugin|info|3\n");
  EXPECT_EQ(ShellOutput("jq -r '.properties.api_key' '" + days[0].string() + "'").find("sk-123"), std::string::npos);

  // A blank message is refused before the level drops it.
  s.self.level->store(domain::logs::Level::kError);
  request.set_level(v1::LOG_LEVEL_DEBUG);
  for (const std::string blank : {"", "   \n"}) {
    request.set_message(blank);
    auto refused = s.host.Call<v1::WriteLogResponse>("LogService", "WriteLog", request);
    EXPECT_EQ(refused.code, "invalid_argument") << refused.body;
    EXPECT_NE(refused.body.find("the log entry has no message"), std::string::npos) << refused.body;
  }
  request.set_message("below the level");
  // An entry under the level is accepted with an empty code and then dropped, so the count stays
  // at the one entry written before the level was raised.
  EXPECT_EQ(s.host.Call<v1::WriteLogResponse>("LogService", "WriteLog", request).code, "");
  EXPECT_EQ(s.self.log.entries->List().size(), 1u);
}

TEST(HostSelfTest, AReleaseStopsTheCallerAndNoOtherPlugin) {
  SelfHost s;
  auto released =
      s.host.Call<v1::ReleaseProcessResponse>("PluginService", "ReleaseProcess", v1::ReleaseProcessRequest(), "p.read");
  EXPECT_EQ(released.code, "") << released.body;
  // ReleaseProcess fills both vectors under this mutex, so they are read under it too.
  std::lock_guard lock(s.self.release.mu);
  EXPECT_EQ(s.self.release.released, std::vector<std::string>{"p.read"});
  // True means that the call's context was not yet done when the release was asked for.
  EXPECT_EQ(s.self.release.running, std::vector<bool>{true});
}

TEST(HostSelfTest, WithNothingLentEachServiceSaysWhatTheHostLacks) {
  PluginWindowRoad host({}, {.lent = [](he::Lent& lent) {
                               lent.HealthReports = nullptr;
                               lent.HealthClears = nullptr;
                               lent.Logs = nullptr;
                               lent.Processes = nullptr;
                             }});
  const std::string token = host.Token("p.read");
  const struct {
    std::string service, method, message;
  } cases[] = {
      {"PluginHealthService", "ReportHealth", "the host keeps no health items for plugins"},
      {"PluginHealthService", "ClearHealth", "the host keeps no health items for plugins"},
      {"LogService", "WriteLog", "the host keeps no log entries for plugins"},
      {"PluginService", "ReleaseProcess", "the host does not stop plugins on request"},
  };
  // The body is an empty request for each method. WriteLog would refuse one for its missing
  // message, so "unavailable" here shows that the absent service is noticed first.
  for (const auto& c : cases) {
    auto answer = he::testing::Call(host.road().EndpointPort(), "/quorl.v1." + c.service + "/" + c.method,
                                    "Bearer " + token, "{}");
    EXPECT_EQ(answer.code, "unavailable") << c.method << ": " << answer.body;
    EXPECT_NE(answer.body.find(c.message), std::string::npos) << answer.body;
  }
}

}  // namespace
}  // namespace quorl::core::kernel::container::testing::hostendpoint
