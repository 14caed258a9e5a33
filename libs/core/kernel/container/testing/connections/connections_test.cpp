// Model calls as the program makes them: the real plugin host over a plugin
// folder, the editor over a settings file with one connection, lending its
// connections to the host endpoint. A calling plugin's connection call runs
// on the row its setting names and reaches the provider plugin, which its
// own process serves from a script; the page lists the connections, the
// detected ones among them; a plugin's kept search reranks through the
// provider on the row of the reranking setting.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/scope_exit.h"
#include "base/testing/eventually.h"
#include "base/testing/scoped_env.h"
#include "core/kernel/adapter/plugin/hostendpoint/testing/calls.h"
#include "core/kernel/container/editor/testing/harness.h"
#include "core/kernel/container/host/page_plugins.h"
#include "core/kernel/container/editor/testing/host_home.h"
#include "core/kernel/container/host/host.h"
#include "core/kernel/container/host/plugin_host.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/testing/host/fixture.h"
#include "core/kernel/port/keystore/testing/memory_key_store.h"
#include "quorl/v1/quorlv1connect/hostconnection.connect.h"
#include "shared/protocol/connect/curl_client.h"

namespace quorl::core::kernel::container::testing::connections {
namespace {

namespace fs = std::filesystem;
namespace v1 = quorl::v1;
using base::Context;
using base::testing::Eventually;
using internal::adapter::plugin::lifecycle::testing::LogLines;
using nlohmann::json;

constexpr char kProvider[] = "t.llm";
constexpr char kCaller[] = "t.caller";

// The provider's one connection type, serving "chat" and reranking, its
// rows' models listed by "models"; with detection it also finds
// connections by itself; keyed, its connections hold a key.
std::string ProviderManifest(bool detects, bool keyed) {
  json operations = {"chat", "llm.rerank", "models"};
  if (detects) operations.push_back("connections.detected");
  json fields = {{{"key", "url"}, {"type", "string"}, {"title", "Address"}, {"isAddress", true}}};
  if (keyed) fields.push_back({{"key", "apiKey"}, {"type", "secret"}, {"title", "Key"}});
  json type = {{"id", "local"},
               {"title", "Local"},
               {"operations", operations},
               {"fields", fields},
               {"rowFields", {{{"key", "model"}, {"type", "enum"}, {"title", "Model"}, {"optionsFrom", "models"}}}}};
  return json{{"id", kProvider},
              {"name", "Local models"},
              {"version", "1.0.0"},
              {"backend", {{"entrypoint", "backend/server"}}},
              {"contributes", {{"connectionTypes", {type}}}}}
      .dump();
}

// The caller asks for "chat" through the rows of its setting "models", and
// searches the index; its front-end (in a frame of its own host) lists the
// rows of the operation it uses.
std::string CallerManifest() {
  return json{{"id", kCaller},
              {"name", "Caller"},
              {"version", "1.0.0"},
              {"permissions", {"index:read"}},
              {"frontend", {{"windowServices", {"quorl.v1.ConnectionCallService/ListRows"}}}},
              {"backend", {{"entrypoint", "backend/server"}}},
              {"settings",
               {{{"key", "models"}, {"type", "connections"}, {"title", "Models"}, {"operations", {"chat"}}, {"max", 4}}}}}
      .dump();
}

// One stored connection of the provider's type, named by the caller's row.
constexpr char kSettings[] = R"({
  "connections": [{"id": "c00000001", "type": "t.llm/local", "name": "Local", "revision": 1,
                   "fields": {"url": "http://127.0.0.1:9"}}],
  "t.caller": {"models": [{"connection": "c00000001", "model": "m1"}]}
})";

// What the calling plugin reads of one connection call: its frames in order
// ("data <bytes>", "done <bytes>", "failure <code> <detail>") and the end of
// the stream.
struct Frames {
  std::vector<std::string> frames;
  std::string error;  // the stream's own failure, if any
};

class ConnectionsInTheHost : public ::testing::Test {
 protected:
  ConnectionsInTheHost() {
    root_ = editor::testing::MakeHostHome(QUORL_BINARY_DIR, "connections", env_);
    script_ = (root_ / "provider.script").string();
    calls_ = (root_ / "provider.calls").string();
    env_.Set("QUORL_TEST_PROVIDER_SCRIPT", script_);
    env_.Set("QUORL_TEST_PROVIDER_CALLS", calls_);
    Script("done ok");
  }

  ~ConnectionsInTheHost() override {
    if (h_.IsOpen()) (void)h_.Close();
    if (host_) (void)host_->plugins().StopPlugins(Context::Background());
  }

