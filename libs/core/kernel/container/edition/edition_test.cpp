// The edition composed over a real index, vault list and vault folders: a
// vault is opened and watched only once its index state is asked for, runs
// end in an index that holds it, changes of the index file and of an opened
// vault reach the move watches, and the window's services answer over HTTP.
#include "core/kernel/container/edition/edition.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/eventually.h"
#include "base/testing/temp_tree.h"
#include "core/kernel/container/editor/testing/harness.h"
#include "core/kernel/internal/adapter/appstate/appstate.h"
#include "core/kernel/internal/adapterlib/watchhub/watchhub.h"
#include "platform/watch/testing/fake_source.h"
#include "core/kernel/usecase/indexing/ondemand.h"
#include "shared/protocol/connect/curl_client.h"
#include "shared/protocol/connect/serve_content.h"
#include "shared/protocol/connect/loopback_server.h"

namespace quorl::core::kernel::container::edition {
namespace {

namespace fs = std::filesystem;
namespace connect = shared::protocol::connect;
using domain::plugin::IndexStatus;
using shared::note::domain::Vault;
using ::testing::HasSubstr;

// The inodes every inotify descriptor of this process watches.
std::set<unsigned long> WatchedInodes() {
  std::set<unsigned long> inodes;
  for (const auto& entry : fs::directory_iterator("/proc/self/fdinfo")) {
    std::ifstream in(entry.path());
    for (std::string line; std::getline(in, line);) {
      if (!line.starts_with("inotify ")) continue;
      const size_t at = line.find(" ino:");
      if (at == std::string::npos) continue;
      inodes.insert(std::stoul(line.substr(at + 5), nullptr, 16));
    }
  }
  return inodes;
}

unsigned long InodeOf(const fs::path& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<unsigned long>(st.st_ino) : 0;
}

class EditionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::tie(ctx_, cancel_) = base::WithCancel(base::Context::Background());
    std::tie(wait_, stop_waiting_) = base::WithTimeout(base::Context::Background(), std::chrono::seconds(60));
    fs::create_directories(tree_.Path("config"));
    config_.paths.index_path = tree_.Path("data/index.db").string();
    config_.paths.registry_path = tree_.Path("config/vaults.json").string();
    a_ = editor::testing::MakeVault(tree_.Path("A"), "01AAAAAAAAAAAAAAAAAAAAAAAA", "A",
                                    {{"one.md", "# One\n\nSee [[two]].\n"}, {"two.md", "# Two\n"}});
    b_ = editor::testing::MakeVault(tree_.Path("B"), "01BBBBBBBBBBBBBBBBBBBBBBBB", "B", {{"three.md", "# Three\n"}});
    internal::adapter::appstate::VaultRegistry registry(config_.paths.registry_path);
    ASSERT_TRUE(registry.Save(a_).has_value());
    ASSERT_TRUE(registry.Save(b_).has_value());
  }

  void TearDown() override {
    cancel_();
    stop_waiting_();
    if (shell_) shell_->CloseVaults();
    if (index_) {
      EXPECT_TRUE(index_->Close().has_value());
    }
  }

  // The index as the host opens it for the edition.
  void OpenIndexOnce(const editor::Resources& resources) {
    auto opened = OpenEditionIndex(ctx_, config_, resources);
    ASSERT_TRUE(opened.has_value()) << opened.error().Message();
    index_ = std::move(*opened);
  }

  void Open() {
    ShellOptions options;
    options.out = &out_;
    options.inform = [this](std::string_view text) { informed_.push_back(std::string(text)); };
    OpenIndexOnce({});
    auto opened = OpenShell(ctx_, *index_, config_, {}, options);
    ASSERT_TRUE(opened.has_value()) << opened.error().Message();
    shell_ = std::move(*opened);
  }

  // Asks until the answer is no longer "indexing"; between two questions it
  // waits for the move watch's next signal, which a run sends as it ends.
  domain::plugin::IndexState AskUntilSettled(const Vault& vault, base::BoundedQueue<bool>& moves) {
    auto state = shell_->API().EnsureIndexed(ctx_, vault);
    for (int i = 0; i < 10'000 && state.Status == IndexStatus::kIndexing; ++i) {
      if (!moves.Pop(wait_)) break;
      state = shell_->API().EnsureIndexed(ctx_, vault);
    }
    return state;
  }

  base::testing::TempTree tree_;
  editor::Config config_;
  Vault a_;
  Vault b_;
  std::ostringstream out_;
  std::vector<std::string> informed_;
  // The program's context: its end ends the follower and the runs.
  base::Context ctx_ = base::Context::Background();
  base::CancelFunc cancel_;
  // A bound on every wait, so a fault fails the test instead of hanging it.
  base::Context wait_ = base::Context::Background();
  base::CancelFunc stop_waiting_;
  // Before the shell, which reads it until it goes.
  std::shared_ptr<adapter::index::DB> index_;
  std::unique_ptr<Shell> shell_;
};

