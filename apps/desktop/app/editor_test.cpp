// The program's editor over a real host with a copy of the test plugin: the
// page reaches the plugin's declared service and its routes, the window's
// health and process services answer from the host's own roles, and the
// plugins reach the window's share through the host endpoint.
#include "desktop/app/editor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>

#include "base/context.h"
#include "base/io.h"
#include "base/testing/eventually.h"
#include "base/testing/scoped_env.h"
#include "core/kernel/container/host/host.h"
#include "core/kernel/container/host/plugin_host.h"
#include "core/kernel/port/settings/settings.h"
#include "core/kernel/port/vault/folder_dialog.h"
#include "quorl/v1/quorlv1connect/vault.connect.h"
#include "quorl/v1/quorlv1connect/workspace.connect.h"
#include "shared/protocol/connect/curl_client.h"
#include "shared/protocol/connect/loopback_server.h"

namespace quorl::desktop::app {
namespace {

namespace fs = std::filesystem;
namespace connect = shared::protocol::connect;
using ::testing::HasSubstr;

struct Answer {
  int status = 0;
  std::string body;
};

class EditorOpenerTest : public ::testing::Test {
 protected:
  EditorOpenerTest() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    root_ = fs::path(QUORL_BINARY_DIR) / "test-plugins" /
            (std::string("app.") + info->name() + "." + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "plugins");
    env_.Set("QUORL_TEST_SPAWNS", (root_ / "spawns").string());
  }
  ~EditorOpenerTest() override {
    server_.reset();
    editor_.reset();
    host_.reset();
    fs::remove_all(root_);
  }

  void Install(const std::string& id, const std::string& extra) {
    const fs::path dir = root_ / "plugins" / id;
    fs::create_directories(dir / "backend");
    std::error_code ec;
    fs::create_hard_link(QUORL_TEST_PLUGIN, dir / "backend" / "server", ec);
    if (ec) fs::copy_file(QUORL_TEST_PLUGIN, dir / "backend" / "server");
    std::ofstream(dir / "manifest.json") << R"({"id":")" << id << R"(","name":"Plugin )" << id
                                         << R"(","version":"1.0.0","backend":{"entrypoint":"backend/server"})"
                                         << extra << "}";
  }

  // Lists a vault named "Notes" over <root>/notes, holding a.md.
  fs::path ListVault() {
    const fs::path folder = root_ / "notes";
    fs::create_directories(folder);
    std::ofstream(folder / "a.md") << "hello\n";
    std::ofstream(root_ / "vaults.json") << R"({"v": 1, "vaults": [{"id": "01HZX3V5N8Q4Y2W7R6T9K1M0PA", "name": "Notes", )"
                                          << R"("path": ")" << fs::weakly_canonical(folder).string() << R"("}]})";
    return folder;
  }

  // Starts the plugin as a client of the host running the calls of
  // <root>/<id>.calls, its environment dumped to <root>/<id>.dump.
  core::kernel::domain::plugin::Endpoint StartClient(const std::string& id) {
    env_.Set("QUORL_TEST_HOST_SCRIPT", (root_ / (id + ".calls")).string());
    env_.Set("QUORL_TEST_DUMP", (root_ / (id + ".dump")).string());
    auto started = host_->plugins().Activate(base::Context::Background(), id,
                                             core::kernel::domain::plugin::Holder{"Test", "", "", "call the host"});
    EXPECT_TRUE(started) << started.error().Message();
    return started ? *started : core::kernel::domain::plugin::Endpoint{};
  }

  // Hands the plugin its calls and gives back its answers, one a line.
  std::vector<std::string> RunCalls(const std::string& id, const std::string& calls) {
    const fs::path script = root_ / (id + ".calls");
    std::ofstream(script.string() + ".tmp") << calls;
    fs::rename(script.string() + ".tmp", script);
    const fs::path out = script.string() + ".out";
    EXPECT_TRUE(base::testing::Eventually([&] { return fs::exists(out); }, std::chrono::seconds(60)));
    return Lines(out);
  }

  static std::vector<std::string> Lines(const fs::path& file) {
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  void Open(const std::string& vault = "") {
    host::Config config;
    config.paths.index_path = (root_ / "index.db").string();
    config.paths.registry_path = (root_ / "vaults.json").string();
    config.paths.settings_path = (root_ / "settings.json").string();
    config.paths.themes_path = (root_ / "themes").string();
    config.paths.plugin_cache_path = (root_ / "cache").string();
    auto opened = host::Host::Open(base::Context::Background(),
                                   {.index_path = config.paths.index_path,
                                    .plugin_dirs = {(root_ / "plugins").string()},
                                    .log = std::make_shared<core::kernel::usecase::logs::Entries>()},
                                   {});
    ASSERT_TRUE(opened) << opened.error().Message();
    host_ = std::move(*opened);
    if (apply_settings_) {
      // As the program starts: the plugins follow their values of the file.
      auto applied = host_->ApplySettings(base::Context::Background(), config);
      ASSERT_TRUE(applied) << applied.error().Message();
    }
    auto editor = NewEditorOpener()->Open(base::Context::Background(), *host_, config, vault, out_);
    ASSERT_TRUE(editor) << editor.error().Message();
    editor_ = std::move(*editor);
    auto server = connect::LoopbackServer::Start(editor_->WindowInstallation()->NewHandler(editor_->Interface()));
    ASSERT_TRUE(server) << server.error().Message();
    server_ = std::move(*server);
  }

  Answer Send(const std::string& method, const std::string& path, const std::string& body = "") {
    connect::HttpClientRequest request;
    request.method = method;
    request.url = server_->BaseUrl() + path;
    if (!body.empty()) request.header.Set("Content-Type", "application/json");
    request.body = body;
    auto response = http_->Do(base::Context::Background(), std::move(request));
    EXPECT_TRUE(response) << path << ": " << (response ? "" : response.error().Message());
    if (!response) return {};
    return Answer{(*response)->status, base::ReadAll(**response).value_or("")};
  }

  fs::path root_;
  bool apply_settings_ = false;
  base::testing::ScopedEnv env_;
  std::ostringstream out_;
  std::unique_ptr<host::Host> host_;
  std::unique_ptr<Editor> editor_;
  std::unique_ptr<connect::LoopbackServer> server_;
  std::shared_ptr<connect::HttpClient> http_ = connect::NewCurlClient();
};

