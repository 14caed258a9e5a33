// What the editor lends plugins through the host endpoint, called over
// loopback as a plugin calls it: the lookups over the window's index, the
// work queue feeding the window's task list, and the share taken back at
// close without waiting for a plugin to give up its turn.
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/testing/eventually.h"
#include "core/kernel/adapter/plugin/hostendpoint/endpoint.h"
#include "core/kernel/adapter/plugin/hostendpoint/testing/calls.h"
#include "core/kernel/container/editor/testing/harness.h"
#include "core/kernel/container/hostservices/hostservices.h"
#include "core/kernel/usecase/tasks/tasks.h"
#include "quorl/v1/quorlv1connect/hostqueue.connect.h"
#include "shared/protocol/connect/curl_client.h"

namespace quorl::core::kernel::container::editor {
namespace {

namespace he = adapter::plugin::hostendpoint;
namespace v1 = quorl::v1;
using base::Context;
using base::testing::Eventually;

// "tok-a" is a running process of p.a, with every permission.
class OnePlugin final : public he::Identity {
 public:
  std::optional<std::string> GetPluginIDByToken(std::string_view token) const override {
    if (token == "tok-a") return "p.a";
    return std::nullopt;
  }
  base::Result<void> CheckPluginPermission(const std::string&, std::string_view) const override { return base::Ok(); }
};

struct SharedEditor {
  he::Lender lender;
  OnePlugin identity;
  testing::Harness h;
  std::unique_ptr<he::Server> server;
  int port = 0;

  SharedEditor() {
    h.resources.plugins.lender = &lender;
    h.Register(testing::MakeVault(h.Path("alpha"), "01HZX00000000000000000000A", "alpha",
                                  {{"a.md", "# A\n\nthe plan\n"}, {"b.md", "# B\n\nsee [[a]]\n"}}));
    EXPECT_TRUE(h.Open());
    server = std::make_unique<he::Server>(
        he::EndpointOptions{}, he::Callers{.Identity = &identity, .Lent = &lender, .Errors = hostservices::UseCaseErrors()});
    port = server->Open(Context::Background()).value_or(0);
    EXPECT_GT(port, 0);
  }
  ~SharedEditor() { (void)server->Close(Context::Background()); }

  he::testing::Answer Call(const std::string& procedure, const std::string& json = "{}") const {
    return he::testing::Call(port, procedure, "Bearer tok-a", json);
  }
};

TEST(EditorPluginShareTest, PluginsReachTheWindowsIndexAndTasksAndLoseThemAtClose) {
  SharedEditor e;
  // The backlinks of the shown vault's index, once the first pass took b.md in.
  ASSERT_TRUE(Eventually(
      [&] {
        return e.Call("/quorl.v1.HostVaultService/GetBacklinks", R"({"path":"a.md"})").body.find("b.md") !=
               std::string::npos;
      },
      std::chrono::seconds(30)));

  // Words through the window's text search.
  ASSERT_TRUE(Eventually(
      [&] {
        return e.Call("/quorl.v1.HostSearchService/SearchText", R"({"query":"plan"})").body.find("a.md") !=
               std::string::npos;
      },
      std::chrono::seconds(30)));
  // Notes arranged through the window's move use case, its links repaired.
  const auto moved = e.Call("/quorl.v1.HostVaultService/MoveNotes", R"({"paths":["a.md"],"folder":"sub"})");
  EXPECT_NE(moved.body.find("sub/a.md"), std::string::npos) << moved.body;
  EXPECT_TRUE(std::filesystem::exists(e.h.Path("alpha") / "sub" / "a.md"));

  // A reported task shows in the window's own list.
  auto reported = e.Call("/quorl.v1.HostQueueService/ReportTask", R"({"task":{"id":"t1","title":"Reading","total":4}})");
  EXPECT_EQ(reported.status, 200) << reported.body;
  bool listed = false;
  for (const auto& task : e.h.editor().Tasks()->List()) listed = listed || task.ID == "plugin:p.a:t1";
  EXPECT_TRUE(listed);

  // A plugin holding its turn does not hold the close up: the turn ends
  // with the window.
  auto client = v1::quorlv1connect::NewHostQueueServiceClient(shared::protocol::connect::NewCurlClient(),
                                                             "http://127.0.0.1:" + std::to_string(e.port));
  shared::protocol::connect::Request<v1::EnqueueWorkRequest> request;
  request.header().Set("Authorization", "Bearer tok-a");
  auto turn = client->EnqueueWork(Context::Background(), request);
  ASSERT_TRUE(turn) << turn.error().Message();
  ASSERT_TRUE((*turn)->Receive());
  EXPECT_EQ((*turn)->Msg().state(), v1::WORK_STATE_RUNNING);
  std::thread close([&] { EXPECT_TRUE(e.h.Close()); });
  EXPECT_FALSE((*turn)->Receive());
  EXPECT_FALSE((*turn)->Err()) << (*turn)->Err().Message();
  close.join();

  // Taken back: the queue is gone and the vault calls find no vault.
  const auto queue = e.Call("/quorl.v1.HostQueueService/ReportTask", R"({"task":{"id":"t2"}})");
  EXPECT_EQ(queue.code, "unavailable") << queue.body;
  const auto links = e.Call("/quorl.v1.HostVaultService/GetBacklinks", R"({"path":"a.md"})");
  EXPECT_EQ(links.body.find("b.md"), std::string::npos) << links.body;
}

}  // namespace
}  // namespace quorl::core::kernel::container::editor
