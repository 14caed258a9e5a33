// The vault service through the page handler over loopback HTTP: the state
// of the shown vault from the window session's record, and the change
// stream from the window's broadcaster, its beats on a fake clock.
#include "core/kernel/adapter/window/vaultsvc/vaultsvc.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/testing/eventually.h"
#include "base/testing/fake_clock.h"
#include "core/kernel/container/pageservices/vaultsearch.h"
#include "core/kernel/container/testing/window/window_road.h"
#include "core/kernel/container/window/testing/session_rig.h"
#include "core/kernel/adapter/index/testing/temp_index.h"
#include "shared/protocol/connect/curl_client.h"
#include "shared/protocol/connect/loopback_server.h"
#include "core/kernel/usecase/windowsession/runtime.h"
#include "core/kernel/usecase/windowsession/tabs.h"

namespace quorl::core::kernel::adapter::window::vaultsvc {
namespace {

namespace road = container::testing::window;
namespace wiring = container::pageservices;
using base::testing::Eventually;
using base::testing::File;
using namespace std::chrono_literals;

// Reads the vault service as a page would, through a window server that carries the handler under
// test, or through a bare router in the last case. A test changes the session record or publishes
// on the window's broadcaster, and the handler turns that into a state reply or a stream message.
// Watch tests read the opening empty message before they publish: the handler subscribes before it
// sends that message, so whatever is published afterwards cannot be missed. Where a test counts
// beats, it moves the fake clock only once the handler is waiting on it.
const base::Context kBackground = base::Context::Background();

// Copies the protobuf field into a plain vector, so one check compares length, order and content
// and prints both sides when it fails.
std::vector<std::string> Strings(const google::protobuf::RepeatedPtrField<std::string>& field) {
  return {field.begin(), field.end()};
}

// The programs' window serving the vault service of the test in place of
// its own: over a window session record and the window's broadcaster,
// beating on a fake clock.
class VaultRoad {
 public:
  // The hook refers to the constructor's own parameter, so it has to run while the road is being
  // built. It also uses the runtime and the clock, which exist by then because they are declared
  // before the road. The heartbeat keeps its default of one second.
  explicit VaultRoad(std::shared_ptr<Changes> changes = nullptr)
      : road_({File("a.md", "# A\n\nalpha\n"), File("b.md", "# B\n")},
              road::WindowRoadOptions{.services = [&](page::WindowServices& services,
                                                      const container::editor::WindowParts& parts) {
                // A test that passes its own change source replaces the broadcaster here. The
                // others get the window's own notices, the same ones they publish on.
                services.vault = std::make_shared<Handler>(VaultParts{
                    .window = *runtime_,
                    .changes = changes ? changes : wiring::NewVaultChanges(parts.notices),
                    .clock = clock_,
                });
              }}) {
    // The record is filled by hand because this runtime belongs to the test and no session shows a
    // vault on it.
    runtime_->SetVault(road_.vault().vault());
    client_ = v1::quorlv1connect::NewVaultServiceClient(road_.http(), road_.BaseUrl(), {connect::WithProtoJson()});
  }

  // Hands the stream back with its opening message still unread. A failed call gives null after
  // recording the failure, so callers check the pointer before they receive.
  std::unique_ptr<connect::ClientStream<v1::WatchVaultChangesResponse>> Watch(const base::Context& ctx = kBackground) {
    auto stream = client_->WatchVaultChanges(ctx, connect::Request<v1::WatchVaultChangesRequest>());
    EXPECT_TRUE(stream) << stream.error().Message();
    return stream ? std::move(*stream) : nullptr;
  }

  road::WindowRoad& road() { return road_; }
  usecase::windowsession::Runtime& runtime() { return *runtime_; }
  base::testing::FakeClock& clock() { return *clock_; }
  v1::quorlv1connect::VaultServiceClient& client() { return *client_; }
  // Counts the change subscriptions open on the broadcaster, which shows whether a watch has
  // really let go.
  size_t Watchers() const { return road_.notices().ChangeStreams(); }