TEST_F(EditorOpenerTest, ThePageReachesThePluginsServicesAndRoutes) {
  Install("qx.a", R"(,"services":["qx.a.EchoService"])");
  Open();
  if (HasFatalFailure()) return;

  const Answer echo = Send("POST", "/qx.a.EchoService/Echo", "{}");
  EXPECT_EQ(echo.status, 200) << echo.body;
  const Answer route = Send("GET", "/plugin/qx.a/hello.txt");
  EXPECT_EQ(route.status, 200) << route.body;
  EXPECT_THAT(route.body, HasSubstr("/plugin/hello.txt"));

  // Known to nobody: the page's own answers.
  EXPECT_EQ(Send("GET", "/plugin/qx.none/a").status, 404);
  EXPECT_NE(Send("POST", "/qx.none.EchoService/Echo", "{}").status, 200);
}

TEST_F(EditorOpenerTest, TheWindowReportsHealthNoticesIntoTheHost) {
  Install("qx.a", "");
  Open();
  if (HasFatalFailure()) return;

  const Answer reported = Send("POST", "/quorl.v1.PluginHealthService/ReportHealth",
                               R"({"item":{"pluginId":"qx.a","key":"sync","severity":"HEALTH_SEVERITY_WARNING",)"
                               R"("text":"Sync is paused"}})");
  EXPECT_EQ(reported.status, 200) << reported.body;
  host::PluginRoles* roles = host::RolesOf(host_->plugins());
  ASSERT_NE(roles, nullptr);
  const auto items = roles->health.List();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].PluginID, "qx.a");
  EXPECT_EQ(items[0].Text, "Sync is paused");

  // A notice for a plugin that is not installed is refused.
  const Answer stranger = Send("POST", "/quorl.v1.PluginHealthService/ReportHealth",
                               R"({"item":{"pluginId":"qx.none","key":"k","severity":"HEALTH_SEVERITY_ERROR","text":"x"}})");
  EXPECT_NE(stranger.status, 200) << stranger.body;

  EXPECT_EQ(Send("POST", "/quorl.v1.PluginHealthService/ClearHealth", R"({"pluginId":"qx.a","key":"sync"})").status,
            200);
  EXPECT_TRUE(roles->health.List().empty());
}