  void Install(const std::string& id, const std::string& manifest) {
    const fs::path dir = root_ / "plugins" / id;
    fs::create_directories(dir / "backend");
    std::error_code ec;
    fs::create_hard_link(QUORL_TEST_PLUGIN, dir / "backend" / "server", ec);
    if (ec) fs::copy_file(QUORL_TEST_PLUGIN, dir / "backend" / "server");
    std::ofstream(dir / "manifest.json") << manifest;
  }

  // The host over the plugin folder, then the editor over the settings.
  void Open(bool detects = false, const std::string& settings = kSettings,
            const std::vector<std::pair<std::string, std::string>>& notes = {{"a.md", "# A\n"}}) {
    Install(kProvider, ProviderManifest(detects, keyed_));
    Install(kCaller, CallerManifest());
    std::ofstream(h_.Path("config/quorl.json")) << settings;
    auto opened = editor::testing::OpenHostIn(root_);
    ASSERT_TRUE(opened) << opened.error().Message();
    host_ = std::move(*opened);
    roles_ = host::RolesOf(host_->plugins());
    ASSERT_NE(roles_, nullptr);
    h_.host = host_.get();
    h_.resources.plugins.lender = &roles_->lender;
    h_.resources.plugins.connections = {roles_->activation.get(), &roles_->registry, &roles_->storage, &roles_->push,
                                        &roles_->connectionNames};
    h_.Register(editor::testing::MakeVault(h_.Path("alpha"), "01HZX00000000000000000000A", "alpha", notes));
    // The page knows the plugins' folders, so that a front-end's frame at its
    // plugin's host is that plugin's caller.
    h_.before_serving = [folders = host::NewPagePlugins(host_->plugins(), nullptr).plugin_dir](editor::Editor& e) {
      e.Installation().SetPlugins(nullptr, folders);
    };
    ASSERT_TRUE(h_.Open());
    // The caller runs with a token of its own, and with it the endpoint.
    auto started = host_->plugins().Activate(Context::Background(), kCaller,
                                             domain::plugin::Holder{"Test", "", "", "call a model"});
    ASSERT_TRUE(started) << started.error().Message();
    token_ = started->Token;
    port_ = roles_->endpoint->GetPort();
    ASSERT_GT(port_, 0);
  }

  // The provider's frames for every call, or with a connection id for the
  // calls on that connection alone.
  void Script(const std::string& frames, const std::string& connection = "") {
    const std::string file = connection.empty() ? script_ : script_ + "." + connection;
    std::ofstream(file + ".tmp") << frames;
    fs::rename(file + ".tmp", file);
  }

  // A "chat" call whose provider sends one frame and then waits, started on
  // its own thread; returns once that frame reached the caller and the
  // provider holds its lease. (The provider logs the call before it sends,
  // so its log alone would let a test act before anything streamed.)
  std::jthread CallThatStreams(Frames& got) {
    Script("data one\nwait");
    received_ = 0;
    std::jthread call([this, &got] { got = Call("chat"); });
    EXPECT_TRUE(Eventually([&] { return received_.load() >= 1 && ProviderLeases() == 1; }));
    return call;
  }

  Frames Call(const std::string& operation, const std::string& payload = "question") {
    auto client = v1::quorlv1connect::NewHostConnectionServiceClient(shared::protocol::connect::NewCurlClient(),
                                                                     "http://127.0.0.1:" + std::to_string(port_));
    shared::protocol::connect::Request<v1::HostConnectionServiceCallRequest> request;
    request.header().Set("Authorization", "Bearer " + token_);
    request.mutable_msg()->set_operation(operation);
    request.mutable_msg()->set_payload(payload);
    request.mutable_msg()->set_priority(v1::PRIORITY_INTERACTIVE);
    Frames out;
    auto stream = client->Call(Context::Background(), request);
    if (!stream) {
      out.error = stream.error().Message();
      return out;
    }
    while ((*stream)->Receive()) {
      const auto& msg = (*stream)->Msg();
      ++received_;
      if (msg.has_data()) out.frames.push_back("data " + msg.data());
      if (msg.has_done()) out.frames.push_back("done " + msg.done());
      if (msg.has_failure()) {
        out.frames.push_back("failure " + v1::CallErrorCode_Name(msg.failure().error()) + " " +
                             msg.failure().detail());
      }
    }
    if ((*stream)->Err()) out.error = (*stream)->Err().Message();
    return out;
  }