 private:
  // Must stay above the road, as must the clock: members are built in declaration order, and the
  // road's hook uses both.
  std::shared_ptr<usecase::windowsession::Runtime> runtime_ = std::make_shared<usecase::windowsession::Runtime>();
  std::shared_ptr<base::testing::FakeClock> clock_ = std::make_shared<base::testing::FakeClock>();
  road::WindowRoad road_;
  std::unique_ptr<v1::quorlv1connect::VaultServiceClient> client_;
};

// True for the opening message and for a beat, which the handler sends as a default message. A
// change that sets any of the four fields makes it false.
bool IsEmpty(const v1::WatchVaultChangesResponse& m) {
  return m.paths().empty() && !m.reload() && m.renamed().empty() && m.version_paths().empty();
}

TEST(VaultRoadTest, TheStateAlwaysCarriesTheScan) {
  VaultRoad vault;
  struct Case {
    std::string name;
    bool shown;
    bool ready;
    std::string error;
    std::string watch_error;
  };
  // The last row shows no vault: id, name and path come back empty, yet the scan must still be
  // there with all its fields at zero.
  const std::vector<Case> cases = {
      {"scanned", true, true, "", ""},
      {"failing", true, false, "index broke", "too many folders"},
      {"none shown", false, false, "", ""},
  };
  for (const Case& c : cases) {
    // The runtime is shared by all rows, so each row sets all four values and nothing carries over
    // from the row before.
    vault.runtime().SetVault(c.shown ? vault.road().vault().vault() : shared::note::domain::Vault{});
    vault.runtime().SetReady(c.ready);
    vault.runtime().SetError(c.error);
    vault.runtime().SetWatchError(c.watch_error);
    // Looks at the raw JSON first. Proto JSON leaves out a message field that was never set, so
    // the key shows that the handler marked the scan as present even when it holds nothing.
    road::WindowReply raw = vault.road().Post("/quorl.v1.VaultService/GetVaultState", "{}");
    ASSERT_EQ(raw.status, 200) << c.name << ": " << raw.body;
    EXPECT_NE(raw.body.find("\"scan\""), std::string::npos) << c.name << ": " << raw.body;
    auto got = vault.road().Call<v1::GetVaultStateResponse>("/quorl.v1.VaultService/GetVaultState", "{}");
    EXPECT_TRUE(got.has_scan()) << c.name;
    EXPECT_EQ(got.id(), c.shown ? vault.road().vault().vault().ID.str() : "") << c.name;
    EXPECT_EQ(got.name(), c.shown ? "notes" : "") << c.name;
    EXPECT_EQ(got.path(), c.shown ? vault.road().vault().vault().Path : "") << c.name;
    EXPECT_EQ(got.scan().is_ready(), c.ready) << c.name;
    EXPECT_EQ(got.scan().error(), c.error) << c.name;
    EXPECT_EQ(got.scan().watch_error(), c.watch_error) << c.name;
  }
}

TEST(VaultRoadTest, AWatchBeginsEmptyAndBeatsOnceASecond) {
  VaultRoad vault;
  auto stream = vault.Watch();
  ASSERT_TRUE(stream);
  // The first message comes before any change and before the clock moves.
  ASSERT_TRUE(stream->Receive()) << stream->Err().Message();
  EXPECT_TRUE(IsEmpty(stream->Msg()));

  // 3.5 seconds in half-second steps, each once the watch waits for its beat.
  int beats = 0;
  // The clock goes from 0.5 to 3.5 seconds. Beats fall due at 1, 2 and 3 seconds, which are steps
  // 2, 4 and 6, and step 7 ends half a second short of the fourth.
  for (int step = 1; step <= 7; ++step) {
    // One pending timer means that the handler is waiting for its beat. The handler sets its first
    // beat after sending the opening message, so moving the clock too early could put that beat at
    // 1.5 seconds, and step 2 would wait for a message that does not come.
    ASSERT_TRUE(Eventually([&] { return vault.clock().PendingTimers() == 1; }));
    vault.clock().Advance(500ms);
    if (step % 2 == 0) {
      ASSERT_TRUE(stream->Receive()) << stream->Err().Message();
      EXPECT_TRUE(IsEmpty(stream->Msg())) << "step " << step;
      ++beats;
    }
  }
  EXPECT_EQ(beats, 3);
  // No fourth beat waits before the next change: it is the next message.
  ASSERT_TRUE(Eventually([&] { return vault.clock().PendingTimers() == 1; }));
  // The clock stands still from here on, so the message can come only because the change wakes the
  // waiting watch. A surplus beat would arrive first and fail the check on its empty paths.
  vault.road().notices().PublishVaultChange(domain::window::Change{.Paths = {"a.md"}});
  ASSERT_TRUE(stream->Receive()) << stream->Err().Message();
  EXPECT_EQ(Strings(stream->Msg().paths()), std::vector<std::string>{"a.md"});
}

// The file is moved through the file service, and the test then hands the paths from that reply to
// the session's view, which publishes on the same broadcaster that the watch listens to.
TEST(VaultRoadTest, AMovedNoteArrivesAsOneRenamedEntry) {
  VaultRoad vault;
  // The window session's view publishes moves to the page as the session does.
  usecase::windowsession::View view(&vault.road().notices());
  auto stream = vault.Watch();
  ASSERT_TRUE(stream && stream->Receive());

  auto moved = vault.road().Call<v1::MoveFileResponse>("/quorl.v1.FileService/MoveFile",
                                                       R"({"from":"a.md","to":"later/a.md"})");
  ASSERT_TRUE(moved.has_moved());
  ASSERT_TRUE(vault.road().vault().Exists("later/a.md"));
  view.ShowMove(kBackground, {.From = moved.moved().from(), .To = moved.moved().to()});

  ASSERT_TRUE(stream->Receive()) << stream->Err().Message();
  const auto& m = stream->Msg();
  // One entry holds both ends of the move. The old and new paths must not appear as changed files
  // as well, nor may the move ask for a reload.
  ASSERT_EQ(m.renamed_size(), 1);
  EXPECT_EQ(m.renamed(0).from(), "a.md");
  EXPECT_EQ(m.renamed(0).to(), "later/a.md");
  EXPECT_TRUE(m.paths().empty());
  EXPECT_FALSE(m.reload());
  EXPECT_TRUE(m.version_paths().empty());
}

TEST(VaultRoadTest, EveryFieldOfAChangeReachesEveryWatch) {
  VaultRoad vault;
  auto first = vault.Watch();
  auto second = vault.Watch();
  // Both opening messages are read before publishing, so both watches are known to be subscribed.
  ASSERT_TRUE(first && first->Receive() && second && second->Receive());
  vault.road().notices().PublishVaultChange(domain::window::Change{
      .Paths = {"a.md", "b.md"}, .ShouldReload = false, .Renamed = {{"x.md", "y.md"}}, .VersionPaths = {"c.pdf"}});
  // Each watch has a subscription of its own, so reading the change on the first stream must not
  // take it from the second.
  for (auto* stream : {first.get(), second.get()}) {
    ASSERT_TRUE(stream->Receive()) << stream->Err().Message();
    const auto& m = stream->Msg();
    EXPECT_EQ(Strings(m.paths()), (std::vector<std::string>{"a.md", "b.md"}));
    ASSERT_EQ(m.renamed_size(), 1);
    EXPECT_EQ(m.renamed(0).from(), "x.md");
    EXPECT_EQ(Strings(m.version_paths()), std::vector<std::string>{"c.pdf"});
  }
}

// A watch that falls behind: ten changes are published the moment it
// subscribes, before it can read any.
TEST(VaultRoadTest, AWatchThatFellBehindGetsAReloadInPlaceOfWhatItMissed) {
  // Subscribes and then publishes ten changes before returning, so they are all offered before the
  // handler can read one. This makes the overflow certain without relying on timing. The other
  // streams are passed on untouched.
  struct Slot final : public Changes {
    // Null until the road exists, because the notices belong to the road, which is itself built
    // with this slot. No watch may start before it is set.
    const notices::Notices* notices = nullptr;
    base::Subscription<Change> SubscribeChanges() const override {
      auto sub = notices->SubscribeChanges();
      // Ten has to be more than kChangeRoom, or nothing would be lost and the test would prove
      // nothing.
      for (int i = 0; i < 10; ++i) notices->PublishVaultChange(domain::window::Change{.Paths = {"n" + std::to_string(i) + ".md"}});
      return sub;
    }
    base::Subscription<shared::note::domain::Edit> SubscribeEdits() const override {
      return notices->SubscribeEdits();
    }
    base::Subscription<shared::note::domain::Place> SubscribePlaces() const override {
      return notices->SubscribePlaces();
    }
    base::Subscription<std::string> SubscribeTabIDs() const override { return notices->SubscribeTabIDs(); }
  };
  auto slot = std::make_shared<Slot>();
  VaultRoad vault(slot);
  slot->notices = &vault.road().notices();
  auto stream = vault.Watch();
  ASSERT_TRUE(stream && stream->Receive());
  // The opening message still comes first although changes are already queued, because the handler
  // sends it before it looks at the queue.
  EXPECT_TRUE(IsEmpty(stream->Msg()));
  // The changes that fitted are the oldest ones, n0.md onwards, and they arrive in order. Those
  // after them were dropped.
  for (int i = 0; i < notices::kChangeRoom; ++i) {
    ASSERT_TRUE(stream->Receive()) << stream->Err().Message();
    EXPECT_EQ(Strings(stream->Msg().paths()), std::vector<std::string>{"n" + std::to_string(i) + ".md"});
  }
  // The watch has lost changes, so the next one published reaches it as a reload. It does not name
  // later.md, since a list of paths could not make up for those already lost.
  vault.road().notices().PublishVaultChange(domain::window::Change{.Paths = {"later.md"}});
  ASSERT_TRUE(stream->Receive()) << stream->Err().Message();
  EXPECT_TRUE(stream->Msg().reload());
  EXPECT_TRUE(stream->Msg().paths().empty());
}

TEST(VaultRoadTest, ACancelledWatchLeavesTheBroadcaster) {
  VaultRoad vault;
  auto [ctx, cancel] = base::WithCancel(kBackground);
  auto stream = vault.Watch(ctx);
  ASSERT_TRUE(stream && stream->Receive());
  // The count is settled here because the subscription is made before the opening message that was
  // just read.
  ASSERT_EQ(vault.Watchers(), 1u);
  cancel();
  stream->Close();
  // The server learns that the client has gone only after a moment. The handler then returns, and
  // its subscription leaves the broadcaster with it, so the count is polled.
  EXPECT_TRUE(Eventually([&] { return vault.Watchers() == 0; }));
  vault.road().notices().PublishVaultChange(domain::window::Change{.Paths = {"a.md"}});  // offered to nobody
  EXPECT_EQ(vault.Watchers(), 0u);
}

// The window session as the program composes it: showing another vault
// reaches the page as a reload alone, and the state follows the switch.
TEST(VaultSessionTest, ShowingAnotherVaultArrivesAsAReloadAlone) {
  base::testing::TempTree tree;
  adapter::index::testing::TempIndex index;
  ASSERT_TRUE(index);
  // Declared before the router and the server, and so destroyed after them. The handler refers to
  // the rig's runtime and to its broadcaster without owning either.
  container::window::testing::SessionRig rig(index.shared());
  // The rig owns its broadcaster; the handler borrows it for the test's length.
  std::shared_ptr<const notices::Notices> changes(std::shared_ptr<void>(), &rig.notices);
  auto router = std::make_shared<connect::Router>();
  // No clock is given, so the handler falls back to the real one and beats once a second in real
  // time.
  router->Mount(v1::quorlv1connect::NewVaultServiceHandler(std::make_shared<Handler>(
      VaultParts{.window = *rig.runtime, .changes = wiring::NewVaultChanges(changes)})));
  auto server = connect::LoopbackServer::Start(router);
  ASSERT_TRUE(server) << server.error().Message();
  auto client = v1::quorlv1connect::NewVaultServiceClient(connect::NewCurlClient(), (*server)->BaseUrl());

  const auto a = container::window::testing::MakeVaultFolder(tree.Path("alpha").string(),
                                                             "01HZX00000000000000000000A", "alpha", 2);
  const auto b = container::window::testing::MakeVaultFolder(tree.Path("beta").string(),
                                                             "01HZX00000000000000000000B", "beta", 1);
  // Alpha is shown before the watch starts, so showing beta later is a real switch from one vault
  // to another.
  ASSERT_TRUE(rig.w.user->ShowVault(kBackground, a));
  auto stream = client->WatchVaultChanges(kBackground, connect::Request<v1::WatchVaultChangesRequest>());
  ASSERT_TRUE(stream) << stream.error().Message();
  ASSERT_TRUE((*stream)->Receive());

  ASSERT_TRUE(rig.w.user->ShowVault(kBackground, b));
  // Beats and the old vault's last changes may come first.
  for (;;) {
    // Messages are passed over until one asks for a reload. A stream that ends or fails makes
    // Receive return false and stops the test here.
    ASSERT_TRUE((*stream)->Receive()) << (*stream)->Err().Message();
    if ((*stream)->Msg().reload()) break;
  }
  const auto& m = (*stream)->Msg();
  EXPECT_TRUE(m.reload());
  EXPECT_TRUE(m.paths().empty());
  EXPECT_TRUE(m.renamed().empty());
  EXPECT_TRUE(m.version_paths().empty());

  // The new vault still has to be scanned after the switch, so this polls until a single reply has
  // both beta's identity and a finished scan.
  EXPECT_TRUE(Eventually([&] {
    auto state = client->GetVaultState(kBackground, connect::Request<v1::GetVaultStateRequest>());
    return state && (*state).msg().id() == b.ID.str() && (*state).msg().name() == "beta" &&
           (*state).msg().scan().is_ready();
  }));
  (*stream)->Close();
  (*server)->Close();
}

}  // namespace
}  // namespace quorl::core::kernel::adapter::window::vaultsvc