TEST_F(EditorOpenerTest, TheWindowListsAndRunsThePluginsCommands) {
  const fs::path log = root_ / "commands.log";
  env_.Set("QUORL_TEST_COMMAND_LOG", log.string());
  Install("qx.a", R"(,"contributes":{"commands":[{"id":"deck.shuffle","title":"Shuffle the deck",)"
                  R"("arguments":[{"name":"count","title":"How many","type":"number","required":true}]}]})");
  Open();
  if (HasFatalFailure()) return;

  const Answer listed = Send("POST", "/quorl.v1.CommandService/ListCommands", "{}");
  EXPECT_EQ(listed.status, 200) << listed.body;
  EXPECT_THAT(listed.body, HasSubstr(R"("pluginId":"qx.a")"));
  EXPECT_THAT(listed.body, HasSubstr(R"("deck.shuffle")"));

  const Answer ran = Send("POST", "/quorl.v1.CommandService/RunPluginCommand",
                          R"({"pluginId":"qx.a","command":"deck.shuffle","arguments":{"count":"3"}})");
  EXPECT_EQ(ran.status, 200) << ran.body;
  EXPECT_THAT(ran.body, ::testing::Not(HasSubstr("ERROR_CODE"))) << ran.body;
  std::ifstream in(log);
  std::string line;
  std::getline(in, line);
  EXPECT_THAT(line, HasSubstr("command=deck.shuffle"));

  // Checked before any plugin runs: a missing required argument.
  const Answer bad = Send("POST", "/quorl.v1.CommandService/RunPluginCommand",
                          R"({"pluginId":"qx.a","command":"deck.shuffle"})");
  EXPECT_THAT(bad.body, HasSubstr("COMMAND_ERROR_CODE_BAD_ARGUMENTS")) << bad.body;
}

// A note that a plugin's tab kind holds for opens in that kind: the file
// service names the kind beside the note, listed by paths as read now and in
// its folder as indexed, and no kind beside a note it does not hold for.
TEST_F(EditorOpenerTest, APluginsTabKindOpensTheNotesItsConditionHoldsFor) {
  Install("qx.board", R"(,"frontend":{},"contributes":{"tabKinds":[{"kind":"board","title":"Board",)"
                      R"("when":"target.noteType == 'board'","rank":"default"}]})");
  fs::create_directories(root_ / "plugins/qx.board/dist");
  std::ofstream(root_ / "plugins/qx.board/dist/index.js") << "export {};\n";
  const fs::path folder = ListVault();
  std::ofstream(folder / "plan.md") << "---\ntype: board\n---\n# Plan\n";
  Open("Notes");
  if (HasFatalFailure()) return;
  const auto kinds = [](const std::string& body) {
    size_t count = 0;
    for (size_t at = body.find(R"("tabKind")"); at != std::string::npos; at = body.find(R"("tabKind")", at + 1)) ++count;
    return count;
  };

  const Answer listed = Send("POST", "/quorl.v1.FileService/ListFileKinds", R"({"paths":["plan.md","a.md"]})");
  EXPECT_EQ(listed.status, 200) << listed.body;
  EXPECT_THAT(listed.body, HasSubstr(R"("path":"plan.md")"));
  EXPECT_THAT(listed.body, HasSubstr(R"("tabKind":"board")"));
  EXPECT_EQ(kinds(listed.body), 1u) << listed.body;

  Answer files;
  EXPECT_TRUE(base::testing::Eventually(
      [&] {
        files = Send("POST", "/quorl.v1.FileService/ListFiles", R"({"path":""})");
        return files.body.find(R"("tabKind":"board")") != std::string::npos;
      },
      std::chrono::seconds(30)))
      << files.body;
  EXPECT_EQ(kinds(files.body), 1u) << files.body;
}

// A plugin switched on while the window shows a vault has its manifest's
// triggers run over the vault's notes at once, not only once a note
// changes; the plugins already on see their triggers run again too.
TEST_F(EditorOpenerTest, APluginSwitchedOnRunsItsTriggersOverTheShownVault) {
  const fs::path log = root_ / "commands.log";
  env_.Set("QUORL_TEST_COMMAND_LOG", log.string());
  const auto triggered = [](const std::string& command) {
    return R"(,"contributes":{"commands":[{"id":")" + command + R"(","title":"Seen"}],)" +
           R"("triggers":[{"event":"file.changed","command":")" + command + R"(","when":"target.isNote"}]})";
  };
  Install("qx.early", triggered("early.seen"));
  Install("qx.late", R"(,"isOffByDefault":true)" + triggered("late.seen"));
  const auto save = [&](const std::string& text) {
    std::ofstream(root_ / "settings.json.new") << text;
    fs::rename(root_ / "settings.json.new", root_ / "settings.json");
  };
  save("{}");
  apply_settings_ = true;
  ListVault();
  Open("Notes");
  if (HasFatalFailure()) return;
  const auto ran = [&](const std::string& command) {
    size_t n = 0;
    for (const auto& line : Lines(log)) n += line.starts_with("command=" + command + " path=a.md ") ? 1 : 0;
    return n;
  };
  ASSERT_TRUE(base::testing::Eventually([&] { return ran("early.seen") == 1; }, std::chrono::seconds(30)));
  EXPECT_EQ(ran("late.seen"), 0u);

  save(R"({"qx.late":{"enabled":true}})");
  EXPECT_TRUE(base::testing::Eventually([&] { return ran("late.seen") == 1; }, std::chrono::seconds(30)))
      << ::testing::PrintToString(Lines(log));
  EXPECT_TRUE(base::testing::Eventually([&] { return ran("early.seen") == 2; }, std::chrono::seconds(30)));
}

