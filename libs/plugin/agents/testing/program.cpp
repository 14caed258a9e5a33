#include "plugin/agents/testing/program.h"

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "plugin/agents/process/lookpath.h"
#include "plugin/sdk/server/hostcall/hostcall.h"
#include "plugin/sdk/server/testing/serving.h"
#include "quorl/v1/quorlv1connect/provider.connect.h"
#include "shared/protocol/connect/auth.h"
#include "shared/protocol/connect/curl_client.h"
#include "shared/protocol/connect/error.h"

namespace quorl::plugin::agents::testing {

namespace connect = shared::protocol::connect;

// The given folders lead the search path, then comes the folder of node if it is found, then the
// system folders. With path {"/h/bin"} and node in /opt/n the entry is
// "PATH=/h/bin:/opt/n:/usr/bin:/bin".
std::vector<std::string> ProgramEnvironment(const std::vector<std::string>& path, const std::string& home,
                                            const std::string& tmpdir, std::vector<std::string> extra) {
  std::vector<std::string> env;
  for (auto& entry : sdk::server::hostcall::GetChildEnvironment()) {
    // These three are set anew below. Keeping the inherited entries would list each name twice and
    // leave it to the reader which one counts.
    if (entry.starts_with("PATH=") || entry.starts_with("HOME=") || entry.starts_with("TMPDIR=")) continue;
    env.push_back(entry);
  }
  std::string search;
  for (const auto& folder : path) search += folder + ":";
  if (auto node = process::LookPath("node")) search += std::filesystem::path(*node).parent_path().string() + ":";
  env.push_back("PATH=" + search + "/usr/bin:/bin");
  env.push_back("HOME=" + home);
  env.push_back("TMPDIR=" + tmpdir);
  for (auto& entry : extra) env.push_back(std::move(entry));
  return env;
}

// Makes one call and reads its stream to the end. A call that can't start or a stream that breaks
// puts its message in err, while a failure sent by the provider goes to failure, so a test can
// tell the two apart. An empty token stands for the serving tests' kToken.
ProviderOutcome CallProvider(const std::string& url, const std::string& operation, const std::string& payload,
                             ::quorl::v1::ProviderCall call, const std::string& token) {
  auto client = ::quorl::v1::quorlv1connect::NewProviderServiceClient(
      connect::NewCurlClient(), url,
      {connect::WithInterceptors(
          {connect::NewBearerTokenSender(token.empty() ? std::string(sdk::server::testing::kToken) : token)})});
  connect::Request<::quorl::v1::ProviderServiceCallRequest> request;
  request.mutable_msg()->set_operation(operation);
  request.mutable_msg()->set_payload(payload);
  *request.mutable_msg()->mutable_call() = std::move(call);
  ProviderOutcome out;
  auto frames = client->Call(base::Context::Background(), request);
  if (!frames) {
    out.err = connect::MessageOf(frames.error());
    return out;
  }
  // Data frames are collected in order; a later done or failure frame would replace an earlier
  // one. The loop ends on a broken stream as well as at a normal end, so Err has to be asked
  // afterwards.
  while ((*frames)->Receive()) {
    const auto& frame = (*frames)->Msg();
    if (frame.has_data()) out.data.push_back(frame.data());
    if (frame.has_done()) out.done = frame.done();
    if (frame.has_failure()) out.failure = frame.failure();
  }
  if (auto err = (*frames)->Err()) out.err = connect::MessageOf(err);
  return out;
}

}  // namespace quorl::plugin::agents::testing

#include <fstream>

#include <gtest/gtest.h>

#include "acp/acp.pb.h"
#include "base/testing/eventually.h"
#include "base/testing/temp_tree.h"
#include "llm/llm.pb.h"
#include "platform/testing/plugin_program.h"
#include "plugin/agents/testing/testing.h"
#include "plugin/sdk/testing/fakehost/fakehost.h"
#include "quorl/v1/health.pb.h"