  // One kept search of the caller, read to its end and removed: the paths
  // of its results in order and the rerank reports, or what went wrong.
  struct Found {
    std::vector<std::string> paths;
    json reranks;
    std::string scoreKind;
    std::string error;
  };
  Found Search(const std::string& query) {
    namespace he = adapter::plugin::hostendpoint;
    const std::string bearer = "Bearer " + token_;
    Found out;
    const auto started =
        he::testing::Call(port_, "/quorl.v1.HostSearchService/StartSearch", bearer, json{{"query", query}}.dump());
    const std::string id = json::parse(started.body, nullptr, false).value("id", "");
    if (id.empty()) {
      out.error = started.body;
      return out;
    }
    json state;
    // Each read waits for the run to end; the bound only keeps a broken run
    // from looping.
    for (int reads = 0; reads < 20; ++reads) {
      const auto got = he::testing::Call(port_, "/quorl.v1.HostSearchService/GetSearch", bearer,
                                         json{{"id", id}, {"waitMs", 30000}}.dump());
      state = json::parse(got.body, nullptr, false).value("search", json::object());
      if (!state.value("isRunning", false)) break;
    }
    (void)he::testing::Call(port_, "/quorl.v1.HostSearchService/RemoveSearch", bearer, json{{"id", id}}.dump());
    if (state.value("isRunning", false) || state.contains("errors")) out.error = state.dump();
    for (const auto& r : state.value("results", json::array())) out.paths.push_back(r.value("path", ""));
    out.reranks = state.value("reranks", json::array());
    out.scoreKind = state.value("scoreKind", "");
    return out;
  }

  // The detections the provider was asked for so far.
  size_t Detections() {
    size_t n = 0;
    for (const auto& line : LogLines(calls_)) n += line.starts_with("connections.detected ") ? 1 : 0;
    return n;
  }

  size_t ProviderLeases() {
    auto sup = roles_->sups->Get(kProvider);
    auto usage = sup ? sup->GetUsage() : std::nullopt;
    return usage ? usage->LeaseCount : 0;
  }

  fs::path root_;
  base::testing::ScopedEnv env_;
  std::string script_;
  std::string calls_;
  std::unique_ptr<host::Host> host_;
  host::PluginRoles* roles_ = nullptr;
  std::string token_;
  int port_ = 0;
  bool keyed_ = false;  // before Open: the provider's connections hold a key
  std::atomic<size_t> received_ = 0;  // frames a call read so far
  // Last: the editor goes before the host whose plugins it reaches.
  editor::testing::Harness h_;
};

TEST_F(ConnectionsInTheHost, APluginsCallRunsOnItsRowAndTheProviderPluginsFramesComeBack) {
  Open();
  if (HasFatalFailure()) return;
  Script("data one\ndata two\ndone answer\ndata late");
  const Frames got = Call("chat");
  EXPECT_EQ(got.error, "");
  EXPECT_EQ(got.frames, (std::vector<std::string>{"data one", "data two", "done answer"}));
  // The provider heard the row's connection and its own type id, asked
  // interactively; the connection holds no secret.
  EXPECT_EQ(LogLines(calls_), (std::vector<std::string>{"chat conn=c00000001 type=local priority=1 secrets=0"}));
  // The call's lease on the provider ends with the call.
  EXPECT_TRUE(Eventually([&] { return ProviderLeases() == 0; }));
}

TEST_F(ConnectionsInTheHost, OutcomesOfTheRowsArriveAsOneFailureFrame) {
  Open();
  if (HasFatalFailure()) return;
  const struct {
    std::string operation;
    std::string script;
    std::vector<std::string> frames;
    size_t providerCalls;  // how many calls reached the provider
  } cases[] = {
      // The caller's setting has no row for it: nobody is asked.
      {"embed", "done never", {"failure CALL_ERROR_CODE_NO_CONNECTION "}, 0},
      // A row that says stop ends the call with that row.
      {"chat", "failure 2 1 0", {"failure CALL_ERROR_CODE_STOPPED Local: key rejected"}, 1},
      // Once data went out no other row may answer: a failure then ends
      // the call as all rows failed.
      {"chat", "data partial\nfailure 2 1 0", {"data partial", "failure CALL_ERROR_CODE_ALL_FAILED"}, 1},
      // The one row passed on: all rows failed.
      {"chat", "failure 1 3 0", {"failure CALL_ERROR_CODE_ALL_FAILED"}, 1},
  };
  size_t calls = 0;
  for (const auto& c : cases) {
    Script(c.script);
    const Frames got = Call(c.operation);
    EXPECT_EQ(got.error, "") << c.script;
    ASSERT_EQ(got.frames.size(), c.frames.size()) << c.script << ": " << ::testing::PrintToString(got.frames);
    for (size_t i = 0; i < c.frames.size(); ++i) {
      // The all-failed detail lists the rows; its start is what the table fixes.
      EXPECT_EQ(got.frames[i].substr(0, c.frames[i].size()), c.frames[i]) << c.script;
    }
    if (c.frames.back().starts_with("failure CALL_ERROR_CODE_ALL_FAILED")) {
      EXPECT_NE(got.frames.back().find("Local"), std::string::npos) << got.frames.back();
    }
    calls += c.providerCalls;
    EXPECT_EQ(LogLines(calls_).size(), calls) << c.script;
  }
  EXPECT_TRUE(Eventually([&] { return ProviderLeases() == 0; }));
}