// A plugin switched on while the window shows a vault hears of the vault's
// files at once, as the plugins already on heard of them when they were
// indexed, not only once a file changes.
TEST_F(EditorOpenerTest, APluginSwitchedOnHearsOfTheShownVaultsFiles) {
  const fs::path events = root_ / "events.log";
  env_.Set("QUORL_TEST_EVENTS", events.string());
  Install("qx.watch", R"(,"activationEvents":["onFilesChanged:application/pdf"])");
  Install("qx.late", R"(,"isOffByDefault":true,"activationEvents":["onFilesChanged:application/pdf"])");
  const auto save = [&](const std::string& text) {
    std::ofstream(root_ / "settings.json.new") << text;
    fs::rename(root_ / "settings.json.new", root_ / "settings.json");
  };
  save("{}");
  apply_settings_ = true;
  const fs::path folder = ListVault();
  std::ofstream(folder / "report.pdf") << "%PDF-1.4\n%%EOF\n";
  Open("Notes");
  if (HasFatalFailure()) return;
  const auto heard = [&](const std::string& id) {
    size_t n = 0;
    for (const auto& line : Lines(events)) n += line == id + " onFilesChanged:01HZX3V5N8Q4Y2W7R6T9K1M0PA" ? 1 : 0;
    return n;
  };
  // The indexed files reached the plugins on: the feed has been sent.
  ASSERT_TRUE(base::testing::Eventually([&] { return heard("qx.watch") == 1; }, std::chrono::seconds(30)));

  save(R"({"qx.late":{"enabled":true}})");
  EXPECT_TRUE(base::testing::Eventually([&] { return heard("qx.late") == 1; }, std::chrono::seconds(30)))
      << ::testing::PrintToString(Lines(events));
}

TEST_F(EditorOpenerTest, PluginsReachTheShownVaultThroughTheHostEndpointWhileTheWindowIsOpen) {
  Install("qx.reader", R"(,"permissions":["vault:read"])");
  Install("qx.plain", "");
  ListVault();
  Open("Notes");
  if (HasFatalFailure()) return;
  host::PluginRoles* roles = host::RolesOf(host_->plugins());
  ASSERT_NE(roles, nullptr);

  const auto reader = StartClient("qx.reader");
  const int port = roles->endpoint->GetPort();
  ASSERT_GT(port, 0) << "the window lent its vault, so the first launch opens the endpoint";
  ASSERT_TRUE(base::testing::Eventually([&] {
    for (const auto& line : Lines(root_ / "qx.reader.dump")) {
      if (line == "env=QUORL_HOST_PORT=" + std::to_string(port)) return true;
    }
    return false;
  }));

  const std::string stat = "/quorl.v1.HostVaultService/StatFile";
  const std::string read = "/quorl.v1.HostVaultService/ReadFile";
  const auto answers = RunCalls("qx.reader", stat + R"( {"path":"a.md"})" + "\n" + read + R"( {"path":"a.md"})" + "\n");
  ASSERT_EQ(answers.size(), 2u);
  // sha256sum of "hello\n"; the content is "hello\n" in base64.
  EXPECT_THAT(answers[0], HasSubstr(stat + " 200 "));
  EXPECT_THAT(answers[0], HasSubstr(R"("hash":"5891b5b522d5df086d0ff0b110fbd9d21bb4fc7163af34d08286a2e846f6be03")"));
  EXPECT_THAT(answers[1], HasSubstr(read + " 200 "));
  EXPECT_THAT(answers[1], HasSubstr(R"("aGVsbG8K")"));

  StartClient("qx.plain");
  EXPECT_EQ(RunCalls("qx.plain", stat + R"( {"path":"a.md"})" + "\n"),
            std::vector<std::string>{stat + R"( 403 {"code":"permission_denied","message":"plugin qx.plain: plugin )"
                                            R"(permission denied"})"});

  // Once the window closes its share is gone: the endpoint, which stays with
  // the host, answers as for no vault lent.
  ASSERT_TRUE(editor_->Close());
  connect::HttpClientRequest request;
  request.url = "http://127.0.0.1:" + std::to_string(port) + stat;
  request.header.Set("Content-Type", "application/json");
  request.header.Set("Authorization", "Bearer " + reader.Token);
  request.body = R"({"path":"a.md"})";
  auto response = http_->Do(base::Context::Background(), std::move(request));
  ASSERT_TRUE(response) << response.error().Message();
  const std::string body = base::ReadAll(**response, 1 << 16).value_or("");
  EXPECT_EQ((*response)->status, 200) << body;
  EXPECT_EQ(body, R"({"error":"HOST_VAULT_ERROR_CODE_NO_VAULT"})");
}