TEST_F(EditionTest, OnlyTheVaultAPluginAsksAboutIsOpenedAndItEndsIndexed) {
  Open();
  ASSERT_TRUE(informed_.empty()) << informed_.front();
  const auto before = WatchedInodes();
  EXPECT_FALSE(before.contains(InodeOf(a_.Path)));
  EXPECT_FALSE(before.contains(InodeOf(b_.Path)));

  auto moves = shell_->API().WatchMoves(ctx_).value();
  const auto first = shell_->API().EnsureIndexed(ctx_, a_);
  const auto second = shell_->API().EnsureIndexed(ctx_, a_);
  EXPECT_EQ(first.Status, IndexStatus::kIndexing);
  // The first question claimed the run: the second finds it going or done.
  EXPECT_NE(second.Status, IndexStatus::kFailed) << second.Reason;

  const auto settled = AskUntilSettled(a_, *moves);
  EXPECT_EQ(settled.Status, IndexStatus::kIndexed) << settled.Reason;
  // The run's task is gone once it succeeded.
  for (const auto& task : shell_->Tasks()->List()) {
    EXPECT_NE(task.ID, usecase::indexing::IndexingTaskID(a_.ID.str()));
  }
  const auto after = WatchedInodes();
  EXPECT_TRUE(after.contains(InodeOf(a_.Path))) << "the asked vault is followed";
  EXPECT_FALSE(after.contains(InodeOf(b_.Path))) << "a vault nobody asked about is never watched";
  EXPECT_EQ(out_.str(), "");
}

// The page's choice of a vault opens it and starts the plugins of the tab
// it opens, before any plugin asks; none is started for a vault unshown.
TEST_F(EditionTest, AVaultThePageShowsIsOpenedAndTheTabsPluginsStartBeforeAnyoneAsks) {
  std::atomic<int> starts{0};
  std::atomic<bool> live{false};
  ShellOptions options;
  options.out = &out_;
  options.start_tab_plugins = [&](const base::Context& c) {
    live = !c.Done();
    ++starts;
  };
  OpenIndexOnce({});
  auto opened = OpenShell(ctx_, *index_, config_, {}, options);
  ASSERT_TRUE(opened.has_value()) << opened.error().Message();
  shell_ = std::move(*opened);
  auto& vaults = *shell_->API().Services.vaults;
  auto moves = shell_->API().WatchMoves(ctx_).value();

  connect::Request<quorl::v1::OpenVaultRequest> none;
  ASSERT_TRUE(vaults.OpenVault(ctx_, none).has_value());
  connect::Request<quorl::v1::OpenVaultRequest> a;
  a.mutable_msg()->set_id(a_.ID.str());
  ASSERT_TRUE(vaults.OpenVault(ctx_, a).has_value());

  ASSERT_TRUE(base::testing::Eventually([&] { return starts.load() == 1; })) << "the tab's plugins start once";
  EXPECT_TRUE(live.load()) << "within the program's life";
  ASSERT_TRUE(base::testing::Eventually([&] { return WatchedInodes().contains(InodeOf(a_.Path)); }))
      << "the shown vault is opened and followed";
  EXPECT_FALSE(WatchedInodes().contains(InodeOf(b_.Path)));
  EXPECT_EQ(AskUntilSettled(a_, *moves).Status, IndexStatus::kIndexed);
  EXPECT_EQ(starts.load(), 1) << "showing no vault starts nothing";
}

TEST_F(EditionTest, AChangeOnDiskInAnIndexedVaultStartsANewRun) {
  Open();
  auto moves = shell_->API().WatchMoves(ctx_).value();
  ASSERT_EQ(AskUntilSettled(a_, *moves).Status, IndexStatus::kIndexed);

  std::ofstream(fs::path(a_.Path) / "four.md") << "# Four\n";
  // The refresh forgets the outcome before it signals, so some question
  // after a signal starts a run again.
  bool ran_again = false;
  for (int i = 0; i < 10'000 && !ran_again; ++i) {
    if (!moves->Pop(wait_)) break;
    ran_again = shell_->API().EnsureIndexed(ctx_, a_).Status == IndexStatus::kIndexing;
  }
  EXPECT_TRUE(ran_again);
  EXPECT_EQ(AskUntilSettled(a_, *moves).Status, IndexStatus::kIndexed);
}

// The database and its write-ahead files share the index file's name: a
// file so named beside it signals the move watches, whoever wrote it.
TEST_F(EditionTest, AChangeOfTheIndexFilesSignalsTheMoveWatches) {
  Open();
  auto moves = shell_->API().WatchMoves(ctx_).value();
  while (moves->TryPop()) {
  }
  std::ofstream(config_.paths.index_path + "-journal-of-another-program") << "x";
  EXPECT_TRUE(moves->Pop(wait_).has_value());
}