// A row whose connection is not available is set aside and the next row
// answers: the caller gets that answer, and the window's task list shows a
// notice naming both connections.
TEST_F(ConnectionsInTheHost, AConnectionSetAsideForTheNextRowShowsAsANoticeInTheWindow) {
  Open(false, R"({
    "connections": [{"id": "c00000001", "type": "t.llm/local", "name": "Local", "revision": 1,
                     "fields": {"url": "http://127.0.0.1:9"}},
                    {"id": "c00000002", "type": "t.llm/local", "name": "Backup", "revision": 1,
                     "fields": {"url": "http://127.0.0.1:10"}}],
    "t.caller": {"models": [{"connection": "c00000001", "model": "m1"}, {"connection": "c00000002", "model": "m2"}]}
  })");
  if (HasFatalFailure()) return;
  Script("failure 1 4 0", "c00000001");
  Script("done from the backup", "c00000002");
  const Frames got = Call("chat");
  EXPECT_EQ(got.error, "");
  EXPECT_EQ(got.frames, (std::vector<std::string>{"done from the backup"}));

  std::vector<domain::task::Task> notices;
  for (auto& task : h_.editor().Tasks()->List()) {
    if (task.Kind == domain::task::TaskKind::kNotice) notices.push_back(std::move(task));
  }
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].ID, "connection set aside c00000001 unavailable");
  EXPECT_EQ(notices[0].Title, "Another connection answered");
  EXPECT_EQ(notices[0].About, "Local is not available, so Backup answered.");
}

TEST_F(ConnectionsInTheHost, AProviderKilledMidStreamLeavesNoLease) {
  Open();
  if (HasFatalFailure()) return;
  Frames got;
  std::jthread call = CallThatStreams(got);
  if (HasFailure()) return;
  // Once the provider streams, its process goes.
  auto sup = roles_->sups->Get(kProvider);
  ASSERT_NE(sup, nullptr);
  ASSERT_EQ(::kill(sup->Child.GetProcessID(), SIGKILL), 0);
  call.join();
  ASSERT_FALSE(got.frames.empty());
  EXPECT_EQ(got.frames.front(), "data one");
  // The broken stream is a failed row, told as a frame, never a hang.
  EXPECT_EQ(got.frames.back().rfind("failure ", 0), 0u) << got.frames.back();
  EXPECT_TRUE(Eventually([&] { return ProviderLeases() == 0; }));
}

TEST_F(ConnectionsInTheHost, ClosingTheWindowEndsACallInFlightAndLaterCallsFindNoConnection) {
  Open();
  if (HasFatalFailure()) return;
  Frames got;
  std::jthread call = CallThatStreams(got);
  if (HasFailure()) return;
  // The window goes while the provider still streams: past the close's
  // grace the call ends, rather than holding the window up for a provider
  // that never finishes.
  std::atomic<bool> closed = false;
  std::jthread close([&] {
    EXPECT_TRUE(h_.Close());
    closed = true;
  });
  ASSERT_TRUE(Eventually([&] { return closed.load(); }, std::chrono::seconds(30)));
  call.join();
  // What came through stays; the call ends canceled, with no failure frame.
  EXPECT_EQ(got.frames, (std::vector<std::string>{"data one"}));
  EXPECT_NE(got.error.find("cancel"), std::string::npos) << got.error;
  EXPECT_TRUE(Eventually([&] { return ProviderLeases() == 0; }));
  // The window lent its connections; without it no connection serves, and
  // the provider is not asked.
  Script("done late");
  EXPECT_EQ(Call("chat").frames, (std::vector<std::string>{"failure CALL_ERROR_CODE_NO_CONNECTION "}));
  EXPECT_EQ(LogLines(calls_).size(), 1u);
}

// The process page names a holder that runs for a connection by the
// connection's name while the window's connections resolve it, and by its
// plugin once the window that had them is gone.
TEST_F(ConnectionsInTheHost, AHolderRunningForAConnectionIsNamedByItOnTheProcessPage) {
  Open();
  if (HasFatalFailure()) return;
  const domain::plugin::Holder forConnection{"Agent", kCaller, "c00000001", "a tool call"};
  auto held = host_->plugins().Activate(Context::Background(), kProvider, forConnection);
  ASSERT_TRUE(held) << held.error().Message();
  // The holders of the provider in the first list a new watch gives.
  const auto holders = [&] {
    auto [ctx, cancel] = base::WithCancel(Context::Background());
    auto lists = roles_->processWatch.Execute(ctx);
    auto first = lists->Pop(ctx);
    cancel();
    std::vector<std::string> names;
    if (!first) return names;
    for (const auto& status : first->Processes) {
      if (status.Process.PluginID != kProvider) continue;
      for (const auto& holder : status.Process.Holders) names.push_back(holder.Who);
    }
    return names;
  };
  EXPECT_EQ(holders(), std::vector<std::string>{"Local"});
  ASSERT_TRUE(h_.Close());
  h_.Drop();
  EXPECT_EQ(holders(), std::vector<std::string>{"Caller"});
  host_->plugins().Release(kProvider, held->Token, forConnection);
}