TEST_F(EditorOpenerTest, PluginsReachTheWindowTextsTheProgramLogAndTheHostsHealth) {
  Install("qx.reader", R"(,"permissions":["vault:read","window:focus"])");
  ListVault();
  Open("Notes");
  if (HasFatalFailure()) return;
  host::PluginRoles* roles = host::RolesOf(host_->plugins());
  ASSERT_NE(roles, nullptr);
  StartClient("qx.reader");

  const struct {
    std::string call;
    std::string answer;  // the start of the answer line
  } cases[] = {
      {R"(/quorl.v1.HostWindowService/ReadOpenTabs {})", "/quorl.v1.HostWindowService/ReadOpenTabs 200 "},
      // No version recorded yet: an empty listing, not an error code.
      {R"(/quorl.v1.HostTextService/ListTextVersions {"path":"a.md"})",
       "/quorl.v1.HostTextService/ListTextVersions 200 {}"},
      {R"(/quorl.v1.LogService/WriteLog {"level":"LOG_LEVEL_WARNING","source":"core","message":"plugin says hello"})",
       "/quorl.v1.LogService/WriteLog 200 "},
      {R"(/quorl.v1.PluginHealthService/ReportHealth {"item":{"pluginId":"qx.other","key":"sync",)"
       R"("severity":"HEALTH_SEVERITY_WARNING","text":"Sync is paused"}})",
       "/quorl.v1.PluginHealthService/ReportHealth 200 "},
  };
  std::string calls;
  for (const auto& c : cases) calls += c.call + "\n";
  const auto answers = RunCalls("qx.reader", calls);
  ASSERT_EQ(answers.size(), std::size(cases));
  for (size_t i = 0; i < answers.size(); ++i) EXPECT_THAT(answers[i], ::testing::StartsWith(cases[i].answer));

  // The entry is the plugin's, whatever source it names.
  bool logged = false;
  for (const auto& entry : host_->config().log->List()) {
    if (entry.Message == "plugin says hello") {
      logged = true;
      EXPECT_EQ(entry.Source, "qx.reader");
    }
  }
  EXPECT_TRUE(logged);
  // The item is the caller's, whatever plugin it names.
  const auto items = roles->health.List();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].PluginID, "qx.reader");
  EXPECT_EQ(items[0].Text, "Sync is paused");
}

