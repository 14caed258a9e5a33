// The edition over a real plugin host with a copy of the test plugin: the
// plugin asks for a vault's index state through the host endpoint, follows
// the run through its move watch until the vault is indexed, and the page
// lists it among the plugins with a front-end.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/io.h"
#include "base/testing/eventually.h"
#include "base/testing/scoped_env.h"
#include "core/kernel/container/edition/edition.h"
#include "core/kernel/container/editor/testing/harness.h"
#include "core/kernel/container/host/host.h"
#include "core/kernel/container/host/page_plugins.h"
#include "core/kernel/container/host/plugin_host.h"
#include "core/kernel/internal/adapter/appstate/appstate.h"
#include "shared/protocol/connect/curl_client.h"
#include "shared/protocol/connect/loopback_server.h"
#include "shared/protocol/connect/serve_content.h"

namespace quorl::core::kernel::container::edition {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

class EditionPluginsTest : public ::testing::Test {
 protected:
  EditionPluginsTest() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    root_ = fs::path(QUORL_BINARY_DIR) / "test-plugins" /
            (std::string("edition.") + info->name() + "." + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "plugins");
    std::tie(ctx_, cancel_) = base::WithCancel(base::Context::Background());
  }
  ~EditionPluginsTest() override {
    if (page_server_) page_server_->Close();
    cancel_();
    if (host_) (void)host_->plugins().StopPlugins(base::Context::Background());
    if (shell_) shell_->CloseVaults();
    if (host_) (void)host_->CloseIndex();
    shell_.reset();
    host_.reset();
    fs::remove_all(root_);
  }

