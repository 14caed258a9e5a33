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

#include "base/testing/eventually.h"
#include "base/testing/scoped_env.h"
#include "core/kernel/container/edition/edition.h"
#include "core/kernel/container/editor/testing/harness.h"
#include "core/kernel/container/host/host.h"
#include "core/kernel/container/host/page_plugins.h"
#include "core/kernel/container/host/plugin_host.h"
#include "core/kernel/internal/adapter/appstate/appstate.h"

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
    cancel_();
    if (host_) (void)host_->plugins().StopPlugins(base::Context::Background());
    if (shell_) {
      shell_->CloseVaults();
      (void)shell_->CloseIndex();
    }
    shell_.reset();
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

  void Open() {
    internal::adapter::appstate::VaultRegistry registry((root_ / "vaults.json").string());
    for (const char* name : {"A", "B"}) {
      const std::string id = std::string("01") + std::string(24, name[0]);
      ASSERT_TRUE(registry.Save(editor::testing::MakeVault(root_ / name, id, name, {{"one.md", "# One\n"}})).has_value());
    }
    auto opened = host::Host::Open(base::Context::Background(),
                                   {.index_path = (root_ / "index.db").string(),
                                    .plugin_dirs = {(root_ / "plugins").string()},
                                    .log = std::make_shared<usecase::logs::Entries>()},
                                   {});
    ASSERT_TRUE(opened) << opened.error().Message();
    host_ = std::move(*opened);
    editor::Config config;
    config.Paths.IndexPath = (root_ / "index.db").string();
    config.Paths.RegistryPath = (root_ / "vaults.json").string();
    config.Paths.SettingsPath = (root_ / "settings.json").string();
    editor::Resources resources;
    host::PluginRoles* roles = host::RolesOf(host_->plugins());
    ASSERT_NE(roles, nullptr);
    resources.plugins.lender = &roles->lender;
    page_ = host::NewPagePlugins(host_->plugins(), nullptr);
    ShellOptions options;
    options.FrontendIDs = page_.frontend_ids;
    options.PluginDir = page_.plugin_dir;
    options.PluginServices = page_.services;
    auto shell = OpenShell(ctx_, config, std::move(resources), options);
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

  fs::path root_;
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

}  // namespace
}  // namespace quorl::core::kernel::container::edition