TEST_F(ConnectionsInTheHost, ThePageListsTheRowsAndTheStoredAndDetectedConnections) {
  Script("detected Workstation|/usr/bin/llm|url=http://127.0.0.1:8080,secret=s\n");
  Open(/*detects=*/true);
  if (HasFatalFailure()) return;
  // The caller's rows, as the plugin's front-end asks for them from its frame.
  const auto rows = h_.PostFromFrame(kCaller, "/quorl.v1.ConnectionCallService/ListRows", R"({"operation":"chat"})");
  EXPECT_EQ(rows.status, 200) << rows.body;
  EXPECT_NE(rows.body.find("c00000001"), std::string::npos) << rows.body;
  EXPECT_NE(rows.body.find("\"m1\""), std::string::npos) << rows.body;

  // Listing asks the provider what it finds; the detected connection joins
  // the stored one, with the declared field only.
  const std::string detectedID = std::string(kProvider) + "/local/Workstation";
  std::string listed;
  ASSERT_TRUE(Eventually(
      [&] {
        listed = h_.Post("/quorl.v1.ProviderConnectionService/ListProviderConnections", "{}").body;
        return listed.find(detectedID) != std::string::npos;
      },
      std::chrono::seconds(30)))
      << listed;
  EXPECT_NE(listed.find("c00000001"), std::string::npos) << listed;
  EXPECT_NE(listed.find("http://127.0.0.1:8080"), std::string::npos) << listed;
  EXPECT_EQ(listed.find("secret"), std::string::npos) << listed;
  // The answer is kept in the plugins' cache storage, owner-only.
  const fs::path kept = root_ / "cache/plugin-storage/connections" / (std::string(kProvider) + ".json");
  ASSERT_TRUE(Eventually([&] { return fs::exists(kept); }));
  EXPECT_EQ(fs::status(kept).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(ConnectionsInTheHost, ADetectedAddressThatNoOneMayBeSentToStopsTheCallBeforeTheProvider) {
  Script("detected Metadata||url=http://169.254.169.254/v1\n");
  Open(/*detects=*/true, R"({"t.caller": {"models": [{"connection": "t.llm/local/Metadata"}]}})");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(Eventually([&] {
    return h_.Post("/quorl.v1.ProviderConnectionService/ListProviderConnections", "{}").body.find("Metadata") !=
           std::string::npos;
  }));
  Script("done sent");
  const Frames got = Call("chat");
  ASSERT_EQ(got.frames.size(), 1u) << ::testing::PrintToString(got.frames) << got.error;
  EXPECT_EQ(got.frames[0].rfind("failure CALL_ERROR_CODE_STOPPED Metadata: ", 0), 0u) << got.frames[0];
  for (const auto& line : LogLines(calls_)) EXPECT_FALSE(line.starts_with("chat ")) << line;
}

TEST_F(ConnectionsInTheHost, AConnectionMadeOnThePageServesTheCallerAtOnce) {
  Open(/*detects=*/false, R"({"t.caller": {"models": [{"connection": "t.llm/local/none"}]}})");
  if (HasFatalFailure()) return;
  // No row names a connection that exists yet.
  EXPECT_EQ(Call("chat").frames, (std::vector<std::string>{"failure CALL_ERROR_CODE_NO_CONNECTION "}));

  const auto made = h_.Post("/quorl.v1.ProviderConnectionService/CreateProviderConnection",
                            R"({"typeId":"t.llm/local","name":"Made here","fields":{"url":"http://127.0.0.1:9"}})");
  ASSERT_EQ(made.status, 200) << made.body;
  const json answer = json::parse(made.body);
  ASSERT_TRUE(answer.contains("connection")) << made.body;
  const std::string id = answer["connection"].value("id", "");
  EXPECT_TRUE(std::regex_match(id, std::regex("^c[0-9a-f]{8}$"))) << id;
  // Kept in the settings file, whose row the caller's setting now names.
  std::ifstream stored(h_.Path("config/quorl.json"));
  json file = json::parse(stored);
  EXPECT_EQ(file["connections"][0]["id"], id) << file.dump();
  file["t.caller"]["models"] = json::array({{{"connection", id}}});
  std::ofstream(h_.Path("config/quorl.json")) << file.dump();

  Script("done made");
  EXPECT_EQ(Call("chat").frames, (std::vector<std::string>{"done made"}));
  EXPECT_EQ(LogLines(calls_).back(), "chat conn=" + id + " type=local priority=1 secrets=0");
}

TEST_F(ConnectionsInTheHost, AKeyEnteredOnThePageIsKeptInTheKeyStoreAloneAndReachesTheProvider) {
  constexpr char kKey[] = "sk-test-1";
  auto keys = std::make_shared<port::keystore::testing::MemoryKeyStore>();
  h_.resources.key_store = keys;
  h_.resources.log_entries = std::make_shared<usecase::logs::Entries>();
  keyed_ = true;
  Open(/*detects=*/false, R"({"t.caller": {"models": [{"connection": "t.llm/local/none"}]}})");
  if (HasFatalFailure()) return;
  const auto made = h_.Post("/quorl.v1.ProviderConnectionService/CreateProviderConnection",
                            json{{"typeId", "t.llm/local"},
                                 {"name", "Keyed"},
                                 {"fields", {{"url", "http://127.0.0.1:9"}}},
                                 {"secrets", {{"apiKey", kKey}}}}
                                .dump());
  ASSERT_EQ(made.status, 200) << made.body;
  const std::string id = json::parse(made.body)["connection"].value("id", "");
  ASSERT_FALSE(id.empty()) << made.body;
  EXPECT_EQ(made.body.find(kKey), std::string::npos) << made.body;
  // Under the connection's own name, behind the fingerprint it was stored
  // for.
  const auto items = keys->Items();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items.begin()->first, "connection/" + id + "/apiKey");
  EXPECT_TRUE(items.begin()->second.ends_with(std::string(":") + kKey)) << items.begin()->second;

  // The caller's row names the connection; the provider gets the key with
  // the call.
  std::ifstream stored(h_.Path("config/quorl.json"));
  json file = json::parse(stored);
  file["t.caller"]["models"] = json::array({{{"connection", id}}});
  std::ofstream(h_.Path("config/quorl.json")) << file.dump();
  Script("done keyed");
  EXPECT_EQ(Call("chat").frames, (std::vector<std::string>{"done keyed"}));
  EXPECT_EQ(LogLines(calls_).back(), "chat conn=" + id + " type=local priority=1 secrets=1");

  // The creation was traced, and the key is in no file and no log.
  std::string settings;
  std::getline(std::ifstream(h_.Path("config/quorl.json")), settings, '\0');
  EXPECT_EQ(settings.find(kKey), std::string::npos) << settings;
  std::string day;
  for (const auto& line : h_.LogLines()) day += line + "\n";
  EXPECT_NE(day.find("ProviderConnectionService/CreateProviderConnection"), std::string::npos) << day;
  EXPECT_EQ(day.find(kKey), std::string::npos) << day;
  for (const auto& entry : h_.resources.log_entries->List()) {
    EXPECT_EQ(entry.Message.find(kKey), std::string::npos) << entry.Message;
    for (const auto& [key, value] : entry.Properties) EXPECT_EQ(value.find(kKey), std::string::npos) << key;
  }
}

TEST_F(ConnectionsInTheHost, CreationsOnThePageRunOneAfterTheOtherWhileAModelCallGoesOn) {
  auto keys = std::make_shared<port::keystore::testing::MemoryKeyStore>();
  std::atomic<int> storing = 0;
  std::atomic<bool> release = false;
  // The first key stored waits until released, holding its creation there.
  keys->on_set = [&](std::string_view) {
    if (++storing == 1) {
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
  h_.resources.key_store = keys;
  keyed_ = true;
  Open();
  if (HasFatalFailure()) return;
  const auto create = [&](const std::string& name) {
    return h_.Post("/quorl.v1.ProviderConnectionService/CreateProviderConnection",
                   json{{"typeId", "t.llm/local"},
                        {"name", name},
                        {"fields", {{"url", "http://127.0.0.1:9"}}},
                        {"secrets", {{"apiKey", "sk-" + name}}}}
                       .dump());
  };
  editor::testing::Reply first, second;
  std::jthread one([&] { first = create("One"); });
  ASSERT_TRUE(Eventually([&] { return storing.load() == 1; }));
  std::jthread two([&] { second = create("Two"); });
  // Released on every way out, before the threads are joined.
  base::ScopeExit released([&release] { release = true; });
  // The stored connection answers while a creation is held.
  Script("done meanwhile");
  const Frames got = Call("chat");
  EXPECT_EQ(got.frames, (std::vector<std::string>{"done meanwhile"})) << got.error;
  // The second creation has not stored its key beside the first.
  EXPECT_EQ(storing.load(), 1);
  release = true;
  one.join();
  two.join();
  ASSERT_EQ(first.status, 200) << first.body;
  ASSERT_EQ(second.status, 200) << second.body;
  EXPECT_EQ(storing.load(), 2);
  std::ifstream stored(h_.Path("config/quorl.json"));
  const json file = json::parse(stored);
  std::vector<std::string> names;
  for (const auto& c : file["connections"]) names.push_back(c.value("name", ""));
  EXPECT_EQ(names, (std::vector<std::string>{"Local", "One", "Two"})) << file.dump();
}

TEST_F(ConnectionsInTheHost, ADeletedConnectionTakesTheRowsThatNamedItAndItsKeyWithIt) {
  auto keys = std::make_shared<port::keystore::testing::MemoryKeyStore>();
  keys->items["connection/c00000001/apiKey"] = "fp:sk-old";
  h_.resources.key_store = keys;
  keyed_ = true;
  Open(/*detects=*/false, R"({
  "connections": [{"id": "c00000001", "type": "t.llm/local", "name": "Local", "revision": 1,
                   "fields": {"url": "http://127.0.0.1:9"}}],
  "app": {"search": {"reranking": [{"connection": "c00000001"}]}},
  "t.caller": {"models": [{"connection": "c00000001", "model": "m1"}]}
})");
  if (HasFatalFailure()) return;
  const auto deleted =
      h_.Post("/quorl.v1.ProviderConnectionService/DeleteProviderConnection", R"({"id":"c00000001"})");
  ASSERT_EQ(deleted.status, 200) << deleted.body;
  EXPECT_EQ(deleted.body.find("\"error\""), std::string::npos) << deleted.body;
  // The answer names both uses it took out.
  EXPECT_NE(deleted.body.find(kCaller), std::string::npos) << deleted.body;
  EXPECT_NE(deleted.body.find("\"app\""), std::string::npos) << deleted.body;
  // The connection, the reranking row and the caller's row are gone from
  // the file, and the key from the key store.
  std::ifstream stored(h_.Path("config/quorl.json"));
  const json file = json::parse(stored);
  EXPECT_EQ(file.dump().find("c00000001"), std::string::npos) << file.dump();
  EXPECT_TRUE(keys->Items().empty());
  // No row is left to call.
  EXPECT_EQ(Call("chat").frames, (std::vector<std::string>{"failure CALL_ERROR_CODE_NO_CONNECTION "}));
  EXPECT_TRUE(LogLines(calls_).empty());
}

TEST_F(ConnectionsInTheHost, ADetectedConnectionFoundUnavailableIsLookedForAgainOnce) {
  Script("detected Workstation|/usr/bin/llm|url=http://127.0.0.1:8080\n");
  Open(/*detects=*/true, R"({"t.caller": {"models": [{"connection": "t.llm/local/Workstation"}]}})");
  if (HasFatalFailure()) return;
  // The provider runs for the whole test, so no start of it detects again;
  // its start did once, and that answer is in before the calls.
  auto held = host_->plugins().Activate(Context::Background(), kProvider,
                                        domain::plugin::Holder{"Test", "", "", "keep running"});
  ASSERT_TRUE(held) << held.error().Message();
  ASSERT_TRUE(Eventually([&] { return Detections() == 1 && ProviderLeases() == 1; }));
  ASSERT_TRUE(Eventually([&] {
    return h_.Post("/quorl.v1.ProviderConnectionService/ListProviderConnections", "{}").body.find("Workstation") !=
           std::string::npos;
  }));
  const size_t asked = Detections();

  // A stop is the provider's answer, not its absence: nothing is detected.
  Script("failure 2 5 0");
  const Frames stopped = Call("chat");
  ASSERT_EQ(stopped.frames.size(), 1u) << ::testing::PrintToString(stopped.frames) << stopped.error;
  EXPECT_EQ(stopped.frames[0].rfind("failure CALL_ERROR_CODE_STOPPED", 0), 0u) << stopped.frames[0];
  ASSERT_TRUE(Eventually([&] { return ProviderLeases() == 1; }));
  EXPECT_EQ(Detections(), asked);

  // The row's detected connection answers unavailable, also when tried
  // again at once: the call fails and the provider is asked once more what
  // it finds.
  Script("failure 1 4 0");
  const Frames got = Call("chat");
  ASSERT_EQ(got.frames.size(), 1u) << ::testing::PrintToString(got.frames) << got.error;
  EXPECT_EQ(got.frames[0].rfind("failure CALL_ERROR_CODE_ALL_FAILED", 0), 0u) << got.frames[0];
  const auto lines = LogLines(calls_);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "chat conn=t.llm/local/Workstation type=local priority=1 secrets=0"),
            3);
  EXPECT_TRUE(Eventually([&] { return Detections() == asked + 1 && ProviderLeases() == 1; }));
  EXPECT_EQ(Detections(), asked + 1);
}

TEST_F(ConnectionsInTheHost, AnAnsweredCallRenewsItsConnectionsKeptOptionListsAndARefusedOneDoesNot) {
  Open();
  if (HasFatalFailure()) return;
  const auto asked = [&](std::string_view operation) {
    const auto lines = LogLines(calls_);
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string& line) { return line.starts_with(std::string(operation) + " "); });
  };
  // The caller lists the models of its row: the provider is asked, and the
  // whole list is kept.
  Script("options complete");
  const auto listed =
      adapter::plugin::hostendpoint::testing::Call(port_, "/quorl.v1.HostConnectionService/ListRowOptions",
                                                   "Bearer " + token_,
                                                   R"({"operation":"chat","connectionId":"c00000001","field":"model"})");
  ASSERT_EQ(listed.status, 200) << listed.body;
  EXPECT_NE(listed.body.find("Title chat"), std::string::npos) << listed.body;
  ASSERT_EQ(asked("models"), 1);

  // A refused call renews nothing; an answered one asks the provider, still
  // running, for the kept list again.
  Script("failure 2 1 0");
  const Frames refused = Call("chat");
  ASSERT_EQ(refused.frames.size(), 1u) << ::testing::PrintToString(refused.frames);
  EXPECT_EQ(refused.frames[0].rfind("failure CALL_ERROR_CODE_STOPPED", 0), 0u) << refused.frames[0];
  Script("options complete");
  const Frames answered = Call("chat");
  ASSERT_EQ(answered.frames.size(), 1u) << ::testing::PrintToString(answered.frames) << answered.error;
  EXPECT_EQ(answered.frames[0].rfind("done", 0), 0u) << answered.frames[0];
  ASSERT_TRUE(Eventually([&] { return asked("models") == 2; }));
  // Nothing was asked between the two calls.
  const auto lines = LogLines(calls_);
  ASSERT_EQ(lines.size(), 4u) << ::testing::PrintToString(lines);
  EXPECT_TRUE(lines[1].starts_with("chat ") && lines[2].starts_with("chat ")) << ::testing::PrintToString(lines);
  EXPECT_TRUE(Eventually([&] { return ProviderLeases() == 0; }));
}