namespace quorl::plugin::agents::testing {

// Takes one adapter through a completion, a task, two refused calls, a detection and, if the round
// asks for it, a change of program path. An ASSERT that fails leaves this function but not the
// test that called it.
void ExpectAdapterRound(const AdapterRound& round) {
  namespace fs = std::filesystem;
  namespace serving = sdk::server::testing;
  base::testing::TempTree tree;
  const std::string root = tree.Path().string(), home = root + "/home", scenario = root + "/scenario.json";
  fs::create_directories(home + "/bin");
  fs::create_directories(root + "/tmp");
  // The links go into the folder that comes first on the program's PATH.
  for (const auto& name : round.installed) fs::create_symlink(StandIn(round.stand_in), home + "/bin/" + name);
  // The unnamed stream is closed at the end of this statement, so the scenario is on disk before
  // the program starts.
  std::ofstream(scenario) << round.scenario;
  platform::testing::PluginProgram program(
      round.program, ProgramEnvironment({home + "/bin"}, home, root + "/tmp",
                                        {round.scenario_variable + "=" + scenario, "QUORL_PLUGIN_CACHE_DIR=" + root + "/cache"}));
  ASSERT_TRUE(program.Start(serving::kToken));
  connect::Request<::quorl::v1::ConfigureRequest> push;
  (*push.mutable_msg()->mutable_values())["requestTimeout"] = "30";
  ASSERT_TRUE(serving::Lifecycle(program.Url())->Configure(base::Context::Background(), push));
  ::quorl::v1::ProviderCall call;
  call.set_connection_id("row-1");
  call.set_type(round.type);
  for (const auto& [key, value] : round.fields) (*call.mutable_fields())[key] = value;

  ::quorl::llm::CompleteRequest complete;
  complete.add_messages()->set_text("2+2?");
  auto answered = CallProvider(program.Url(), "llm.complete", complete.SerializeAsString(), call);
  ASSERT_TRUE(answered.done) << answered.err << (answered.failure ? answered.failure->message() : "");
  ::quorl::llm::CompleteResult result;
  ASSERT_TRUE(result.ParseFromString(*answered.done));
  EXPECT_EQ(result.text(), round.answer);

  ::quorl::acp::TaskRequest task;
  task.set_prompt("go");
  auto ran = CallProvider(program.Url(), "acp.task", task.SerializeAsString(), call);
  EXPECT_TRUE(ran.done) << ran.err << (ran.failure ? ran.failure->message() : "");
  EXPECT_FALSE(ran.data.empty());

  // An operation that is not served ends the call with an error, so its text is in err. The
  // malformed payload below reaches a served operation and comes back as a failure frame with a
  // reason.
  EXPECT_EQ(CallProvider(program.Url(), "llm.chat", "", call).err, "the operation \"llm.chat\" is not served");
  // Each 0xff byte says that more of the number follows, so these three bytes break off inside a
  // field tag and can't be parsed as a message.
  auto invalid = CallProvider(program.Url(), "acp.task", "\xff\xff\xff", call);
  ASSERT_TRUE(invalid.failure) << invalid.err;
  EXPECT_EQ(invalid.failure->reason(), ::quorl::v1::FAILURE_REASON_INVALID_REQUEST);

  auto detected = CallProvider(program.Url(), "connections.detected", "", call);
  ASSERT_TRUE(detected.done) << detected.err;
  ::quorl::v1::DetectedConnections rows;
  ASSERT_TRUE(rows.ParseFromString(*detected.done));
  // The loop below uses the row number as an index into detected and installed, so the counts must
  // agree first. The round has to list both in the order in which the rows come back.
  ASSERT_EQ(rows.connections_size(), static_cast<int>(round.detected.size()));
  for (int i = 0; i < rows.connections_size(); ++i) {
    const auto& row = rows.connections(i);
    EXPECT_EQ(row.name(), round.detected[i]);
    EXPECT_EQ(row.path(), "~/bin/" + round.installed[i]);
    if (round.detected_programs) {
      EXPECT_EQ(row.fields().at("program"), round.installed[i]);
    } else {
      EXPECT_TRUE(row.fields().empty());
    }
  }

  // The links in bin stay in place, so the single row under ~/alt shows that the pushed path takes
  // the place of the search.
  if (round.follows_executable_path) {
    fs::create_directories(home + "/alt");
    fs::create_symlink(StandIn(round.stand_in), home + "/alt/" + round.installed.front());
    connect::Request<::quorl::v1::ConfigureRequest> moved;
    (*moved.mutable_msg()->mutable_values())["executablePath"] = home + "/alt/" + round.installed.front();
    ASSERT_TRUE(serving::Lifecycle(program.Url())->Configure(base::Context::Background(), moved));
    auto again = CallProvider(program.Url(), "connections.detected", "", call);
    ::quorl::v1::DetectedConnections found;
    // The parse comes second in the condition because done may be dereferenced only once it is
    // known to be set.
    ASSERT_TRUE(again.done && found.ParseFromString(*again.done)) << again.err;
    ASSERT_EQ(found.connections_size(), 1);
    EXPECT_EQ(found.connections(0).path(), "~/alt/" + round.installed.front());
  }

  const auto ended = program.Stop();
  EXPECT_EQ(ended.code, 0) << ended.stderr_text;
  // Looked at after the stop, when the program has had its chance to clean up. TMPDIR pointed
  // here, so each remaining entry counts as a failure.
  for (const auto& entry : fs::directory_iterator(root + "/tmp")) ADD_FAILURE() << "left behind: " << entry.path();
}

namespace {

namespace fs = std::filesystem;
namespace serving = sdk::server::testing;
namespace fakehost = sdk::testing::fakehost;

// An adapter's program on a fake host, with a home whose bin folder is the
// only place its agents' programs are looked for.
struct AdapterOnAFakeHost {
  // The host knows one plugin, under the token that Start hands to the program, and the rounds
  // look up its health items by that plugin id.
  explicit AdapterOnAFakeHost(const MissingProgramRound& round)
      : root(tree.Path().string()),
        home(root + "/home"),
        host({.vaults = {{.id = "V1", .name = "One", .files = {}}},
              .shown = "V1",
              .plugins = {{.token = serving::kToken, .id = round.plugin_id, .permissions = {}}}}) {
    fs::create_directories(home + "/bin");
    fs::create_directories(root + "/tmp");
  }
  // The host listening, the program started on it and configured, as the
  // host does every plugin it starts.
  void Start(const std::string& binary) {
    // The host listens first because its port goes into the program's environment; for the same
    // reason the program is made here and not in the constructor. A failed ASSERT only leaves
    // Start, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(host.Listen());
    program.emplace(binary, ProgramEnvironment({home + "/bin"}, home, root + "/tmp",
                                               {"QUORL_HOST_PORT=" + std::to_string(host.Port()),
                                                "QUORL_PLUGIN_CACHE_DIR=" + root + "/cache"}));
    ASSERT_TRUE(program->Start(serving::kToken));
    // The push carries no values, but being configured is what makes the adapter take its first
    // look for the program.
    connect::Request<::quorl::v1::ConfigureRequest> push;
    ASSERT_TRUE(serving::Lifecycle(program->Url())->Configure(base::Context::Background(), push));
  }

