// The embedding engine as a new user gets it: its manifest and program in a
// plugin folder of the real plugin host, the editor beside it over a vault,
// and no model on the machine. On first use the engine has the host fetch
// its model from the hub that HF_ENDPOINT names, a loopback stand-in here
// that answers the repository's listing and its files: the listing by
// address alone, each file by the digest the listing gives, every download
// shown in the window's task list. With the hub stopped the window shows
// the failed download and its cause, the search by meaning fails with it,
// and the search by words answers as before.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/eventually.h"
#include "base/testing/scoped_env.h"
#include "core/kernel/adapter/provision/testing/https_server.h"
#include "core/kernel/container/editor/editor.h"
#include "core/kernel/container/editor/testing/harness.h"
#include "core/kernel/container/editor/testing/stages.h"
#include "core/kernel/container/editor/testing/host_home.h"
#include "core/kernel/container/host/dependencies.h"
#include "core/kernel/container/host/host.h"
#include "core/kernel/container/host/plugin_host.h"
#include "core/kernel/container/testing/hostnotes/models.h"
#include "core/kernel/container/testing/modelhub/modelhub.h"
#include "core/kernel/usecase/tasks/tasks.h"
#include "shared/onnx/testing/fixtures.h"

namespace quorl::plugins::engines_embeddings::backend::testing::host {
namespace {

namespace fs = std::filesystem;
namespace core = ::quorl::core::kernel;
namespace editor = core::container::editor;
namespace program = core::container::host;
namespace hostendpoint = core::container::testing::hostendpoint;
namespace https = core::adapter::provision::testing;
namespace modelhub = core::container::testing::modelhub;
using base::Context;
using base::testing::Eventually;

constexpr char kEngine[] = "qx.quorl.engines.embeddings";
constexpr char kVaultID[] = "01HZX0000000000000000000HB";
constexpr char kCities[] = "istanbul zurich reykjavik krakow malaga paulo";

// The host's provisioning over one registry.
class OneRegistry final : public program::Provisioning {
 public:
  explicit OneRegistry(std::shared_ptr<core::domain::plugin::DependencyRegistry> registry)
      : registry_(std::move(registry)) {}
  std::shared_ptr<core::domain::plugin::DependencyRegistry> Registry() const override { return registry_; }
  std::string ModelsDir() const override { return {}; }
  void UseModelsDir(const std::string&) override {}

 private:
  std::shared_ptr<core::domain::plugin::DependencyRegistry> registry_;
};

// The window's task list, and every task ever set on it.
class SeenTasks final : public core::usecase::tasks::TaskSink {
 public:
  explicit SeenTasks(std::shared_ptr<core::usecase::tasks::Tasks> window) : window_(std::move(window)) {}
  void Set(core::domain::task::Task task) override {
    {
      std::lock_guard lock(mu_);
      seen_.push_back(task);
    }
    window_->Set(std::move(task));
  }
  void Remove(const std::string& id) override { window_->Remove(id); }
  std::vector<core::domain::task::Task> Seen() const {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  std::shared_ptr<core::usecase::tasks::Tasks> window_;
  mutable std::mutex mu_;
  std::vector<core::domain::task::Task> seen_;
};

class EmbeddingsFromTheHub : public ::testing::Test {
 protected:
  EmbeddingsFromTheHub() {
    env_.Set("QUORL_ONNX_RUNTIME_LIB", shared::onnx::testing::ProvisionedLibrary().string());
    env_.Set("QUORL_TEST_MOCK_ML", std::nullopt);
    if (hub_) env_.Set("HF_ENDPOINT", hub_->Url(""));
  }
  ~EmbeddingsFromTheHub() override {
    if (h_.IsOpen()) (void)h_.Close();
    if (host_) (void)host_->plugins().StopPlugins(Context::Background());
  }