TEST_F(ConnectionsInTheHost, AKeptSearchIsRerankedByTheProviderPluginOnTheRerankingRow) {
  Open(/*detects=*/false, R"({
  "connections": [{"id": "c00000001", "type": "t.llm/local", "name": "Local", "revision": 1,
                   "fields": {"url": "http://127.0.0.1:9"}}],
  "app": {"search": {"reranking": [{"connection": "c00000001"}]}}
})",
       {{"plan.md", "# Plan\n\nplan plan plan, and one more plan\n"},
        {"zebra.md", "# Zebra\n\nthe plan of the zebra, zebra\n"},
        {"lion.md", "# Lion\n\nthe plan of a lion and a zebra\n"}});
  if (HasFatalFailure()) return;
  // Words alone give another order than the provider's.
  const std::vector<std::string> byZebras = {"zebra.md", "lion.md", "plan.md"};
  Found words;
  ASSERT_TRUE(Eventually([&] { return (words = Search("words(\"plan\")")).paths.size() == 3; },
                         std::chrono::seconds(30)))
      << words.error;
  EXPECT_NE(words.paths, byZebras);
  EXPECT_TRUE(LogLines(calls_).empty());

  // The provider plugin scores each passage by its zebras, and its order
  // is the search's.
  Script("rerank zebra");
  const Found first = Search("words(\"plan\").rerank(\"zebra\", 10)");
  EXPECT_EQ(first.error, "");
  EXPECT_EQ(first.paths, byZebras);
  EXPECT_EQ(first.scoreKind, "rerank");
  ASSERT_EQ(first.reranks.size(), 1u) << first.reranks.dump();
  EXPECT_EQ(first.reranks[0].value("connectionName", ""), "Local");
  EXPECT_EQ(first.reranks[0].value("sentCount", 0), 3);
  // One batch on the setting's row, the connection holding no secret.
  auto lines = LogLines(calls_);
  ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[0].rfind("llm.rerank conn=c00000001 type=local ", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find(" secrets=0"), std::string::npos) << lines[0];
  EXPECT_TRUE(Eventually([&] { return ProviderLeases() == 0; }));

  // Asked again, the scores come from the index: a provider that would now
  // refuse is not asked.
  Script("failure 2 1 0");
  const Found again = Search("words(\"plan\").rerank(\"zebra\", 10)");
  EXPECT_EQ(again.error, "");
  EXPECT_EQ(again.paths, first.paths);
  ASSERT_EQ(again.reranks.size(), 1u) << again.reranks.dump();
  EXPECT_EQ(again.reranks[0].value("sentCount", 0), 0);
  EXPECT_EQ(again.reranks[0].value("reusedCount", 0), 3);
  EXPECT_EQ(LogLines(calls_).size(), 1u);
}

}  // namespace
}  // namespace quorl::core::kernel::container::testing::connections