  void Install(const std::string& id, const std::string& extra, const fs::path& program = QUORL_TEST_PLUGIN) {
    const fs::path dir = root_ / "plugins" / id;
    fs::create_directories(dir / "backend");
    std::error_code ec;
    fs::create_hard_link(program, dir / "backend" / "server", ec);
    if (ec) fs::copy_file(program, dir / "backend" / "server");
    std::ofstream(dir / "manifest.json") << R"({"id":")" << id << R"(","name":"Plugin )" << id
                                         << R"(","version":"1.0.0","backend":{"entrypoint":"backend/server"})"
                                         << extra << "}";
  }

  // Lists the vaults A and B, each with one note, B with notes_of_b too.
  void Open(std::vector<std::pair<std::string, std::string>> notes_of_b = {}) {
    internal::adapter::appstate::VaultRegistry registry((root_ / "vaults.json").string());
    for (const char* name : {"A", "B"}) {
      const std::string id = std::string("01") + std::string(24, name[0]);
      auto notes = notes_of_b;
      if (name[0] != 'B') notes.clear();
      notes.emplace_back("one.md", "# One\n");
      ASSERT_TRUE(registry.Save(editor::testing::MakeVault(root_ / name, id, name, notes)).has_value());
    }
    auto opened = host::Host::Open(base::Context::Background(),
                                   {.index_path = (root_ / "index.db").string(),
                                    .plugin_dirs = {(root_ / "plugins").string()},
                                    .log = std::make_shared<usecase::logs::Entries>()},
                                   {});
    ASSERT_TRUE(opened) << opened.error().Message();
    host_ = std::move(*opened);
    editor::Config config;
    config.paths.index_path = (root_ / "index.db").string();
    config.paths.registry_path = (root_ / "vaults.json").string();
    config.paths.settings_path = (root_ / "settings.json").string();
    editor::Resources resources;
    host::PluginRoles* roles = host::RolesOf(host_->plugins());
    ASSERT_NE(roles, nullptr);
    resources.plugins.lender = &roles->lender;
    page_ = host::NewPagePlugins(host_->plugins(), nullptr);
    ShellOptions options;
    options.frontend_ids = page_.frontend_ids;
    options.plugin_dir = page_.plugin_dir;
    options.plugin_services = page_.services;
    if (start_tabs_) options.start_tab_plugins = host::NewTabKindStarts(host_->plugins());
    auto index = host_->OpenIndex(ctx_, [&](const base::Context& c) { return OpenEditionIndex(c, config, resources); });
    ASSERT_TRUE(index) << index.error().Message();
    auto shell = OpenShell(ctx_, **index, config, std::move(resources), options);
    ASSERT_TRUE(shell) << shell.error().Message();
    shell_ = std::move(*shell);
  }

  // Starts the plugin, which runs the calls of <root>/<id>.calls once they
  // are there, and gives back its answers, one a line.
  std::vector<std::string> RunCalls(const std::string& id, const std::string& calls) {
    const fs::path script = root_ / (id + ".calls");
    env_.Set("QUORL_TEST_HOST_SCRIPT", script.string());
    auto started = host_->plugins().Activate(base::Context::Background(), id,
                                             domain::plugin::Holder{"Test", "", "", "call the host"});
    EXPECT_TRUE(started) << started.error().Message();
    std::ofstream(script.string() + ".tmp") << calls;
    fs::rename(script.string() + ".tmp", script);
    const fs::path out = script.string() + ".out";
    EXPECT_TRUE(base::testing::Eventually([&] { return fs::exists(out); }, std::chrono::seconds(60)));
    std::vector<std::string> lines;
    std::ifstream in(out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // A request of the page to the window's handler: status and body.
  std::pair<int, std::string> Page(const std::string& path, const std::string& body) {
    if (!page_server_) {
      auto fallback = shared::protocol::connect::HandlerFunc(
          [](shared::protocol::connect::HttpRequest&, shared::protocol::connect::ResponseWriter& response) {
            shared::protocol::connect::WriteTextError(response, 404, "no interface here");
          });
      auto started = shared::protocol::connect::LoopbackServer::Start(shell_->NewHandler(fallback));
      EXPECT_TRUE(started) << started.error().Message();
      if (!started) return {};
      page_server_ = std::move(*started);
    }
    shared::protocol::connect::HttpClientRequest request;
    request.method = "POST";
    request.url = page_server_->BaseUrl() + path;
    request.header.Set("Content-Type", "application/json");
    request.body = body;
    auto response = shared::protocol::connect::NewCurlClient()->Do(base::Context::Background(), std::move(request));
    EXPECT_TRUE(response) << path;
    if (!response) return {};
    return {(*response)->status, base::ReadAll(**response).value_or("")};
  }

  fs::path root_;
  // Whether a vault the page shows starts the plugins of the tab kinds.
  bool start_tabs_ = false;
  std::unique_ptr<shared::protocol::connect::LoopbackServer> page_server_;
  base::testing::ScopedEnv env_;
  base::Context ctx_ = base::Context::Background();
  base::CancelFunc cancel_;
  std::unique_ptr<host::Host> host_;
  host::PagePlugins page_;
  std::unique_ptr<Shell> shell_;
};

TEST_F(EditionPluginsTest, APluginAsksForAVaultAndFollowsItsRunToIndexed) {
  Install("qx.cards", R"(,"permissions":["vault:read"])");
  Open();
  if (HasFatalFailure()) return;
  const std::string ensure = "/quorl.v1.HostVaultService/EnsureVaultIndexed";
  const std::string watch = "/quorl.v1.HostVaultService/WatchMoves";
  const auto answers = RunCalls("qx.cards", "!watch " + watch + " {}\n" + "@Quorl-Vault: B\n" + ensure + " {}\n" +
                                                "@Quorl-Vault: B\n" + "!until HOST_INDEX_STATE_INDEXED " + ensure +
                                                " {}\n");
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[0], watch + " watching 200");
  EXPECT_EQ(answers[1], ensure + R"( 200 {"state":"HOST_INDEX_STATE_INDEXING"})");
  EXPECT_THAT(answers[2], StartsWith(ensure + R"( 200 {"state":"HOST_INDEX_STATE_INDEXED"})"));
  // The run's task is gone, and the vault nobody asked about was never read.
  for (const auto& task : shell_->Tasks()->List()) EXPECT_THAT(task.ID, ::testing::Not(HasSubstr("indexing")));
  EXPECT_EQ(shell_->API().EnsureIndexed(ctx_, {shared::note::domain::VaultID("01AAAAAAAAAAAAAAAAAAAAAAAA"), "A",
                                               (root_ / "A").string()})
                .Status,
            domain::plugin::IndexStatus::kIndexing)
      << "A is read only now, when asked";
}

