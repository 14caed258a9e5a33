// What the edition lends plugins through the host endpoint, called over
// loopback as a plugin calls it: the index state of a named vault, asked on
// demand, its run seen through the move watch, and the share taken back as
// the vaults close.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/eventually.h"
#include "base/testing/temp_tree.h"
#include "core/kernel/adapter/plugin/hostendpoint/endpoint.h"
#include "core/kernel/adapter/plugin/hostendpoint/testing/calls.h"
#include "core/kernel/adapter/plugin/hostendpoint/testing/identity.h"
#include "core/kernel/container/edition/edition.h"
#include "core/kernel/container/editor/testing/harness.h"
#include "core/kernel/container/hostservices/hostservices.h"
#include "core/kernel/internal/adapter/appstate/appstate.h"
#include "quorl/v1/quorlv1connect/hostvault.connect.h"
#include "shared/protocol/connect/curl_client.h"

namespace quorl::core::kernel::container::edition {
namespace {

namespace fs = std::filesystem;
namespace he = adapter::plugin::hostendpoint;
namespace v1 = quorl::v1;
using base::Context;
using ::testing::HasSubstr;

class EditionShareTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::tie(ctx_, cancel_) = base::WithCancel(Context::Background());
    fs::create_directories(tree_.Path("config"));
    config_.paths.index_path = tree_.Path("data/index.db").string();
    config_.paths.registry_path = tree_.Path("config/vaults.json").string();
    internal::adapter::appstate::VaultRegistry registry(config_.paths.registry_path);
    ASSERT_TRUE(registry.Save(editor::testing::MakeVault(tree_.Path("A"), "01AAAAAAAAAAAAAAAAAAAAAAAA", "A",
                                                         {{"one.md", "# One\n"}}))
                    .has_value());
    editor::Resources resources;
    resources.plugins.lender = &lender_;
    auto index = OpenEditionIndex(ctx_, config_, resources);
    ASSERT_TRUE(index.has_value()) << index.error().Message();
    index_ = std::move(*index);
    auto opened = OpenShell(ctx_, *index_, config_, std::move(resources), {});
    ASSERT_TRUE(opened.has_value()) << opened.error().Message();
    shell_ = std::move(*opened);
    server_ = std::make_unique<he::Server>(
        he::EndpointOptions{}, he::Callers{.Identity = &identity_, .Lent = &lender_});
    port_ = server_->Open(Context::Background()).value_or(0);
    ASSERT_GT(port_, 0);
  }

  void TearDown() override {
    cancel_();
    if (shell_) shell_->CloseVaults();
    if (index_) (void)index_->Close();
    if (server_) (void)server_->Close(Context::Background());
  }

  he::testing::Answer Ensure(const std::string& vault) {
    shared::protocol::connect::Headers header;
    if (!vault.empty()) header.Set("Quorl-Vault", vault);
    return he::testing::Call(port_, "/quorl.v1.HostVaultService/EnsureVaultIndexed", "Bearer tok-a", "{}", false,
                             std::move(header));
  }

  // GetNoteRefs of one path in vault A.
  he::testing::Answer Refs(const std::string& path) {
    shared::protocol::connect::Headers header;
    header.Set("Quorl-Vault", "A");
    return he::testing::Call(port_, "/quorl.v1.HostVaultService/GetNoteRefs", "Bearer tok-a",
                             R"({"paths":[")" + path + R"("]})", false, std::move(header));
  }

  base::testing::TempTree tree_;
  editor::Config config_;
  he::Lender lender_;
  // "tok-a" is a running process of p.a, with every permission.
  he::testing::TokenIdentity identity_{{{"tok-a", "p.a"}}};
  Context ctx_ = Context::Background();
  base::CancelFunc cancel_;
  // Before the shell, which reads it until it goes.
  std::shared_ptr<adapter::index::DB> index_;
  std::unique_ptr<Shell> shell_;
  std::unique_ptr<he::Server> server_;
  int port_ = 0;
};

TEST_F(EditionShareTest, APluginAsksForANamedVaultAndHearsItsRunEnd) {
  auto client = v1::quorlv1connect::NewHostVaultServiceClient(shared::protocol::connect::NewCurlClient(),
                                                             "http://127.0.0.1:" + std::to_string(port_));
  shared::protocol::connect::Request<v1::WatchMovesRequest> watch;
  watch.header().Set("Authorization", "Bearer tok-a");
  auto moves = client->WatchMoves(Context::Background(), watch);
  ASSERT_TRUE(moves) << moves.error().Message();

  const auto first = Ensure("A");
  EXPECT_EQ(first.status, 200) << first.body;
  EXPECT_THAT(first.body, HasSubstr("HOST_INDEX_STATE_INDEXING"));
  // Every signal of the watch is a reason to ask again; the run's end sends one.
  auto last = first;
  for (int i = 0; i < 10'000 && last.body.find("HOST_INDEX_STATE_INDEXED") == std::string::npos; ++i) {
    ASSERT_TRUE((*moves)->Receive()) << last.body;
    last = Ensure("A");
  }
  EXPECT_THAT(last.body, HasSubstr("HOST_INDEX_STATE_INDEXED"));

  // The edition shows no vault: a call must name one.
  const auto unnamed = Ensure("");
  EXPECT_THAT(unnamed.body, HasSubstr("HOST_VAULT_ERROR_CODE_NO_VAULT"));

  // Taken back with the vaults: the vault calls find none.
  shell_->CloseVaults();
  const auto after = Ensure("A");
  EXPECT_THAT(after.body, ::testing::Not(HasSubstr("HOST_INDEX_STATE")));
}

// The editor is another writer of the same index: a note it indexes after a
// plugin of the edition asked for that path and heard "none" is found when
// the plugin asks again.
TEST_F(EditionShareTest, ANoteAnotherWriterIndexesIsFoundAfterALookupMissedIt) {
  editor::testing::Harness other;
  other.config = config_;
  other.options.vault = "A";
  ASSERT_TRUE(other.Open().has_value());
  // Once the editor's scan has filed A, a miss is an answer about A's notes.
  const auto holds = [&](he::testing::Answer& got, const std::string& path) {
    return base::testing::Eventually([&] { return (got = Refs(path)).body.find(path) != std::string::npos; });
  };
  he::testing::Answer one;
  ASSERT_TRUE(holds(one, "one.md")) << one.status << " " << one.body;
  const auto missed = Refs("two.md");
  ASSERT_EQ(missed.status, 200) << missed.body;
  ASSERT_EQ(missed.body.find("two.md"), std::string::npos) << missed.body;

  const auto wrote =
      other.Post("/quorl.v1.NoteService/WriteNote", R"({"path":"two.md","body":"Two lines.\n"})", "editor");
  ASSERT_EQ(wrote.status, 200) << wrote.body;
  he::testing::Answer found;
  EXPECT_TRUE(holds(found, "two.md")) << "still answered from before the editor's write: " << found.body;
  EXPECT_THAT(found.body, HasSubstr(R"({"path":"two.md","title":"two"})"));
  ASSERT_TRUE(other.Close().has_value());
}

}  // namespace
}  // namespace quorl::core::kernel::container::edition
