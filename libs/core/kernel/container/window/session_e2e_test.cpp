// The window session as the program composes it, end to end: two real
// vaults in temporary folders, the real index, the indexing worker, the
// vault watch over inotify, the window service with a page on the other end
// of loopback HTTP, the gate's write admission and the vault-changes
// broadcaster. Only the session's flush limit runs on a fake clock.
#include "core/kernel/container/window/session.h"
#include "core/kernel/container/window/testing/quit_page.h"
#include "core/kernel/container/window/testing/session_rig.h"
#include "core/kernel/usecase/windowsession/testing/fakes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/testing/eventually.h"
#include "base/testing/fake_clock.h"
#include "base/testing/temp_tree.h"
#include "core/kernel/adapter/index/testing/temp_index.h"
#include "shared/protocol/connect/curl_client.h"
#include "shared/protocol/connect/loopback_server.h"

namespace quorl::core::kernel::container::window {
namespace {

namespace fs = std::filesystem;
namespace connect = shared::protocol::connect;
namespace v1 = quorl::v1;
using base::testing::Eventually;
using shared::note::domain::Vault;
using namespace std::chrono_literals;

const base::Context kBackground = base::Context::Background();

// A page of the window, on the other end of the window service's stream.
using Page = testing::QuitPage;

// One window over the real parts, and a page of it.
class SessionEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(index_); }

  // Builds the window; embedder_error stands for a missing embedding source.
  void Build(base::Error embedder_error = {}) {
    rig_ = std::make_unique<testing::SessionRig>(
        index_.shared(), testing::SessionRigOptions{.embedder_error = embedder_error, .clock = clock_});
    auto router = std::make_shared<connect::Router>();
    router->Mount(v1::quorlv1connect::NewWindowServiceHandler(rig_->core.window));
    server_ = std::move(connect::LoopbackServer::Start(router)).value();
    client_ = v1::quorlv1connect::NewWindowServiceClient(connect::NewCurlClient(), server_->BaseUrl());
  }

  Vault Folder(const std::string& id, const std::string& name, int notes) {
    return testing::MakeVaultFolder(tree_.Path(name).string(), id, name, notes);
  }

  base::testing::TempTree tree_;
  adapter::index::testing::TempIndex index_;
  std::shared_ptr<base::testing::FakeClock> clock_ = std::make_shared<base::testing::FakeClock>();
  std::unique_ptr<testing::SessionRig> rig_;
  std::unique_ptr<connect::LoopbackServer> server_;
  std::unique_ptr<v1::quorlv1connect::WindowServiceClient> client_;
};

TEST_F(SessionEndToEnd, APageWithUnsavedEditsKeepsTheOldVaultRunningAndWritable) {
  Build();
  const Vault a = Folder("01HZX00000000000000000000A", "alpha", 3);
  const Vault b = Folder("01HZX00000000000000000000B", "beta", 2);
  rig_->w.start->Execute(kBackground, a);
  ASSERT_TRUE(Eventually([&] { return rig_->runtime->IsReady(); }));
  Page page(*client_);

  auto switched = std::async(std::launch::async, [&] { return rig_->w.user->ShowVault(kBackground, b); });
  ASSERT_TRUE(page.AwaitFlush());
  page.Report(v1::FLUSH_RESULT_UNSAVED);
  auto got = switched.get();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), "pending review confirmation");
  EXPECT_EQ(rig_->runtime->GetCurrentVault(), a);
  EXPECT_TRUE(rig_->runtime->IsReady());
  EXPECT_TRUE(rig_->IsWritable());

  // The old vault's watch still runs: a new note reaches the page.
  auto changes = rig_->notices.SubscribeChanges();
  std::ofstream(a.Path + "/late.md") << "# Late\n";
  bool seen = false;
  while (!seen) {
    auto next = changes.Next(kBackground);
    ASSERT_TRUE(next && *next);
    for (const auto& p : (*next)->Paths) seen = seen || p == "late.md";
  }

  // The same vault again is no switch: nothing is flushed, so the page's
  // open question cannot refuse it.
  EXPECT_TRUE(rig_->w.user->ShowVault(kBackground, a));
}