  void Open() {
    editor::testing::InstallPluginFolder(root_, kEngine, QUORL_EMBEDDINGS_FOLDER, QUORL_EMBEDDINGS_PROGRAM,
                                         "engines-embeddings");
    modelhub::WriteSmallProfile(root_ / "data/plugin-storage");
    program::HostOverrides overrides;
    overrides.provisioning = std::make_unique<OneRegistry>(registry_);
    auto opened = program::Host::Open(Context::Background(),
                                      {.index_path = (root_ / "host.db").string(),
                                       .plugin_dirs = {(root_ / "plugins").string()},
                                       .log = std::make_shared<core::usecase::logs::Entries>()},
                                      std::move(overrides));
    ASSERT_TRUE(opened) << opened.error().Message();
    host_ = std::move(*opened);
    ASSERT_FALSE(host_->DiscoveryError()) << host_->DiscoveryError().Message();
    host_->plugins().SetStorage((root_ / "cache/plugin-storage").string(), (root_ / "data/plugin-storage").string());
    auto* roles = program::RolesOf(host_->plugins());
    ASSERT_NE(roles, nullptr);
    h_.host = host_.get();
    auto& plugins = h_.resources.plugins;
    plugins.lender = &roles->lender;
    plugins.run_lock = &roles->runLock;
    plugins.open_source = program::NewSourceOpener(*roles);
    plugins.text_plugins = roles;
    h_.resources.chunks = std::make_shared<editor::ChunkTokens>();
    vault_ = editor::testing::MakeVault(
        h_.Path("notes"), kVaultID, "notes",
        {{"animals.md", "the quick brown fox jumps over the lazy dog, the quick brown fox jumps again\n"},
         {"cities.md", std::string(kCities) + " " + kCities + "\n"},
         {"food.md", "cafe creme brulee jalapeno smorgasbord, cafe creme brulee jalapeno smorgasbord\n"}});
    h_.Register(vault_);
    h_.options.vault = "notes";
    ASSERT_TRUE(h_.Open());
    // As the desktop program does: the plugins' downloads show in the window.
    tasks_ = std::make_shared<SeenTasks>(h_.editor().Tasks());
    program::ReportDependencies(*host_, tasks_, nullptr);
  }

  // The paths a kept search finds, best first, after "by meaning" when it
  // scored by meaning, or its errors.
  std::vector<std::string> Find(const std::string& query) {
    namespace searchrun = core::domain::searchrun;
    auto& runs = *editor::testing::EditorStages::Of(h_.editor()).search->runs;
    auto id = runs.Start.Execute(Context::Background(),
                                 searchrun::Start{.Owner = "p1", .Vault = vault_, .Query = query});
    if (!id) return {"start: " + id.error().Message()};
    auto page = runs.Get.Execute(Context::Background(), {.Owner = "p1", .ID = *id, .Wait = std::chrono::seconds(30)});
    (void)runs.Remove.Execute(Context::Background(), "p1", *id);
    if (!page) return {"read: " + page.error().Message()};
    std::vector<std::string> found;
    for (const auto& error : page->Record.Errors) found.push_back("error: " + error.Message);
    if (page->Record.Results.ScoreKind == core::domain::searchquery::ScoreKind::kMeaning) found.push_back("by meaning");
    for (const auto& result : page->Record.Results.Results) found.push_back(result.Document.Path);
    return found;
  }

  // The tasks of the window's list whose id begins with prefix.
  std::vector<core::domain::task::Task> Listed(std::string_view prefix) {
    std::vector<core::domain::task::Task> out;
    for (auto& t : h_.editor().Tasks()->List()) {
      if (t.ID.starts_with(prefix)) out.push_back(std::move(t));
    }
    return out;
  }

  // The first of those tasks once it has failed; none when none failed
  // within a minute.
  std::optional<core::domain::task::Task> FailedTask(std::string_view prefix) {
    std::vector<core::domain::task::Task> listed;
    const bool failed = Eventually(
        [&] {
          listed = Listed(prefix);
          return !listed.empty() && !listed[0].Error.empty();
        },
        std::chrono::seconds(60));
    if (!failed) return std::nullopt;
    return listed[0];
  }

