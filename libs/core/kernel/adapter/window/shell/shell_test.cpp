#include "core/kernel/adapter/window/shell/shell.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "base/io.h"
#include "base/testing/temp_tree.h"
#include "core/kernel/domain/plugin/records.h"
#include "core/kernel/port/vault/testing/registry.h"
#include "core/kernel/port/window/testing/plugin_files.h"
#include "core/kernel/usecase/indexing/ondemand.h"
#include "shared/protocol/connect/curl_client.h"
#include "shared/protocol/connect/loopback_server.h"

namespace quorl::core::kernel::adapter::window::shell {
namespace {

using base::testing::File;
using base::testing::TempTree;
using ::testing::HasSubstr;
using shared::note::domain::VaultID;

const platform::embed::File kEmbedded[] = {
    {"pages/app/app.js", "console.log(1)"},
    {"pages/app/frame.html", "<html>frame</html>"},
    {"pages/app/index.html", "<html><head><title>quorl flashcards</title></head><body></body></html>"},
};

// A proxy that claims its own services and, wrongly, the host's names too,
// counting what reaches it.
class GreedyPlugins final : public page::PluginServices {
 public:
  std::atomic<int> served{0};
  std::mutex mu;
  std::vector<std::string> vaults;  // the "Quorl-Vault" of each request served, "-" for none
  std::vector<std::string> callers;  // the plugin each request served was the caller of, "-" for none
  std::vector<std::string> GetFrameOrigins(const std::string&) override { return {}; }
  std::vector<std::string> ListFrameOrigins() override { return {}; }
  void ServeHTTP(connect::HttpRequest& request, connect::ResponseWriter& response) override {
    ++served;
    {
      std::lock_guard lock(mu);
      vaults.push_back(std::string(request.header.GetOr("Quorl-Vault", "-")));
      const auto [caller, known] = domain::plugin::GetCaller(request.context);
      callers.push_back(known && !caller.PluginID.empty() ? caller.PluginID : "-");
    }
    (void)response.Write("plugin service");
  }
  void ServeRoute(connect::HttpRequest&, connect::ResponseWriter& response) override {
    ++served;
    (void)response.Write("plugin route");
  }
  bool Serves(std::string_view path) override { return path.starts_with("/acme.") || path.starts_with("/quorl."); }
};

struct Reply {
  int status = 0;
  connect::Headers header;
  std::string body;
};

struct Fixture {
  TempTree plugin{{File("main.js", "export{}")}};
  std::shared_ptr<GreedyPlugins> plugins = std::make_shared<GreedyPlugins>();
  std::unique_ptr<connect::LoopbackServer> server;
  std::shared_ptr<connect::HttpClient> http = connect::NewCurlClient();

  std::shared_ptr<ShownVault> shown;

  explicit Fixture(bool with_vaults, std::shared_ptr<ShownVault> shown_vault = nullptr) : shown(shown_vault) {
    API api;
    api.Shown = shown;
    auto folders = std::make_shared<port::window::testing::FixedPlugins>(
        std::vector<std::string>{"acme.cards", "acme.tools"},
        std::vector<std::pair<std::string, std::string>>{{"acme.tools", plugin.Path().string()},
                                                          {"acme.cards", plugin.Path().string()}});
    // Its own backend's service and one operation of the note service.
    folders->SetGrants({{"acme.tools",
                         {.services = {"acme.v1.CardService"},
                          .window_services = {"quorl.v1.NoteService/ResolveAddresses"}}}});
    api.PluginDir = folders;
    api.Services.plugin = std::make_shared<FrontendPlugins>(folders, api.PluginDir);
    api.PluginServices = plugins;
    api.Pages = platform::embed::Files(kEmbedded);
    std::shared_ptr<const port::vault::testing::MemoryRegistry> vaults;
    if (with_vaults) {
      shared::note::domain::Vaults listed;
      listed.push_back({VaultID("v1"), "Alpha", "/a"});
      listed.push_back({VaultID("v2"), "Beta", "/b"});
      vaults = std::make_shared<const port::vault::testing::MemoryRegistry>(std::move(listed));
    }
    api.Services.vaults = NewVaultList(std::move(vaults), shown);
    api.Services.note = NewNoteLinks({}, shown);
    auto fallback = std::move(page::NewInterfaceServer(api.Pages)).value();
    server = std::move(connect::LoopbackServer::Start(api.NewHandler(fallback))).value();
  }