TEST_F(EditionTest, ThePageListsTheVaultsAndResolvesLinksOnlyInANamedVault) {
  Open();
  auto handler = shell_->NewHandler(
      connect::HandlerFunc([](auto&, auto& response) { connect::WriteTextError(response, 404, "interface file"); }));
  auto server = connect::LoopbackServer::Start(handler);
  ASSERT_TRUE(server.has_value()) << server.error().Message();
  auto client = connect::NewCurlClient();
  auto post = [&](const std::string& procedure, const std::string& json) {
    connect::HttpClientRequest request;
    request.method = "POST";
    request.url = (*server)->BaseUrl() + procedure;
    request.header.Set("Content-Type", "application/json");
    request.body = json;
    auto response = client->Do(base::Context::Background(), std::move(request));
    EXPECT_TRUE(response.has_value());
    if (!response) return std::pair{0, std::string()};
    return std::pair{(*response)->status, base::ReadAll(**response, 1 << 20).value_or("")};
  };

  const auto [status, body] = post("/quorl.v1.VaultsService/ListVaults", "{}");
  EXPECT_EQ(status, 200) << body;
  const size_t at_a = body.find("\"name\":\"A\"");
  const size_t at_b = body.find("\"name\":\"B\"");
  EXPECT_NE(at_a, std::string::npos) << body;
  EXPECT_NE(at_b, std::string::npos) << body;
  EXPECT_LT(at_a, at_b) << "in the list's order";

  const auto [unnamed, why] = post("/quorl.v1.NoteService/ResolveAddresses", R"({"text":"[[two]]"})");
  EXPECT_EQ(unnamed, 400);
  EXPECT_THAT(why, HasSubstr("this window shows no vault, so a request names the vault of its links"));
  const auto [unknown, none] =
      post("/quorl.v1.NoteService/ResolveAddresses", R"({"vault":"01ZZZZZZZZZZZZZZZZZZZZZZZZ","text":"[[two]]"})");
  EXPECT_EQ(unknown, 404) << none;
  (*server)->Close();
}

TEST_F(EditionTest, TheThemeServiceIsMountedOnceThemesAreServed) {
  Open();
  EXPECT_EQ(shell_->API().Themes, nullptr);
  // Presets alone: no themes folder, no plugin themes.
  usecase::theme::Catalog catalog(usecase::theme::Sources{});
  shell_->ServeThemes(catalog);
  ASSERT_NE(shell_->API().Themes, nullptr);
  auto listed = shell_->API().Themes->ListThemes(base::Context::Background(), {});
  EXPECT_TRUE(listed.has_value()) << listed.error().Message();
}

// The editor and the edition on one index: the editor's writes, through its
// own connection, reach the edition's move watches, and the vault it read
// then answers indexed in the edition too.
TEST_F(EditionTest, TheEditorsWritesToTheSharedIndexReachTheMoveWatches) {
  Open();
  auto moves = shell_->API().WatchMoves(ctx_).value();
  while (moves->TryPop()) {
  }
  editor::testing::Harness other;
  other.config = config_;
  other.options.vault = "A";
  ASSERT_TRUE(other.Open().has_value());
  EXPECT_TRUE(moves->Pop(wait_).has_value()) << "the editor's scan of A wrote the index";
  EXPECT_EQ(AskUntilSettled(a_, *moves).Status, IndexStatus::kIndexed);
  ASSERT_TRUE(other.Close().has_value());
}

// Without a watch of the index file the start goes on, and says so once.
TEST_F(EditionTest, AnIndexThatCannotBeFollowedIsToldAndTheStartGoesOn) {
  auto source = std::make_shared<platform::watch::testing::FakeSource>();
  source->FailNext(true);
  editor::Resources resources;
  resources.watches = std::make_shared<internal::adapterlib::watchhub::Hub>(source);
  ShellOptions options;
  options.inform = [this](std::string_view text) { informed_.push_back(std::string(text)); };
  OpenIndexOnce(resources);
  auto opened = OpenShell(ctx_, *index_, config_, std::move(resources), options);
  ASSERT_TRUE(opened.has_value()) << opened.error().Message();
  shell_ = std::move(*opened);
  ASSERT_EQ(informed_.size(), 1u);
  EXPECT_THAT(informed_.front(), ::testing::StartsWith("quorl-flashcards: the index is not being followed: "));
  EXPECT_THAT(informed_.front(), HasSubstr("the fake source refuses"));
  // The rest of the window still answers.
  auto listed = shell_->API().Services.vaults->ListVaults(ctx_, connect::Request<quorl::v1::ListVaultsRequest>{});
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(listed->msg().vaults_size(), 2);
}

}  // namespace
}  // namespace quorl::core::kernel::container::edition