// The vault the page opens in its tab is the window's: a plugin call that
// names no vault works in it, and in none once the page is back at its
// chooser.
TEST_F(EditionPluginsTest, CallsThatNameNoVaultWorkInTheVaultThePageShows) {
  Install("qx.shown", R"(,"permissions":["vault:read"])");
  Install("qx.none", R"(,"permissions":["vault:read"])");
  Open();
  if (HasFatalFailure()) return;
  const std::string get = "/quorl.v1.HostVaultService/GetHostVault";
  const std::string b = "01" + std::string(24, 'B');
  EXPECT_EQ(Page("/quorl.v1.VaultsService/OpenVault", R"({"id":")" + b + R"("})"), std::make_pair(200, std::string("{}")));
  EXPECT_THAT(Page("/quorl.v1.WindowService/GetCurrentVault", R"({"window":"desktop.flashcards"})").second, HasSubstr(b));
  const auto shown = RunCalls("qx.shown", get + " {}\n");
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0], get + R"( 200 {"path":")" + (root_ / "B").string() + R"(","id":")" + b + R"(","name":"B"})");

  EXPECT_EQ(Page("/quorl.v1.VaultsService/OpenVault", R"({"id":""})"), std::make_pair(200, std::string("{}")));
  const auto none = RunCalls("qx.none", get + " {}\n");
  ASSERT_EQ(none.size(), 1u);
  EXPECT_THAT(none[0], HasSubstr("HOST_VAULT_ERROR_CODE_NO_VAULT"));
}

// A vault the page chooses starts the plugin whose tab kind its tab opens
// in, as the tab's first call would, and no other plugin.
TEST_F(EditionPluginsTest, AVaultChosenStartsThePluginOfATabKindAlone) {
  Install("qx.tab", R"(,"permissions":["vault:read"],"frontend":{},"contributes":{"tabKinds":[{"kind":"deck","title":"Deck"}]})");
  Install("qx.plain", R"(,"permissions":["vault:read"])");
  start_tabs_ = true;
  Open();
  if (HasFatalFailure()) return;
  const internal::adapter::plugin::lifecycle::Activation& activation = *host::RolesOf(host_->plugins())->activation;
  EXPECT_FALSE(activation.HasEndpoint("qx.tab"));
  EXPECT_EQ(Page("/quorl.v1.VaultsService/OpenVault", R"({"id":")" + std::string("01") + std::string(24, 'B') + R"("})").first,
            200);
  EXPECT_TRUE(base::testing::Eventually([&] { return activation.HasEndpoint("qx.tab"); }, std::chrono::seconds(60)));
  EXPECT_FALSE(activation.HasEndpoint("qx.plain"));
}

// The flashcards view's card methods name no vault: through the window's
// proxy to the plugin they answer for the vault the page shows, once the
// plugin has had it indexed, and refuse while the page shows none.
TEST_F(EditionPluginsTest, TheFlashcardsViewReadsTheVaultThePageShows) {
  const std::string id = "qx.quorl.views.flashcards.studio";
  Install(id, R"(,"permissions":["vault:read","vault:write"],"services":[")" + id + R"("])", QUORL_FLASHCARDS_PLUGIN);
  Open({{"models/Vocabulary.md", "---\ntype: card-model\nfields: [Word, Meaning]\n---\n## Forward\n\n### Front\n\n"
                                 "{{Word}}\n\n### Back\n\n{{Meaning}}\n"}});
  if (HasFatalFailure()) return;
  const std::string list = "/" + id + "/ListCardModels";
  const auto refused = Page(list, R"({"limit":10})");
  EXPECT_THAT(refused.second, HasSubstr(R"("message":"no vault is open")"));

  const shared::note::domain::Vault b{shared::note::domain::VaultID("01" + std::string(24, 'B')), "B",
                                      (root_ / "B").string()};
  EXPECT_EQ(Page("/quorl.v1.VaultsService/OpenVault", R"({"id":")" + b.ID.str() + R"("})").first, 200);
  ASSERT_TRUE(base::testing::Eventually(
      [&] { return shell_->API().EnsureIndexed(ctx_, b).Status == domain::plugin::IndexStatus::kIndexed; },
      std::chrono::seconds(60)));
  const auto listed = Page(list, R"({"limit":10})");
  EXPECT_EQ(listed.first, 200) << listed.second;
  EXPECT_THAT(listed.second, HasSubstr(R"("path":"models/Vocabulary.md")"));
  EXPECT_THAT(listed.second, HasSubstr(R"("total":1)"));
}

}  // namespace
}  // namespace quorl::core::kernel::container::edition