  Reply Do(std::string method, std::string path, std::string body = "", std::string vault = "",
           std::vector<std::pair<std::string, std::string>> headers = {}) {
    connect::HttpClientRequest request;
    request.method = std::move(method);
    request.url = server->BaseUrl() + path;
    if (!vault.empty()) request.header.Set("Quorl-Vault", vault);
    for (auto& [name, value] : headers) request.header.Set(name, value);
    if (!body.empty()) {
      request.header.Set("Content-Type", "application/json");
      request.body = std::move(body);
    }
    auto response = http->Do(base::Context::Background(), std::move(request));
    EXPECT_TRUE(response) << path;
    if (!response) return {};
    Reply reply{(*response)->status, (*response)->header, ""};
    reply.body = base::ReadAll(**response).value_or("");
    return reply;
  }
  std::string Port() const { return server->BaseUrl().substr(server->BaseUrl().rfind(':')); }
};

TEST(EditionHandler, ServicesAnswerOnlyTheirOneOperation) {
  const struct {
    bool with_vaults;
    std::string path;
    std::string body;  // a substring of the answer
  } cases[] = {
      {true, "/quorl.v1.NoteService/WriteNote", R"("code":"unimplemented")"},
      {true, "/quorl.v1.NoteService/ResolveAddresses",
       R"("message":"this window shows no vault, so a request names the vault of its links")"},
      {true, "/quorl.v1.VaultsService/AddVault", R"("code":"unimplemented")"},
      {false, "/quorl.v1.VaultsService/ListVaults", R"("message":"this window serves no list of vaults")"},
      {true, "/quorl.v1.VaultsService/ListVaults", R"("name":"Beta")"},
      {true, "/quorl.v1.PluginService/GetPlugins", R"({"plugins":[{"id":"acme.cards"},{"id":"acme.tools"}]})"},
      {true, "/quorl.v1.ConnectionCallService/ListRows", R"("code":"unimplemented")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Fixture f(c.with_vaults);
    const auto reply = f.Do("POST", c.path, "{}");
    EXPECT_THAT(reply.body, HasSubstr(c.body));
    EXPECT_EQ(f.plugins->served.load(), 0);  // the host's own names never reach plugins
  }
}

TEST(EditionHandler, PagePluginFilesAndThePolicyOnEveryAnswer) {
  Fixture f(true);
  const struct {
    std::string path;
    int status;
    std::string body;
  } cases[] = {
      {"/", 200, "quorl flashcards"},
      {"/index.html", 200, "quorl flashcards"},
      {"/app.js", 200, "console.log(1)"},
      {"/plugin/acme.tools/main.js", 200, "export{}"},
      // Plugin paths never reach the plugin's own routes.
      {"/plugin/acme.tools/missing.js", 404, "plugin file not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto reply = f.Do("GET", c.path);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_THAT(reply.body, HasSubstr(c.body));
    EXPECT_THAT(std::string(reply.header.GetOr("Content-Security-Policy")), HasSubstr("img-src 'self' data:;"));
  }
  EXPECT_EQ(f.plugins->served.load(), 0);
  // A host service name that no route takes never reaches the proxy.
  EXPECT_NE(f.Do("POST", "/quorl.v1.WorkspaceService/GetLayout", "{}").body, "plugin service");
  EXPECT_EQ(f.plugins->served.load(), 0);
  // What no route takes goes to a plugin that declares it.
  EXPECT_EQ(f.Do("POST", "/acme.v1.CardService/Review", "{}").body, "plugin service");
  EXPECT_THAT(std::string(f.Do("GET", "/acme.v1.X/Y").header.GetOr("Content-Security-Policy")),
              HasSubstr("img-src 'self' data:;"));
}

// The page names the vault its tab shows: a listed one by its id, none by
// an empty id. Page requests handed to a plugin then carry it unless they
// name their own, and links resolve in it when a request names no vault.
TEST(EditionHandler, TheVaultThePageOpensIsShownAndHandedToPlugins) {
  Fixture f(true, std::make_shared<ShownVault>());
  const std::string open = "/quorl.v1.VaultsService/OpenVault";
  const std::string resolve = "/quorl.v1.NoteService/ResolveAddresses";
  const std::string plugin = "/acme.v1.CardService/Review";
  const std::string none = "this window shows no vault, so a request names the vault of its links";
  (void)f.Do("POST", plugin, "{}");
  EXPECT_THAT(f.Do("POST", resolve, "{}").body, HasSubstr(none));

  EXPECT_EQ(f.Do("POST", open, R"({"id":"v2"})").body, "{}");
  ASSERT_TRUE(f.shown->GetDefaultVault().has_value());
  EXPECT_EQ(f.shown->GetDefaultVault()->Name, "Beta");
  (void)f.Do("POST", plugin, "{}");
  (void)f.Do("POST", plugin, "{}", "v1");  // the page's own choice stays
  // Past the vault check: this fixture has no resolver.
  EXPECT_THAT(f.Do("POST", resolve, "{}").body, HasSubstr("this window resolves no links"));

  // Names that are no listed id show nothing new.
  for (const std::string id : {"v9", "Alpha", "/a"}) {
    SCOPED_TRACE(id);
    EXPECT_THAT(f.Do("POST", open, R"({"id":")" + id + R"("})").body, HasSubstr("VAULTS_ERROR_CODE_NOT_FOUND"));
    EXPECT_EQ(f.shown->GetDefaultVault()->ID.str(), "v2");
  }

  EXPECT_EQ(f.Do("POST", open, R"({"id":""})").body, "{}");
  EXPECT_FALSE(f.shown->GetDefaultVault().has_value());
  (void)f.Do("POST", plugin, "{}");
  EXPECT_THAT(f.Do("POST", resolve, "{}").body, HasSubstr(none));
  std::lock_guard lock(f.plugins->mu);
  EXPECT_EQ(f.plugins->vaults, (std::vector<std::string>{"-", "v2", "v1", "-"}));
}

// A plugin's front-end at its own host, as in the main window: its caller is
// its plugin whatever it sends, it reaches its own backend and the window
// services its manifest lists, and every other call is refused before it
// is answered.
TEST(EditionHandler, APluginsHostReachesWhatItsManifestGrants) {
  Fixture f(true, std::make_shared<ShownVault>());
  ASSERT_EQ(f.Do("POST", "/quorl.v1.VaultsService/OpenVault", R"({"id":"v2"})").body, "{}");
  const std::string own = "acme.tools.plugin.localhost" + f.Port();
  const std::string denied = R"({"code":"permission_denied")";
  const struct {
    std::string method, path;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
    std::string body;  // the start of the answer's body
  } cases[] = {
      {"GET", "/frame.html", {}, 200, "<html>frame</html>"},
      {"GET", "/plugin/acme.tools/main.js", {}, 200, "export{}"},
      {"POST", "/acme.v1.CardService/Review", {{"Quorl-Caller", "editor"}}, 200, "plugin service"},
      {"POST", "/acme.v1.CardService/Review", {{"Origin", "http://" + own}}, 200, "plugin service"},
      // Past the grant: this fixture has no resolver.
      {"POST", "/quorl.v1.NoteService/ResolveAddresses", {}, 501, R"({"code":"unimplemented")"},
      // Not granted.
      {"POST", "/quorl.v1.VaultsService/ListVaults", {}, 403, denied},
      {"POST", "/quorl.v1.VaultsService/OpenVault", {{"Quorl-Caller", "editor"}}, 403, denied},
      {"POST", "/quorl.v1.PluginService/GetPlugins", {}, 403, denied},
      {"POST", "/quorl.v1.ConnectionCallService/ListRows", {}, 403, denied},
      {"POST", "/quorl.v1.WindowService/CancelTask", {}, 403, denied},
      {"POST", "/quorl.v1.NoteService/WriteNote", {}, 403, denied},
      {"POST", "/acme.v1.OtherService/Run", {}, 403, denied},
      {"GET", "/", {}, 404, "not found"},
      {"GET", "/app.js", {}, 404, "not found"},
      {"GET", "/plugin/acme.cards/main.js", {}, 404, "not found"},
      // Another origin's page may send nothing to this host.
      {"POST", "/acme.v1.CardService/Review", {{"Origin", "http://127.0.0.1" + f.Port()}}, 403, "forbidden"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    auto headers = c.headers;
    headers.emplace_back("Host", own);
    const auto reply = f.Do(c.method, c.path, c.method == "POST" ? "{}" : "", "", headers);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_TRUE(reply.body.starts_with(c.body)) << reply.body;
    EXPECT_THAT(std::string(reply.header.GetOr("Content-Security-Policy")),
                HasSubstr("frame-ancestors 127.0.0.1" + f.Port()));
  }
  // The refused OpenVault left the shown vault as it was.
  EXPECT_EQ(f.shown->ShownVaultID(), "v2");
  {
    std::lock_guard lock(f.plugins->mu);
    EXPECT_EQ(f.plugins->callers, (std::vector<std::string>{"acme.tools", "acme.tools"}));
    EXPECT_EQ(f.plugins->vaults, (std::vector<std::string>{"v2", "v2"}));
  }
  // A plugin without a front-end of its own, or not installed, has no host.
  for (const std::string host : {"acme.plain.plugin.localhost", "acme.missing.plugin.localhost"}) {
    EXPECT_EQ(f.Do("GET", "/frame.html", "", "", {{"Host", host + f.Port()}}).status, 404) << host;
  }
}

// The page may frame the plugins' hosts; what a plugin's frame sends the
// app's host is refused, as the page's rights are the app's.
TEST(EditionHandler, TheAppsHostFramesThePluginsHostsAndRefusesTheirCalls) {
  Fixture f(true);
  const auto page = f.Do("GET", "/");
  EXPECT_THAT(std::string(page.header.GetOr("Content-Security-Policy")),
              HasSubstr("frame-src 'self' *.plugin.localhost" + f.Port() + ";"));
  EXPECT_THAT(EditionPolicy("app"), HasSubstr("frame-src 'self' quorl://*.plugin;"));
  const std::string list = "/quorl.v1.VaultsService/ListVaults";
  EXPECT_EQ(f.Do("POST", list, "{}", "", {{"Origin", "http://acme.tools.plugin.localhost" + f.Port()}}).status, 403);
  EXPECT_EQ(f.Do("POST", "/acme.v1.CardService/Review", "{}", "", {{"Origin", "null"}}).status, 403);
  EXPECT_EQ(f.plugins->served.load(), 0);
  EXPECT_THAT(f.Do("POST", list, "{}", "", {{"Origin", "http://127.0.0.1" + f.Port()}}).body, HasSubstr("Beta"));
}

TEST(EditionHandler, AWindowWithoutAShownVaultOpensNone) {
  Fixture f(true);
  EXPECT_THAT(f.Do("POST", "/quorl.v1.VaultsService/OpenVault", R"({"id":"v1"})").body,
              HasSubstr(R"("code":"unimplemented")"));
}

// The run state and change feed the composition gives the window.
API WithOnDemand() {
  API api;
  api.Runs = std::make_shared<usecase::indexing::Runs>();
  api.Changes = std::make_shared<usecase::indexing::Changes>();
  return api;
}

TEST(EditionHandler, ABurstOfChangesLeavesOnePendingSignalForASlowWatcher) {
  API api = WithOnDemand();
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  auto moves = api.WatchMoves(ctx).value();
  auto source = std::make_shared<base::BoundedQueue<bool>>(64);
  api.ReportChangesFrom(ctx, source);
  for (int i = 0; i < 50; ++i) (void)source->TryPush(true);
  ASSERT_TRUE(moves->Pop(base::Context::Background()));
  // Whatever arrived after the first pop coalesced into at most one.
  EXPECT_LE(moves->Size(), 1u);
  cancel();
  // The watch closes with its context.
  while (moves->Pop(base::Context::Background())) {
  }
  EXPECT_TRUE(moves->IsClosed());
}

TEST(EditionHandler, AReadVaultIsAskedAboutAgainAndSignalled) {
  API api = WithOnDemand();
  auto& runs = static_cast<usecase::indexing::Runs&>(*api.Runs);
  auto sub = api.Changes->Subscribe();
  struct Succeeds final : port::indexing::VaultIndexer {
    base::Result<void> IndexVault(const base::Context&, const Vault&) override { return base::Ok(); }
  } indexer;
  api.SetVaultIndexer(std::nullopt, &indexer);
  const Vault v{VaultID("v1"), "Alpha", "/a"};
  auto claim = runs.Claim(v);
  ASSERT_TRUE(claim.index);
  runs.Record(v, base::Ok());
  EXPECT_FALSE(runs.Claim(v).index);  // indexed: no new run
  api.ReportVaultRead(v);
  EXPECT_EQ(sub.signals->Size(), 1u);
  EXPECT_TRUE(runs.Claim(v).index);  // read again on the next question
  sub.end();
}

// The edition's page is read under the main window's root: its files keep
// their order under the new root, and files of other roots are left out.
TEST(RootedFiles, TheEditionsFilesAreReadUnderTheInterfaceRoot) {
  static const platform::embed::File kFiles[] = {
      {"pages/app/index.html", "main"},
      {"pages/flashcards/built/page.js", "js"},
      {"pages/flashcards/index.html", "edition"},
      {"pages/flashcardsx/index.html", "neighbour"},
  };
  const RootedFiles rooted(platform::embed::Files(kFiles), "pages/flashcards", "pages/app");
  const platform::embed::Files files = rooted.files();
  ASSERT_EQ(files.all().size(), 2u);
  EXPECT_EQ(files.ReadFile("pages/app/index.html").value_or(""), "edition");
  EXPECT_EQ(files.ReadFile("pages/app/built/page.js").value_or(""), "js");
  EXPECT_FALSE(files.ReadFile("pages/flashcards/index.html").has_value());
  const auto top = files.ReadDir("pages/app");
  ASSERT_TRUE(top.has_value());
  EXPECT_EQ(*top, (std::vector<std::string>{"built", "index.html"}));
}

}  // namespace
}  // namespace quorl::core::kernel::adapter::window::shell