  base::testing::ScopedEnv env_;
  fs::path root_ = editor::testing::MakeHostHome(QUORL_BINARY_DIR, "embeddings-hub", env_);
  std::unique_ptr<https::HttpsServer> hub_ = https::HttpsServer::Start();
  std::shared_ptr<core::domain::plugin::DependencyRegistry> registry_ = hostendpoint::TestRegistry(
      (root_ / "models").string(), hub_ ? hub_->ca_file() : std::string(),
      {.process_environment = true, .unpinned_loopback = true});
  std::unique_ptr<program::Host> host_;
  std::shared_ptr<SeenTasks> tasks_;
  editor::Vault vault_;
  // Last: the editor goes before the host whose plugins it reaches.
  editor::testing::Harness h_;
};

TEST_F(EmbeddingsFromTheHub, TheModelComesFromTheHubOnFirstUseAndAnswersByMeaning) {
  ASSERT_NE(hub_, nullptr);
  modelhub::ServeSmallModel(*hub_);
  Open();
  if (HasFatalFailure()) return;

  std::vector<std::string> found;
  ASSERT_TRUE(Eventually(
      [&] {
        found = Find(std::string("meaning(\"") + kCities + "\")");
        return found.size() >= 2 && found[0] == "by meaning" && found[1] == "cities.md";
      },
      std::chrono::seconds(60)))
      << ::testing::PrintToString(found);

  // The listing was read once, by address alone, and each file fetched once
  // from the commit it named, by the digest it gave.
  EXPECT_EQ(hub_->Count(modelhub::SmallListingPath()), 1);
  for (const char* path : {"onnx/model.onnx", "tokenizer.json"}) {
    EXPECT_EQ(hub_->Count(modelhub::SmallFilePath(path)), 1) << path;
  }
  EXPECT_EQ(hub_->Count(std::string("/") + modelhub::kSmallRepository + "/resolve/main/onnx/model.onnx"), 0);
  // Each download was a task of the window's list, and is done.
  const std::string graph = modelhub::SmallGraphDigest();
  const auto seen = tasks_->Seen();
  EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [&](const auto& t) {
    return t.ID == "provision:" + graph && t.Unit == core::domain::task::TaskUnit::kBytes;
  })) << seen.size() << " tasks seen";
  EXPECT_TRUE(Listed("provision:").empty());
  EXPECT_EQ(Find("words(\"fox\")"), std::vector<std::string>{"animals.md"});
}

TEST_F(EmbeddingsFromTheHub, WithTheHubStoppedTheWindowSaysWhyAndWordsStillAnswer) {
  ASSERT_NE(hub_, nullptr);
  hub_.reset();  // its address now refuses every connection
  Open();
  if (HasFatalFailure()) return;

  // The failed fetch of the listing stays in the window's list with its cause.
  const auto failed = FailedTask("provision:source-");
  ASSERT_TRUE(failed) << "no failed download in the window's list";
  EXPECT_NE(failed->Error.find("127.0.0.1"), std::string::npos) << failed->Error;
  // The indexing, which could make no vectors for want of the model, is
  // no failure: the words index is whole, and a notice says that meaning
  // search waits for its model.
  std::vector<core::domain::task::Task> vectors;
  ASSERT_TRUE(Eventually([&] {
    vectors = Listed("making the vectors");
    return !vectors.empty() && vectors[0].Kind == core::domain::task::TaskKind::kNotice;
  }, std::chrono::seconds(60))) << (vectors.empty() ? "no indexing task" : vectors[0].Error);
  EXPECT_EQ(vectors[0].Error, "");
  EXPECT_EQ(vectors[0].Title, "Search by meaning waits for its model");

  EXPECT_EQ(Find("words(\"fox\")"), std::vector<std::string>{"animals.md"});
  const auto meaning = Find(std::string("meaning(\"") + kCities + "\")");
  ASSERT_FALSE(meaning.empty());
  EXPECT_TRUE(meaning[0].starts_with("error: ")) << ::testing::PrintToString(meaning);
  EXPECT_NE(meaning[0].find(modelhub::kSmallRepository), std::string::npos) << meaning[0];
}

}  // namespace
}  // namespace quorl::plugins::engines_embeddings::backend::testing::host