// A plugin's focus reaches the page: the host window service shows the note
// or the passages in the window, and the page's focus stream gets the place.
// A passage the host refuses reaches no page. Only the newest place waits
// for the page, so each step's place is read before the next is asked for,
// each step by a plugin process of its own (a client runs its calls once).
TEST_F(EditorOpenerTest, APluginsFocusReachesThePagesFocusStream) {
  for (const char* id : {"qx.focus", "qx.passage", "qx.last"}) Install(id, R"(,"permissions":["vault:read","window:focus"])");
  ListVault();
  std::ofstream(root_ / "notes" / "b.md") << "---\ntitle: Bee\n---\nbuzz buzz\n";
  Open("Notes");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(base::testing::Eventually([&] {
    return Send("POST", "/quorl.v1.VaultService/GetVaultState", "{}").body.find(R"("isReady":true)") !=
           std::string::npos;
  }));
  auto page = quorl::v1::quorlv1connect::NewWorkspaceServiceClient(http_, server_->BaseUrl());
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  auto stream = page->WatchFocus(ctx, connect::Request<quorl::v1::WatchFocusRequest>());
  ASSERT_TRUE(stream) << stream.error().Message();
  ASSERT_TRUE((*stream)->Receive()) << "the stream opens with an empty message";
  // The next place, past the heartbeats (one a second; a minute at most).
  const auto next_place = [&]() -> std::optional<quorl::v1::WatchFocusResponse> {
    for (int beats = 0; beats < 60 && (*stream)->Receive(); ++beats) {
      if (!(*stream)->Msg().path().empty() || !(*stream)->Msg().tab_id().empty()) return (*stream)->Msg();
    }
    return std::nullopt;
  };
  const auto run = [&](const std::string& id, const std::string& calls) {
    StartClient(id);
    return RunCalls(id, calls);
  };

  auto answers = run("qx.focus", R"(/quorl.v1.HostWindowService/FocusNote {"path":"b.md"})"
                                 "\n");
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_THAT(answers[0], HasSubstr(R"( 200 )"));
  EXPECT_THAT(answers[0], HasSubstr(R"("title":"Bee")"));
  auto note = next_place();
  ASSERT_TRUE(note);
  EXPECT_EQ(note->path(), "b.md");
  EXPECT_EQ(note->ranges_size(), 0);

  answers = run("qx.passage", R"(/quorl.v1.HostWindowService/FocusFile {"path":"b.md","spans":[{"start":22,"length":4}]})"
                              "\n");
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_THAT(answers[0], HasSubstr(" 200 "));
  auto passage = next_place();
  ASSERT_TRUE(passage);
  EXPECT_EQ(passage->path(), "b.md");
  ASSERT_EQ(passage->ranges_size(), 1);
  EXPECT_EQ(passage->ranges(0).start(), 22);
  EXPECT_EQ(passage->ranges(0).end(), 26);

  answers = run("qx.last", R"(/quorl.v1.HostWindowService/FocusFile {"path":"b.md","spans":[{"start":2147483647,"length":1}]})"
                           "\n"
                           R"(/quorl.v1.HostWindowService/FocusNote {"path":"a.md"})"
                           "\n");
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_THAT(answers[0], HasSubstr(" 400 "));
  EXPECT_THAT(answers[0], HasSubstr("invalid_argument"));
  EXPECT_THAT(answers[1], HasSubstr(" 200 "));
  auto last = next_place();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->path(), "a.md") << "the refused passage sent nothing";
  cancel();
}

// What a plugin writes through the host reaches the pages' vault change
// stream, which the files pane follows, as a file changed outside does: the
// new files show at once, not once another file of the vault changes.
TEST_F(EditorOpenerTest, APluginsWritesReachThePagesVaultChangeStream) {
  Install("qx.writer", R"(,"permissions":["vault:read","vault:write"])");
  ListVault();
  Open("Notes");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(base::testing::Eventually([&] {
    return Send("POST", "/quorl.v1.VaultService/GetVaultState", "{}").body.find(R"("isReady":true)") !=
           std::string::npos;
  }));
  auto page = quorl::v1::quorlv1connect::NewVaultServiceClient(http_, server_->BaseUrl());
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  auto stream = page->WatchVaultChanges(ctx, connect::Request<quorl::v1::WatchVaultChangesRequest>());
  ASSERT_TRUE(stream) << stream.error().Message();
  ASSERT_TRUE((*stream)->Receive()) << "the stream opens with an empty message";

  StartClient("qx.writer");
  // "# Fresh\n" and "# Later\n" in base64.
  const auto answers = RunCalls("qx.writer", R"(/quorl.v1.HostVaultService/CreateFile {"path":"Fresh.md","content":"IyBGcmVzaAo="})"
                                             "\n"
                                             R"(/quorl.v1.HostVaultService/WriteFile {"path":"sub/Later.md","content":"IyBMYXRlcgo="})"
                                             "\n");
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_THAT(answers[0], HasSubstr(" 200 "));
  EXPECT_THAT(answers[1], HasSubstr(" 200 "));
  // The paths the stream tells, past the heartbeats (one a second; a minute
  // at most), until both written ones came. The new folder may reach the
  // watch before its file does and have the whole vault read again: the
  // stream then tells the pages to list it all again, which shows both.
  std::set<std::string> heard;
  bool reload = false;
  const auto both = [&] { return heard.contains("Fresh.md") && heard.contains("sub/Later.md"); };
  for (int beats = 0; beats < 60 && !both() && !reload && (*stream)->Receive(); ++beats) {
    for (const auto& path : (*stream)->Msg().paths()) heard.insert(path);
    reload = (*stream)->Msg().reload();
  }
  EXPECT_TRUE(both() || reload) << ::testing::PrintToString(heard);
  cancel();
}

