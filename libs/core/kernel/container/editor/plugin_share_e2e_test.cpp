// What the editor lends plugins through the host endpoint, called over
// loopback as a plugin calls it: the lookups over the window's index, the
// work queue feeding the window's task list, and the share taken back at
// close without waiting for a plugin to give up its turn.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/eventually.h"
#include "base/testing/fake_clock.h"
#include "core/kernel/adapter/plugin/hostendpoint/endpoint.h"
#include "core/kernel/adapter/plugin/hostendpoint/testing/calls.h"
#include "core/kernel/container/editor/testing/harness.h"
#include "core/kernel/container/hostservices/hostservices.h"
#include "core/kernel/port/plugin/testing/installed.h"
#include "core/kernel/port/textversion/testing/plugins.h"
#include "core/kernel/usecase/run/run.h"
#include "core/kernel/usecase/tasks/tasks.h"
#include "quorl/v1/quorlv1connect/hostqueue.connect.h"
#include "shared/note/textfile/textfile.h"
#include "shared/protocol/connect/curl_client.h"

namespace quorl::core::kernel::container::editor {
namespace {

namespace he = adapter::plugin::hostendpoint;
namespace v1 = quorl::v1;
using base::Context;
using base::testing::Eventually;

// "tok-a" is a running process of p.a, "tok-b" one of p.b, both with every
// permission.
class OnePlugin final : public he::Identity {
 public:
  std::optional<std::string> GetPluginIDByToken(std::string_view token) const override {
    if (token == "tok-a") return "p.a";
    if (token == "tok-b") return "p.b";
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

  // before_open: what the test sets in the editor's resources first.
  explicit SharedEditor(const std::function<void(testing::Harness&)>& before_open = {}) {
    h.resources.plugins.lender = &lender;
    if (before_open) before_open(h);
    h.Register(testing::MakeVault(h.Path("alpha"), "01HZX00000000000000000000A", "alpha",
                                  {{"a.md", "# A\n\nthe plan\n"}, {"b.md", "# B\n\nsee [[a]]\n"}}));
    EXPECT_TRUE(h.Open());
    server = std::make_unique<he::Server>(
        he::EndpointOptions{}, he::Callers{.Identity = &identity, .Lent = &lender});
    port = server->Open(Context::Background()).value_or(0);
    EXPECT_GT(port, 0);
  }
  ~SharedEditor() { (void)server->Close(Context::Background()); }

  he::testing::Answer Call(const std::string& procedure, const std::string& json = "{}",
                           const std::string& token = "tok-a") const {
    return he::testing::Call(port, procedure, "Bearer " + token, json);
  }

  // A plugin's EnqueueWork stream, once its first state came.
  struct Turn {
    std::unique_ptr<shared::protocol::connect::ClientStream<v1::EnqueueWorkResponse>> stream;
    v1::WorkState first = v1::WORK_STATE_UNSPECIFIED;
  };
  Turn Enqueue(const std::string& token) const {
    auto client = v1::quorlv1connect::NewHostQueueServiceClient(shared::protocol::connect::NewCurlClient(),
                                                               "http://127.0.0.1:" + std::to_string(port));
    shared::protocol::connect::Request<v1::EnqueueWorkRequest> request;
    request.header().Set("Authorization", "Bearer " + token);
    auto opened = client->EnqueueWork(Context::Background(), request);
    EXPECT_TRUE(opened) << opened.error().Message();
    Turn turn;
    if (!opened) return turn;
    turn.stream = std::move(*opened);
    if (turn.stream->Receive()) turn.first = turn.stream->Msg().state();
    return turn;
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

// Two windows of one program hand plugins turns of the one run lock: a
// plugin running in one window's queue makes another's wait in the other.
TEST(EditorPluginShareTest, TwoWindowsWorkQueuesShareOneRunLock) {
  usecase::run::Lock lock;
  auto share = [&](testing::Harness& h) { h.resources.plugins.run_lock = &lock; };
  SharedEditor first(share);
  SharedEditor second(share);
  SharedEditor::Turn a = first.Enqueue("tok-a");
  EXPECT_EQ(a.first, v1::WORK_STATE_RUNNING);
  SharedEditor::Turn b = second.Enqueue("tok-b");
  EXPECT_EQ(b.first, v1::WORK_STATE_WAITING);
  ASSERT_NE(a.stream, nullptr);
  ASSERT_TRUE(a.stream->Receive());  // told that someone waits
  EXPECT_EQ(a.stream->Msg().state(), v1::WORK_STATE_CONTENDED);
  // A's turn ends with its window; B's comes in the other.
  EXPECT_TRUE(first.h.Close());
  ASSERT_NE(b.stream, nullptr);
  ASSERT_TRUE(b.stream->Receive());
  EXPECT_EQ(b.stream->Msg().state(), v1::WORK_STATE_RUNNING);
  EXPECT_TRUE(second.h.Close());
}

// A plugin's lock of the vault ends by itself two minutes after it was
// taken, on the window's clock, when the plugin never gives it back.
TEST(EditorPluginShareTest, APluginsVaultLockEndsByItselfAfterTwoMinutes) {
  using namespace std::chrono_literals;
  auto clock = std::make_shared<base::testing::FakeClock>();
  SharedEditor e([&](testing::Harness& h) { h.resources.now = clock; });
  const size_t timers = clock->PendingTimers();
  const auto first = e.Call("/quorl.v1.HostVaultService/LockVault");
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_NE(first.body.find("\"lock\":\"lock-1\""), std::string::npos) << first.body;
  // Its end is set on the clock.
  ASSERT_TRUE(Eventually([&] { return clock->PendingTimers() > timers; }));

  std::atomic<bool> done{false};
  he::testing::Answer second;
  std::thread waiter([&] {
    second = e.Call("/quorl.v1.HostVaultService/LockVault", "{}", "tok-b");
    done = true;
  });
  clock->Advance(119s);
  EXPECT_FALSE(done.load());
  clock->Advance(1s);
  EXPECT_TRUE(Eventually([&] { return done.load(); }));
  waiter.join();
  EXPECT_NE(second.body.find("\"lock\":\"lock-2\""), std::string::npos) << second.body;
  (void)e.Call("/quorl.v1.HostVaultService/UnlockVault", R"({"lock":"lock-2"})", "tok-b");
  EXPECT_TRUE(e.h.Close());
}

// A note's derived text, recorded by a plugin from one of the note's
// properties, is what the window finds at the note; once the plugin's
// versions are deleted, the next pass reads the note again as a note, and
// its own words are found there again.
TEST(EditorPluginShareTest, ANoteWhoseDerivedTextWentIsFoundByItsOwnWordsAgain) {
  const port::plugin::testing::InstalledIDs installed({"p.a"});
  port::textversion::testing::EnabledIDs enabled({"p.a"});
  SharedEditor e([&](testing::Harness& h) {
    h.resources.plugins.text_plugins = &enabled;
    h.resources.plugins.installed = &installed;
  });
  const std::filesystem::path vault = e.h.Path("alpha");
  const auto found = [&](const std::string& word) {
    const auto reply = e.h.Post("/quorl.v1.SearchService/SearchText",
                                R"({"query":")" + word + R"(","mode":"SEARCH_MODE_WORDS"})");
    return reply.body.find(R"("path":"n.md")") != std::string::npos;
  };
  {
    std::ofstream(e.h.Path("n.md")) << "---\nsummary: hello\n---\n# N\n\nbuttercup\n";
    std::filesystem::rename(e.h.Path("n.md"), vault / "n.md");
  }
  ASSERT_TRUE(Eventually([&] { return found("buttercup"); }, std::chrono::seconds(30)));

  std::filesystem::create_directories(vault / ".quorl" / "p.a");
  auto segments = shared::note::textfile::Encode({{.Text = "marigold meadow"}});
  ASSERT_TRUE(segments) << segments.error().Message();
  std::ofstream(vault / ".quorl" / "p.a" / "n.jsonl", std::ios::binary) << *segments;
  const auto put = e.Call("/quorl.v1.HostTextService/PutTextVersion",
                          R"({"path":"n.md","key":"summary","kind":"summary","file":"n.jsonl",)"
                          R"("sourceProperty":{"key":"summary","value":"hello"}})");
  ASSERT_EQ(put.status, 200) << put.body;
  ASSERT_TRUE(Eventually([&] { return found("marigold"); }, std::chrono::seconds(30)));
  EXPECT_FALSE(found("buttercup"));

  const auto deleted = e.h.Post("/quorl.v1.SettingsService/DeletePluginData", R"({"pluginId":"p.a"})");
  ASSERT_EQ(deleted.status, 200) << deleted.body;
  EXPECT_TRUE(Eventually([&] { return found("buttercup"); }, std::chrono::seconds(30)));
  EXPECT_FALSE(found("marigold"));
  EXPECT_TRUE(e.h.Close());
}

// Frontmatter reads through the composed endpoint take at most 1000 paths,
// 64 keys and pages of 1000.
TEST(EditorPluginShareTest, FrontmatterReadsKeepTheComposedLimits) {
  SharedEditor e;
  auto paths = [](int n) {
    std::string out = "[";
    for (int k = 0; k < n; ++k) out += (k ? ",\"n" : "\"n") + std::to_string(k) + ".md\"";
    return out + "]";
  };
  auto keys = [](int n) {
    std::string out = "[";
    for (int k = 0; k < n; ++k) out += (k ? ",\"k" : "\"k") + std::to_string(k) + "\"";
    return out + "]";
  };
  struct Case {
    std::string name;
    std::string request;
    std::string code;  // "" for success
  };
  const std::vector<Case> cases = {
      {"1000 paths", R"({"paths":)" + paths(1000) + "}", ""},
      {"1001 paths", R"({"paths":)" + paths(1001) + "}", "invalid_argument"},
      {"64 keys", R"({"keys":)" + keys(64) + "}", ""},
      {"65 keys", R"({"keys":)" + keys(65) + "}", "invalid_argument"},
      {"a page of 1000", R"({"pageSize":1000})", ""},
      {"a page of 1001", R"({"pageSize":1001})", "invalid_argument"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = e.Call("/quorl.v1.HostVaultService/ReadFrontmatter", c.request);
    EXPECT_EQ(got.code, c.code) << got.body;
  }
  EXPECT_TRUE(e.h.Close());
}

}  // namespace
}  // namespace quorl::core::kernel::container::editor