  // The order of the members matters: root is read from tree and home from root, and destruction
  // runs backwards, so the program goes before the host and the folder it uses.
  base::testing::TempTree tree;
  const std::string root, home;
  fakehost::FakeHost host;
  std::optional<platform::testing::PluginProgram> program;
};

}  // namespace

// Follows the notice through its changes: present with nothing installed, cleared once the program
// is linked, back after the link is removed and, if the round asks for it, cleared again by a
// pushed path.
void ExpectMissingProgramNotice(const MissingProgramRound& round) {
  using base::testing::Eventually;
  AdapterOnAFakeHost rig(round);
  ASSERT_NO_FATAL_FAILURE(rig.Start(round.program));
  auto& host = rig.host;
  auto& program = *rig.program;
  const std::string& home = rig.home;
  // Asks the host anew on each use, so that Eventually sees changes. The key is the value of
  // kProgramHealthKey.
  const auto notice = [&]() -> std::optional<::quorl::v1::HealthItem> {
    auto items = host.Health().Items()[round.plugin_id];
    auto it = items.find("program");
    if (it == items.end()) return std::nullopt;
    return it->second;
  };
  // The look that follows a settings push runs on a task of its own, so Configure may answer
  // before the notice arrives. The program is stopped for its error output only if the wait fails.
  ASSERT_TRUE(Eventually([&] { return notice().has_value(); })) << program.Stop().stderr_text;
  EXPECT_EQ(notice()->text(), round.text);
  EXPECT_EQ(notice()->severity(), ::quorl::v1::HEALTH_SEVERITY_ERROR);
  EXPECT_EQ(notice()->action().title(), round.action);
  if (!round.action.empty()) {
    EXPECT_EQ(notice()->action().command(), "app:settings.open");
  }

  ::quorl::v1::ProviderCall call;
  call.set_type(round.type);
  fs::create_symlink(StandIn(round.stand_in), home + "/bin/" + round.installed);
  auto detected = CallProvider(program.Url(), "connections.detected", "", call);
  ASSERT_TRUE(detected.done) << detected.err;
  // No wait is needed: the adapter looks for the program, and reports or clears, before it answers
  // connections.detected.
  EXPECT_FALSE(notice().has_value()) << notice()->text();

  // Gone again: the next look says so again.
  fs::remove(home + "/bin/" + round.installed);
  detected = CallProvider(program.Url(), "connections.detected", "", call);
  ASSERT_TRUE(detected.done) << detected.err;
  // The text is the same as the first time, but the clearing in between was recorded as the last
  // thing sent, so it counts as a change and goes out again.
  EXPECT_TRUE(notice().has_value());

  if (round.follows_executable_path) {
    fs::create_directories(home + "/alt");
    fs::create_symlink(StandIn(round.stand_in), home + "/alt/" + round.installed);
    connect::Request<::quorl::v1::ConfigureRequest> named;
    (*named.mutable_msg()->mutable_values())["executablePath"] = home + "/alt/" + round.installed;
    ASSERT_TRUE(serving::Lifecycle(program.Url())->Configure(base::Context::Background(), named));
    // This follows a settings push, so it has to wait again. The link in bin is gone, which leaves
    // the pushed path as the reason for the clearing.
    EXPECT_TRUE(Eventually([&] { return !notice().has_value(); }));
  }

  const auto ended = program.Stop();
  EXPECT_EQ(ended.code, 0) << ended.stderr_text;
}

// Nothing is linked into bin here, yet the round wants no notice. One detection call is enough to
// settle that.
void ExpectNoProgramNotice(const MissingProgramRound& round) {
  AdapterOnAFakeHost rig(round);
  ASSERT_NO_FATAL_FAILURE(rig.Start(round.program));
  auto& host = rig.host;
  auto& program = *rig.program;
  // The look the detection runs ends before its answer, so the health is
  // settled once the answer is in.
  ::quorl::v1::ProviderCall call;
  call.set_type(round.type);
  auto detected = CallProvider(program.Url(), "connections.detected", "", call);
  ASSERT_TRUE(detected.done) << detected.err;
  const auto items = host.Health().Items()[round.plugin_id];
  // The text is read only when the check fails, that is, when the item exists; at would throw for
  // a missing key.
  EXPECT_EQ(items.count("program"), 0u) << items.at("program").text();
  const auto ended = program.Stop();
  EXPECT_EQ(ended.code, 0) << ended.stderr_text;
}

}  // namespace quorl::plugin::agents::testing