// The shell's dialog, which picks folders and files: every file asked for
// is the one given.
class PickingDialog final : public core::kernel::port::vault::FolderDialog,
                            public core::kernel::port::settings::PathDialog {
 public:
  explicit PickingDialog(std::string file) : file_(std::move(file)) {}
  base::Result<core::kernel::port::vault::ChosenFolder> ChooseFolder(const base::Context&, std::string_view,
                                                                     std::string_view) override {
    return core::kernel::port::vault::ChosenFolder{};
  }
  base::Result<std::string> ChooseFile(const base::Context&, std::string_view, std::string_view,
                                       const std::vector<std::string>&) override {
    return file_;
  }

 private:
  std::string file_;
};

// The settings page over the real host: the plugins' settings listed with
// their values, a page's write of a plugin's setting reaching the running
// plugin's Configure, retries, and the plugin's store in the shown vault
// counted and deleted.
TEST_F(EditorOpenerTest, TheSettingsPageServesThePluginsSettingsRetriesAndData) {
  Install("qx.set", R"(,"settings":[{"key":"greeting","type":"string","title":"Greeting","default":"hello"},)"
                    R"({"key":"model","type":"file","title":"Model","accept":[".gguf"]}])");
  Install("qx.off", "");
  std::ofstream(root_ / "settings.json") << R"({"qx.off":{"enabled":false}})";
  ListVault();
  apply_settings_ = true;
  Open("Notes");
  if (HasFatalFailure()) return;
  StartClient("qx.set");
  const fs::path configured = root_ / "qx.set.dump.configure";
  const auto configured_with = [&](const std::string& line) {
    for (const auto& l : Lines(configured)) {
      if (l == line) return true;
    }
    return false;
  };
  ASSERT_TRUE(base::testing::Eventually([&] { return configured_with("value=greeting=hello"); }));

  const Answer got = Send("POST", "/quorl.v1.SettingsService/GetSettings", "{}");
  EXPECT_EQ(got.status, 200) << got.body;
  EXPECT_THAT(got.body, HasSubstr(R"("id":"qx.set","name":"Plugin qx.set","version":"1.0.0")"));
  EXPECT_THAT(got.body, HasSubstr(R"("isActive":true)"));
  EXPECT_THAT(got.body, HasSubstr(R"("hasBackend":true)"));
  EXPECT_THAT(got.body, HasSubstr(R"("key":"greeting")"));
  EXPECT_THAT(got.body, HasSubstr(R"("id":"qx.off")")) << "a plugin switched off is listed, to be switched on";
  const Answer on = Send("POST", "/quorl.v1.SettingsService/WriteSettings",
                         R"({"settings":[{"at":["qx.off","enabled"],"value":"true"}]})");
  EXPECT_EQ(on.status, 200) << on.body;
  EXPECT_TRUE(base::testing::Eventually([&] { return host_->plugins().IsPluginEnabled("qx.off"); }));

  // A value its declaration refuses writes nothing; a fitting one reaches
  // the running plugin.
  const Answer refused = Send("POST", "/quorl.v1.SettingsService/WriteSettings",
                              R"({"settings":[{"at":["qx.set","greeting"],"value":"{\"no\":1}"}]})");
  EXPECT_EQ(refused.status, 400) << refused.body;
  const Answer written = Send("POST", "/quorl.v1.SettingsService/WriteSettings",
                              R"({"settings":[{"at":["qx.set","greeting"],"value":"\"changed\""}]})");
  EXPECT_EQ(written.status, 200) << written.body;
  EXPECT_TRUE(base::testing::Eventually([&] { return configured_with("value=greeting=changed"); }))
      << ::testing::PrintToString(Lines(configured));

  // A file setting's path through the shell's dialog, once it exists.
  const std::string choose = R"({"pluginId":"qx.set","key":"model"})";
  EXPECT_EQ(Send("POST", "/quorl.v1.SettingsService/ChoosePluginPath", choose).status, 501);
  editor_->WindowInstallation()->SetFolderDialog(std::make_shared<PickingDialog>("/models/small.gguf"));
  const Answer chosen = Send("POST", "/quorl.v1.SettingsService/ChoosePluginPath", choose);
  EXPECT_EQ(chosen.status, 200) << chosen.body;
  EXPECT_THAT(chosen.body, HasSubstr(R"("isChosen":true)"));
  EXPECT_TRUE(base::testing::Eventually([&] { return configured_with("value=model=/models/small.gguf"); }))
      << ::testing::PrintToString(Lines(configured));

  const Answer unknown = Send("POST", "/quorl.v1.SettingsService/RetryPlugin", R"({"pluginId":"qx.nobody"})");
  EXPECT_EQ(unknown.status, 404) << unknown.body;
  const Answer retried = Send("POST", "/quorl.v1.SettingsService/RetryPlugin", R"({"pluginId":"qx.set"})");
  EXPECT_EQ(retried.status, 200) << retried.body;
  EXPECT_EQ(retried.body, "{}") << "it started, so no failure";

  // "aGVsbG8K" is "hello\n".
  const auto stored = RunCalls("qx.set", R"(/quorl.v1.HostStoreService/WriteStoreFile {"name":"a.json","content":"aGVsbG8K"})"
                                         "\n"
                                         R"(/quorl.v1.HostStoreService/WriteStoreFile {"name":"b.json","content":"aGk="})"
                                         "\n");
  ASSERT_EQ(stored.size(), 2u);
  for (const auto& line : stored) EXPECT_THAT(line, HasSubstr(" 200 "));
  const std::string data = R"({"pluginId":"qx.set"})";
  const Answer counted = Send("POST", "/quorl.v1.SettingsService/GetPluginData", data);
  EXPECT_EQ(counted.status, 200) << counted.body;
  EXPECT_THAT(counted.body, HasSubstr(R"("fileCount":2)"));
  EXPECT_THAT(counted.body, HasSubstr(R"("byteCount":"8")"));
  EXPECT_EQ(Send("POST", "/quorl.v1.SettingsService/DeletePluginData", data).status, 200);
  EXPECT_EQ(Send("POST", "/quorl.v1.SettingsService/GetPluginData", data).body, "{}");
  EXPECT_EQ(Send("POST", "/quorl.v1.SettingsService/GetPluginData", R"({"pluginId":"../qx.set"})").status, 400);
}