TEST_F(SessionEndToEnd, SilentPagesLetTheSwitchGoOnAfterThreeSeconds) {
  Build();
  const Vault a = Folder("01HZX00000000000000000000A", "alpha", 3);
  const Vault b = Folder("01HZX00000000000000000000B", "beta", 2);
  rig_->w.start->Execute(kBackground, a);
  ASSERT_TRUE(Eventually([&] { return rig_->runtime->IsReady(); }));
  Page page(*client_);
  auto changes = rig_->notices.SubscribeChanges();

  auto switched = std::async(std::launch::async, [&] { return rig_->w.user->ShowVault(kBackground, b); });
  ASSERT_TRUE(page.AwaitFlush());
  ASSERT_TRUE(Eventually([&] { return clock_->PendingTimers() == 1; }));
  clock_->Advance(2900ms);
  EXPECT_EQ(switched.wait_for(50ms), std::future_status::timeout) << "the pages still have time";
  clock_->Advance(100ms);
  ASSERT_TRUE(switched.get());

  EXPECT_EQ(rig_->runtime->GetCurrentVault(), b);
  EXPECT_TRUE(rig_->IsWritable());
  bool reload = false;
  while (!reload) {
    auto next = changes.Next(kBackground);
    ASSERT_TRUE(next && *next);
    reload = (*next)->ShouldReload;
  }
  ASSERT_TRUE(Eventually([&] { return rig_->runtime->IsReady(); }));
  EXPECT_EQ(GetVaultState(*rig_->runtime).WatchError, "");
  auto lines = rig_->Lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "beta: 2 notes\n"), lines.end());

  // A vault whose folder lost its identity is refused before any flush.
  fs::remove(a.Path + "/.quorl/config.json");
  EXPECT_FALSE(rig_->w.user->ShowVault(kBackground, a));
  EXPECT_EQ(rig_->runtime->GetCurrentVault(), b);
}

TEST_F(SessionEndToEnd, AMissingEmbedderIsShownAgainAfterEachSwitch) {
  Build(base::NewError("no embedding model is installed"));
  const Vault a = Folder("01HZX00000000000000000000A", "alpha", 1);
  const Vault b = Folder("01HZX00000000000000000000B", "beta", 1);
  rig_->w.start->Execute(kBackground, a);
  auto vectors = [&] {
    auto t = rig_->TaskOf("making the vectors");
    return t && t->Title == "Indexing" && t->Error == "no embedding model is installed";
  };
  EXPECT_TRUE(vectors());
  auto lines = rig_->Lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "not embedding: no embedding model is installed\n");
  for (const Vault& next : {b, a, b}) {
    ASSERT_TRUE(rig_->w.user->ShowVault(kBackground, next));
    EXPECT_TRUE(vectors()) << next.Name;
    ASSERT_TRUE(Eventually([&] { return rig_->runtime->IsReady(); }));
    EXPECT_TRUE(vectors()) << next.Name << " after its scan";
  }
}

TEST_F(SessionEndToEnd, CloseStopsTheVaultAndRunsTheClosersUnderACancelledContext) {
  Build();
  const Vault a = Folder("01HZX00000000000000000000A", "alpha", 1);
  rig_->w.start->Execute(kBackground, a);
  ASSERT_TRUE(Eventually([&] { return rig_->runtime->IsReady(); }));
  ASSERT_TRUE(rig_->w.flush_pending->Execute(kBackground));
  EXPECT_FALSE(rig_->IsWritable()) << "sealed until the window closes";
  EXPECT_EQ(rig_->w.user->ShowVault(kBackground, Folder("01HZX00000000000000000000B", "beta", 1)).error().Message(),
            "this window is closing");

  std::vector<std::string> order;
  auto closer = [&](std::string name) {
    return std::make_unique<windowsession::testing::FakeCloser>([&, name](const base::Context& ctx) -> base::Result<void> {
      order.push_back(name);
      EXPECT_FALSE(ctx.Done());
      EXPECT_TRUE(rig_->core.gate->IsClosed());
      return base::Ok();
    });
  };
  std::vector<std::unique_ptr<port::window::WindowCloser>> owned;
  for (const char* name : {"media", "search", "index"}) owned.push_back(closer(name));
  std::vector<port::window::WindowCloser*> closers;
  for (const auto& c : owned) closers.push_back(c.get());
  windowsession::CloseWindow close(rig_->core.gate.get(), std::move(closers), *rig_->w.session);
  auto [ctx, cancel] = base::WithCancel(kBackground);
  cancel();
  EXPECT_TRUE(close.Execute(ctx));
  EXPECT_EQ(order, (std::vector<std::string>{"media", "search", "index"}));
  // The vault's watch ended with it.
  EXPECT_TRUE(Eventually([&] { return rig_->hub->PlacedWatches().empty(); }));
}

}  // namespace
}  // namespace quorl::core::kernel::container::window