// The window composes the host's search for plugins: the query functions
// plugins declare join the catalog, the text search and the work queue are
// the window's.
TEST_F(EditorOpenerTest, PluginsSeeTheDeclaredQueryFunctionsAndTheWindowsQueue) {
  Install("qx.finder", R"json(,"permissions":["vault:read","index:read"],"contributes":{"searchFunctions":)json"
                       R"json({"version":1,"functions":[{"name":"cited","args":[{"name":"x","type":"string"}],)json"
                       R"json("level":"document","description":"d","example":"cited('x')"}]}})json");
  ListVault();
  Open("Notes");
  if (HasFatalFailure()) return;
  StartClient("qx.finder");

  const auto answers = RunCalls("qx.finder",
                                "/quorl.v1.HostSearchService/ListSearchFunctions {}\n"
                                "/quorl.v1.HostQueueService/ReportTask {\"task\":{\"id\":\"t1\",\"title\":\"Reading\"}}\n");
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_THAT(answers[0], HasSubstr("/quorl.v1.HostSearchService/ListSearchFunctions 200 "));
  EXPECT_THAT(answers[0], HasSubstr("cited"));
  EXPECT_THAT(answers[1], HasSubstr("/quorl.v1.HostQueueService/ReportTask 200 "));
}

// The plugin serving the search source is the window's: plugins embed
// through it under its recipe.
TEST_F(EditorOpenerTest, PluginsEmbedThroughTheWindowsSearchSource) {
  Install("qx.embed", R"(,"capabilities":["search.source"],"permissions":["vault:read","index:read"])");
  ListVault();
  Open("Notes");
  if (HasFatalFailure()) return;
  StartClient("qx.embed");
  const auto answers = RunCalls("qx.embed", "/quorl.v1.HostSearchService/EmbedTexts {\"texts\":[\"river\"]}\n");
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_THAT(answers[0], HasSubstr("/quorl.v1.HostSearchService/EmbedTexts 200 "));
  EXPECT_THAT(answers[0], HasSubstr(R"("recipe":"hashed-64|int8@0.4")"));
  EXPECT_THAT(answers[0], ::testing::Not(HasSubstr("NO_MODEL")));
}

}  // namespace
}  // namespace quorl::desktop::app
