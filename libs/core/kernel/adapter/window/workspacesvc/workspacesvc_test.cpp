/*
 * Drives the workspace service over HTTP, with typed clients and raw JSON posts, against the
 * road's index, page session and notices. Workspace supplies the rest: a fake clock, a recording
 * frame and the tab-link state, which the tests also inspect directly. Page plays one window,
 * collecting its streams on reader threads. Work on other threads is awaited with Eventually,
 * blocking calls run in futures, and the fake clock moves only when a test advances it, so a
 * heartbeat or a timeout cannot come by itself. In each test the Workspace is made before the road
 * and the pages after it, because each uses the one before.
 */
#include "core/kernel/adapter/window/workspacesvc/workspacesvc.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/testing/eventually.h"
#include "base/testing/fake_clock.h"
#include "core/kernel/adapter/index/opentabs/opentabs.h"
#include "core/kernel/adapter/index/testing/sqlite_probe.h"
#include "core/kernel/container/pageservices/workspace.h"
#include "core/kernel/container/testing/window/window_road.h"
#include "core/kernel/usecase/vaultproblems/problems.h"
#include "core/kernel/usecase/windowsession/tabs.h"

namespace quorl::core::kernel::adapter::window::workspacesvc {
namespace {

using base::testing::Eventually;
using Road = container::testing::window::WindowRoad;
using container::testing::window::WindowRoadOptions;
using namespace std::chrono_literals;
namespace wiring = container::pageservices;
namespace ws = v1::quorlv1connect;

// The desktop shell's window opening, recorded.
class Frame final : public port::window::Frame {
 public:
  base::Result<void> DetachTab(const base::Context&, const DetachedTab& tab) override {
    // The service calls in on the server's threads while the test thread reads.
    std::lock_guard lock(mu_);
    // Recorded before the failure check, so Opened also counts attempts that were made to fail.
    opened_.push_back(tab);
    // An empty text means success. The base prefix is needed because this class has a Fail of its
    // own.
    if (!fail_.empty()) return base::Fail(base::NewError(fail_));
    return base::Ok();
  }
  void ShowOpenTabs(const std::vector<domain::window::Tab>&, const std::string& active_id,
                    const std::string&) override {
    std::lock_guard lock(mu_);
    titles_.push_back(active_id);
  }
  // Hands out a copy, so the test can look at it without holding the lock.
  std::vector<DetachedTab> Opened() {
    std::lock_guard lock(mu_);
    return opened_;
  }
  // Stays in force for every later DetachTab, until another text is set.
  void Fail(std::string why) {
    std::lock_guard lock(mu_);
    fail_ = std::move(why);
  }

 private:
  std::mutex mu_;
  std::vector<DetachedTab> opened_;
  std::vector<std::string> titles_;
  std::string fail_;
};

// One window's workspace service in place of the programs' window's own:
// the window's index's open-tabs store, its page session and notices, a
// recording frame (or none) and a tab-link state that a test may share
// between windows.
struct Workspace {
  // Declared before links, whose initializer uses it; the streams' heartbeats run on the same
  // clock.
  std::shared_ptr<base::testing::FakeClock> clock = std::make_shared<base::testing::FakeClock>();
  usecase::tablinks::Tabs links = wiring::NewTabLinks(clock);
  std::shared_ptr<Frame> frame = std::make_shared<Frame>();
  // Held here so that a test can read what the page reported without going through the service.
  std::shared_ptr<usecase::windowsession::TabReports> reports = std::make_shared<usecase::windowsession::TabReports>();
  // Read when the services are built, so a test changes it before making the road.
  bool with_frame = true;

  // The returned function keeps a pointer to this Workspace, which must therefore stay in place
  // while the road can call it.
  WindowRoadOptions Extras() {
    return WindowRoadOptions{.services = [this](page::WindowServices& services,
                                                const container::editor::WindowParts& parts) {
      // Built on the road's own index, so what the service stores can be read back through the
      // road or from the index file.
      auto store = std::make_shared<index::opentabs::Repository>(parts.index.read(), parts.index.write());
      services.workspace = wiring::NewWorkspace(wiring::WorkspaceParts{
          .session = parts.page_session,
          .reports = reports,
          .notices = parts.notices,
          .write = std::make_shared<usecase::vaultproblems::WriteOpenTabs>(store),
          .read = std::make_shared<usecase::vaultproblems::ReadOpenTabs>(store),
          .frame = with_frame ? frame : nullptr,
          .links = links,
          .clock = clock,
      });
    }};
  }
};

// Messages travel as JSON here, so the typed calls and the raw posts use the same encoding.
std::unique_ptr<ws::WorkspaceServiceClient> Client(Road& road) {
  return ws::NewWorkspaceServiceClient(road.http(), road.BaseUrl(), {connect::WithProtoJson()});
}

// For id "note:1" the path is "note:1.md". The markup in the title and the JSON in the state are
// there to show that both come back exactly as sent.
v1::Tab WireTab(const std::string& id, const std::string& place = "") {
  v1::Tab t;
  t.set_id(id);
  t.set_kind("note");
  t.set_path(id + ".md");
  t.set_title("<b>" + id + "</b>");
  t.set_state(R"({"scroll":3})");
  t.set_place(place);
  return t;
}

// A page over HTTP: its window id, its tab-link streams (each read on a
// thread of its own) and its calls.
class Page {
 public:
  Page(Road& road, std::string id) : id_(std::move(id)), client_(Client(road)) {}
  // Cancels every stream before joining any reader. A reader sits in Receive until its stream
  // ends, so joining first would hang, and destroying a thread that was not joined would terminate
  // the program.
  ~Page() {
    for (auto& s : streams_) s->cancel();
    for (auto& s : streams_) s->reader.join();
  }

  const std::string& id() const { return id_; }
  ws::WorkspaceServiceClient& client() { return *client_; }

  // Opens one more stream and waits for its first snapshot.
  void Watch() {
    // On the heap, so its address stays the same when streams_ grows; the reader holds a plain
    // pointer to it.
    auto s = std::make_unique<Stream>();
    auto [ctx, cancel] = base::WithCancel(base::Context::Background());
    s->cancel = cancel;
    v1::WatchTabLinksRequest request;
    request.set_window_id(id_);
    auto opened = client_->WatchTabLinks(ctx, connect::Request<v1::WatchTabLinksRequest>(request));
    ASSERT_TRUE(opened) << opened.error().Message();
    s->reader = std::thread([s = s.get(), stream = std::shared_ptr(std::move(*opened))] {
      // Receive runs without the lock, so the test can count messages while the reader waits for
      // the next one.
      while (stream->Receive()) {
        std::lock_guard lock(s->mu);
        s->got.push_back(stream->Msg());
      }
      // Set after the last message is stored, so a test that sees it also finds all the messages
      // in got.
      s->ended = true;
    });
    // Taken before the move, which leaves s empty.
    Stream& mine = *s;
    streams_.push_back(std::move(s));
    // The snapshot shows that the window is being watched, so whatever a test does next can reach
    // this page.
    ASSERT_TRUE(Eventually([&] { return mine.Count([](auto& m) { return m.has_links(); }) >= 1; }));
  }

  // How many messages of stream i match.
  int Count(const std::function<bool(const v1::WatchTabLinksResponse&)>& match, size_t i = 0) {
    return streams_.at(i)->Count(match);
  }
  bool Ended(size_t i = 0) const { return streams_.at(i)->ended; }
  // The last snapshot that stream i received.
  v1::TabLinks LastLinks(size_t i = 0) {
    std::lock_guard lock(streams_.at(i)->mu);
    v1::TabLinks out;
    for (const auto& m : streams_.at(i)->got) {
      // Later snapshots overwrite earlier ones. With none received the result is an empty message,
      // which has no windows, tabs or groups.
      if (m.has_links()) out = m.links();
    }
    return out;
  }
  // A copy, so a test can walk it while the reader goes on adding.
  std::vector<v1::WatchTabLinksResponse> Got(size_t i = 0) {
    std::lock_guard lock(streams_.at(i)->mu);
    return streams_.at(i)->got;
  }

  // Sends the window's full list of tabs, as a page would after a change, with the window's own
  // details beside it.
  void Report(const std::vector<std::string>& ids, bool is_main = false) {
    v1::WriteTabLinksRequest request;
    request.set_window_id(id_);
    for (const std::string& id : ids) {
      v1::LinkableTab& t = *request.mutable_tabs()->add_tabs();
      t.set_id(id);
      t.set_kind("note");
      t.set_title("<b>" + id + "</b>");
    }
    // Also selects the tabs change when ids is empty, so Report({}) says that the window has no
    // tabs and is not a request without a change.
    request.mutable_tabs()->mutable_window()->set_is_main(is_main);
    request.mutable_tabs()->mutable_window()->set_tab_count(static_cast<int32_t>(ids.size()));
    ASSERT_TRUE(client_->WriteTabLinks(base::Context::Background(), connect::Request(request)));
  }
  v1::TabMoveErrorCode Accept(const std::string& tab_id, const std::string& move_id) {
    v1::AcceptTabMoveRequest request;
    request.set_window_id(id_);
    request.set_tab_id(tab_id);
    request.set_move_id(move_id);
    auto got = client_->AcceptTabMove(base::Context::Background(), connect::Request(request));
    EXPECT_TRUE(got) << got.error().Message();
    // No wire code is -1, so a failed call cannot pass for an expected answer.
    return got ? got->msg().error() : v1::TabMoveErrorCode(-1);
  }

 private:
  // One open stream: mu guards got, while ended is atomic because Ended reads it without the lock.
  struct Stream {
    base::CancelFunc cancel;
    std::thread reader;
    std::mutex mu;
    std::vector<v1::WatchTabLinksResponse> got;
    std::atomic<bool> ended{false};
    int Count(const std::function<bool(const v1::WatchTabLinksResponse&)>& match) {
      std::lock_guard lock(mu);
      int n = 0;
      for (const auto& m : got) n += match(m) ? 1 : 0;
      return n;
    }
  };

  std::string id_;
  std::unique_ptr<ws::WorkspaceServiceClient> client_;
  std::vector<std::unique_ptr<Stream>> streams_;
};

bool IsMovedTab(const v1::WatchTabLinksResponse& m) { return m.has_moved_tab(); }
// A message with nothing set takes no bytes. An empty snapshot is not counted, since a submessage
// that is present still costs its tag and length.
bool IsHeartbeat(const v1::WatchTabLinksResponse& m) { return m.ByteSizeLong() == 0; }

// Follows one report of two tabs to the window's reports, back through the service, into a second
// reader and down to the stored row, then repeats it with no vault shown.
TEST(WorkspaceRoadTest, OpenTabsKeptPerVaultWithoutPlace) {
  Workspace w;
  auto road = std::make_unique<Road>(std::vector<base::testing::TreeEntry>{}, w.Extras());
  // The first tab has a place and the second none; the place should reach the reports and go no
  // further.
  v1::WriteOpenTabsRequest write;
  *write.add_tabs() = WireTab("note:1", "line 4");
  *write.add_tabs() = WireTab("settings:2");
  write.set_active_id("settings:2");
  write.set_layout(R"({"root":{"kind":"pane","id":"p1","tabs":["note:1","settings:2"],"active":null},"axis":"horizontal","focus":"p1"})");
  ASSERT_TRUE(Client(*road)->WriteOpenTabs(base::Context::Background(), connect::Request(write)));
  // The window got the report with its place, for plugins that read it.
  ASSERT_EQ(w.reports->GetOpenTabs().Tabs.size(), 2u);
  EXPECT_EQ(w.reports->GetOpenTabs().Tabs[0].Place, "line 4");

  // The same tabs built without a place, which is how they should come back.
  v1::ReadOpenTabsResponse want;
  *want.add_tabs() = WireTab("note:1");
  *want.add_tabs() = WireTab("settings:2");
  want.set_active_id("settings:2");
  want.set_layout(write.layout());
  auto read = Client(*road)->ReadOpenTabs(base::Context::Background(), connect::Request<v1::ReadOpenTabsRequest>());
  ASSERT_TRUE(read) << read.error().Message();
  // Comparing the printed form covers each field at once and shows both sides when they differ.
  EXPECT_EQ(read->msg().DebugString(), want.DebugString());

  // Another service over the same index reads the same.
  Workspace again;
  auto reread_store = std::make_shared<index::opentabs::Repository>(road->index().read(), road->index().write());
  auto rebuilt = usecase::vaultproblems::ReadOpenTabs(reread_store).Execute(base::Context::Background(),
                                                                            road->vault().vault());
  ASSERT_TRUE(rebuilt);
  EXPECT_EQ(rebuilt->Tabs.size(), 2u);
  EXPECT_EQ(rebuilt->Layout, write.layout());

  // The stored row, read by an independent client, holds no place.
  auto probe = index::testing::RunSqliteProbe(
      road->IndexPath(), {"SELECT key, value FROM app_state"});
  EXPECT_EQ(probe.status, 0) << probe.out;
  // The probe prints key and value with a bar between, so this finds the row and the start of its
  // JSON.
  EXPECT_NE(probe.out.find("editor.workspace|{"), std::string::npos) << probe.out;
  EXPECT_NE(probe.out.find("note:1"), std::string::npos) << probe.out;
  EXPECT_EQ(probe.out.find("line 4"), std::string::npos) << probe.out;
  // Not even the field's name is stored, so the place was left out and not just emptied.
  EXPECT_EQ(probe.out.find("place"), std::string::npos) << probe.out;

  // With no vault shown nothing is stored and the read is empty.
  road->shown().SetVault({});
  v1::WriteOpenTabsRequest other;
  *other.add_tabs() = WireTab("note:9");
  ASSERT_TRUE(Client(*road)->WriteOpenTabs(base::Context::Background(), connect::Request(other)));
  // The report went ahead although nothing was stored.
  EXPECT_EQ(w.reports->GetOpenTabs().Tabs.at(0).ID, "note:9");
  auto empty = Client(*road)->ReadOpenTabs(base::Context::Background(), connect::Request<v1::ReadOpenTabsRequest>());
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->msg().ByteSizeLong(), 0u);
  // Back in the first vault the first two tabs return, so note:9 was not written over them.
  road->shown().SetVault(road->vault().vault());
  read = Client(*road)->ReadOpenTabs(base::Context::Background(), connect::Request<v1::ReadOpenTabsRequest>());
  ASSERT_TRUE(read);
  EXPECT_EQ(read->msg().DebugString(), want.DebugString());
}

// Covers the three kinds of message on the focus stream: the empty heartbeat, a place, and a tab
// id.
TEST(WorkspaceRoadTest, FocusPlacesTabsAndHeartbeat) {
  Workspace w;
  Road road({}, w.Extras());
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  auto client = Client(road);
  // The stream answers with its first message, the heartbeat, which waits
  // on the clock once the subscriptions are open.
  auto opening = std::async(std::launch::async, [&, c = ctx] {
    return client->WatchFocus(c, connect::Request<v1::WatchFocusRequest>());
  });
  // Advancing before the heartbeat's timer is set would fire nothing, and the wait on opening
  // below would not end.
  ASSERT_TRUE(Eventually([&] { return w.clock->PendingTimers() >= 1; }));
  // Exactly one kHeartbeat, the least that makes the first beat due.
  w.clock->Advance(1s);
  auto stream = opening.get();
  ASSERT_TRUE(stream) << stream.error().Message();
  ASSERT_TRUE((*stream)->Receive());
  EXPECT_EQ((*stream)->Msg().ByteSizeLong(), 0u);

  // 2^31 is 2147483648, one more than the largest 32-bit signed value.
  constexpr int64_t kPast = int64_t{1} << 31;
  // The second range fails by its end alone and the third by both ends, so only 3 to 9 is left.
  road.notices().PublishPlace(shared::note::domain::Place{"a.md", {{3, 9}, {5, kPast}, {kPast, kPast + 2}}});
  ASSERT_TRUE((*stream)->Receive());
  EXPECT_EQ((*stream)->Msg().path(), "a.md");
  ASSERT_EQ((*stream)->Msg().ranges_size(), 1);
  EXPECT_EQ((*stream)->Msg().ranges(0).start(), 3);
  EXPECT_EQ((*stream)->Msg().ranges(0).end(), 9);
  road.notices().PublishTabID("note:7");
  ASSERT_TRUE((*stream)->Receive());
  EXPECT_EQ((*stream)->Msg().tab_id(), "note:7");
  // A tab id comes in a message of its own, without the path of the place sent before it.
  EXPECT_TRUE((*stream)->Msg().path().empty());
  // Ends the server's loop before the road goes away.
  cancel();
}

// Takes two windows that share one tab-link state through a link, a path sync, a move and a
// highlight, and checks which window hears of each.
TEST(WorkspaceRoadTest, TwoPagesLinkSyncMoveAndHighlight) {
  Workspace w;
  Road road({}, w.Extras());
  Page a(road, "win-a"), b(road, "win-b");
  a.Watch();
  b.Watch();
  a.Report({"note:a"}, true);
  b.Report({"note:b"});
  // Each page must see the other's report before the link is made, or one of the two tabs might
  // not be known yet.
  ASSERT_TRUE(Eventually([&] { return a.LastLinks().windows_size() == 2 && b.LastLinks().tabs_size() == 2; }));
  EXPECT_EQ(a.LastLinks().windows(0).id(), "win-a");

  v1::WriteTabLinksRequest link;
  link.mutable_link()->set_source_tab_id("note:a");
  link.mutable_link()->set_target_tab_id("note:b");
  ASSERT_TRUE(a.client().WriteTabLinks(base::Context::Background(), connect::Request(link)));
  v1::SyncTabPathRequest sync;
  sync.set_source_tab_id("note:a");
  sync.set_path("new/<x>.md");
  sync.set_title("<i>New</i>");
  ASSERT_TRUE(a.client().SyncTabPath(base::Context::Background(), connect::Request(sync)));
  // Exactly one: b hears of the sync as its own message, apart from any snapshot.
  ASSERT_TRUE(Eventually([&] { return b.Count([](auto& m) { return m.has_sync(); }) == 1; }));
  const v1::TabPathSync got = [&] {
    for (const auto& m : b.Got()) {
      if (m.has_sync()) return m.sync();
    }
    return v1::TabPathSync();
  }();
  // This is the first group made in a fresh state, hence number 1.
  EXPECT_EQ(got.group_id(), "group-1");
  EXPECT_EQ(got.source_tab_id(), "note:a");
  EXPECT_EQ(got.path(), "new/<x>.md");  // data, as sent
  // The next snapshot carries the group's path and title.
  b.Report({"note:b"});
  ASSERT_TRUE(Eventually([&] {
    auto links = b.LastLinks();
    return links.groups_size() == 1 && links.groups(0).path() == "new/<x>.md" && links.groups(0).title() == "<i>New</i>";
  }));

  // A move blocks until the target accepts; only the target hears of it.
  v1::MoveTabRequest move;
  move.set_window_id("win-a");
  move.set_target_window_id("win-b");
  *move.mutable_tab() = WireTab("note:a");
  // On a thread of its own, because the call returns only after the accept that this thread makes
  // below.
  auto moving = std::async(std::launch::async, [&] { return a.client().MoveTab(base::Context::Background(), connect::Request(move)); });
  ASSERT_TRUE(Eventually([&] { return b.Count(IsMovedTab) == 1; }));
  std::string move_id;
  // The id arrives only on the target's stream, so the test takes it from there as a real page
  // would.
  for (const auto& m : b.Got()) {
    if (!m.has_moved_tab()) continue;
    move_id = m.moved_tab().move_id();
    EXPECT_EQ(m.moved_tab().tab().state(), R"({"scroll":3})");
    EXPECT_TRUE(m.moved_tab().tab().place().empty());
  }
  // A wait of zero just asks for the state: the target has the tab offered, and the caller is
  // still blocked.
  EXPECT_EQ(moving.wait_for(0s), std::future_status::timeout);
  // UNSPECIFIED is the code for a move that went well.
  EXPECT_EQ(b.Accept("note:a", move_id), v1::TAB_MOVE_ERROR_CODE_UNSPECIFIED);
  auto moved = moving.get();
  ASSERT_TRUE(moved) << moved.error().Message();
  EXPECT_EQ(moved->msg().error(), v1::TAB_MOVE_ERROR_CODE_UNSPECIFIED);
  EXPECT_EQ(b.Accept("note:a", move_id), v1::TAB_MOVE_ERROR_CODE_UNSPECIFIED);  // again, within 30 s

  v1::HighlightWindowRequest highlight;
  highlight.set_window_id("win-b");
  highlight.set_is_on(true);
  ASSERT_TRUE(a.client().HighlightWindow(base::Context::Background(), connect::Request(highlight)));
  ASSERT_TRUE(Eventually([&] { return b.Count([](auto& m) { return m.has_highlight(); }) == 1; }));
  // A heard of neither: a snapshot it did get after them shows it is up to date.
  a.Report({}, true);
  // The count was 1 in a's earlier report, so 0 can only come from the new one.
  ASSERT_TRUE(Eventually([&] { return a.LastLinks().windows(0).tab_count() == 0; }));
  EXPECT_EQ(a.Count(IsMovedTab), 0);
  EXPECT_EQ(a.Count([](auto& m) { return m.has_highlight(); }), 0);

  // A heartbeat a second on the injected clock.
  const int beats = b.Count(IsHeartbeat);
  w.clock->Advance(1s);
  ASSERT_TRUE(Eventually([&] { return b.Count(IsHeartbeat) > beats; }));
}

// Follows a torn-off tab from DetachTab through the frame to the page that takes it over, then the
// case where no window opens.
TEST(WorkspaceRoadTest, TearOffThroughANewPage) {
  Workspace w;
  Road road({}, w.Extras());
  Page a(road, "win-a");
  a.Watch();
  a.Report({"note:t"}, true);

  v1::DetachTabRequest detach;
  *detach.mutable_tab() = WireTab("note:t", "somewhere");
  detach.set_x(10);
  detach.set_y(20);
  detach.set_width(640);
  detach.set_height(480);
  // Blocks until the new page accepts, so it runs beside the test.
  auto off = std::async(std::launch::async, [&] { return a.client().DetachTab(base::Context::Background(), connect::Request(detach)); });
  // The service registers the tear-off before it calls the frame, so once the frame has it the tab
  // can be read.
  ASSERT_TRUE(Eventually([&] { return w.frame->Opened().size() == 1; }));
  const DetachedTab opened = w.frame->Opened()[0];
  EXPECT_EQ(opened.Tab.ID, "note:t");
  EXPECT_EQ(opened.Tab.State, R"({"scroll":3})");
  EXPECT_EQ((std::vector<int64_t>{opened.X, opened.Y, opened.Width, opened.Height}),
            (std::vector<int64_t>{10, 20, 640, 480}));

  // The new page reads it (another page then finds nothing) and accepts.
  Page n(road, "win-n"), other(road, "win-o");
  v1::ReadDetachedTabRequest read;
  read.set_tab_id("note:t");
  read.set_window_id("win-n");
  auto got = n.client().ReadDetachedTab(base::Context::Background(), connect::Request(read));
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->msg().tab().path(), "note:t.md");
  EXPECT_TRUE(got->msg().tab().place().empty());
  read.set_window_id("win-o");
  auto none = other.client().ReadDetachedTab(base::Context::Background(), connect::Request(read));
  ASSERT_TRUE(none);
  // The tab went to the first reader, and the second gets a successful answer without a tab.
  EXPECT_FALSE(none->msg().has_tab());
  EXPECT_EQ(n.Accept("note:t", got->msg().move_id()), v1::TAB_MOVE_ERROR_CODE_UNSPECIFIED);
  auto done = off.get();
  ASSERT_TRUE(done) << done.error().Message();
  EXPECT_EQ(done->msg().error(), v1::TAB_MOVE_ERROR_CODE_UNSPECIFIED);

  // The shell failing to open: its error, and the tear-off is over.
  w.frame->Fail("the application has no window to open");
  // Called directly, without a future: when the frame fails the service answers at once and waits
  // for no accept.
  auto failed = a.client().DetachTab(base::Context::Background(), connect::Request(detach));
  ASSERT_FALSE(failed);
  // The frame's error has no connect code, and the service adds none, so the client sees kUnknown
  // with the text unchanged.
  EXPECT_EQ(connect::CodeOf(failed.error()), connect::Code::kUnknown);
  EXPECT_EQ(connect::MessageOf(failed.error()), "the application has no window to open");
  read.set_window_id("win-n");
  got = n.client().ReadDetachedTab(base::Context::Background(), connect::Request(read));
  ASSERT_TRUE(got);
  // The failed tear-off was withdrawn, so even the window that read the tab before finds nothing.
  EXPECT_FALSE(got->msg().has_tab());
}

// Covers transfers abandoned by their caller, streams stopped from outside, and the exact answers
// to incomplete requests.
TEST(WorkspaceRoadTest, CallsEndWithTheirCallerAndRefusals) {
  Workspace w;
  Road road({}, w.Extras());
  Page a(road, "win-a"), b(road, "win-b");
  a.Watch();
  b.Watch();
  // A second stream for the same window, to show later that one cancel ends both. Count and Got
  // look at the first unless told otherwise.
  b.Watch();
  a.Report({"note:a"});

  // The caller gives up before the target accepts: the move is cancelled at
  // once, without the clock moving, and a late accept answers TIMEOUT.
  v1::MoveTabRequest move;
  move.set_window_id("win-a");
  move.set_target_window_id("win-b");
  *move.mutable_tab() = WireTab("note:a");
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  // The lambda takes its own copy of the context, which cancel below also ends.
  auto moving = std::async(std::launch::async, [&, c = ctx] { return a.client().MoveTab(c, connect::Request(move)); });
  ASSERT_TRUE(Eventually([&] { return b.Count(IsMovedTab) == 1; }));
  cancel();
  // The client's call fails as soon as its context ends, which may be before the server has
  // noticed.
  EXPECT_FALSE(moving.get());
  std::string move_id;
  for (const auto& m : b.Got()) {
    if (m.has_moved_tab()) move_id = m.moved_tab().move_id();
  }
  // The server sees the end of the request on its own thread.
  ASSERT_TRUE(Eventually([&] { return w.links.transfers->InFlight() == 0; }));
  // A new fake clock starts at the same time, so equal times mean that no move ran out by timeout.
  EXPECT_EQ(w.clock->Now(), base::testing::FakeClock().Now());
  EXPECT_EQ(b.Accept("note:a", move_id), v1::TAB_MOVE_ERROR_CODE_TIMEOUT);

  // A tear-off whose caller gives up ends the same way: nothing waits for
  // the new window any more.
  v1::DetachTabRequest detach;
  *detach.mutable_tab() = WireTab("note:a");
  auto [off_ctx, give_up] = base::WithCancel(base::Context::Background());
  auto off = std::async(std::launch::async, [&, c = off_ctx] { return a.client().DetachTab(c, connect::Request(detach)); });
  // Gives up only after the frame was called, when the service has the window open and is waiting
  // for the new page.
  ASSERT_TRUE(Eventually([&] { return w.frame->Opened().size() == 1; }));
  give_up();
  EXPECT_FALSE(off.get());
  ASSERT_TRUE(Eventually([&] { return w.links.transfers->InFlight() == 0; }));
  // The withdrawn tab is no longer offered to any window, so this finds nothing.
  EXPECT_FALSE(w.links.transfers->ReadDetached("win-n", "note:a"));
  EXPECT_EQ(w.clock->Now(), base::testing::FakeClock().Now());

  // CancelWatchTabLinks ends every stream of the window.
  v1::CancelWatchTabLinksRequest stop;
  // Page a asks for b's streams to end; the call goes by the window id it is given, not by who
  // sends it.
  stop.set_window_id("win-b");
  ASSERT_TRUE(a.client().CancelWatchTabLinks(base::Context::Background(), connect::Request(stop)));
  ASSERT_TRUE(Eventually([&] { return b.Ended(0) && b.Ended(1); }));
  // The other window's stream goes on.
  EXPECT_FALSE(a.Ended());
  // ... after which the window counts as closed.
  auto closed = a.client().MoveTab(base::Context::Background(), connect::Request(move));
  ASSERT_TRUE(closed);
  // The same request as above now gets its answer at once, in the response and not as a failed
  // call.
  EXPECT_EQ(closed->msg().error(), v1::TAB_MOVE_ERROR_CODE_WINDOW_CLOSED);

  auto nameless = a.client().WatchTabLinks(base::Context::Background(), connect::Request<v1::WatchTabLinksRequest>());
  // A stream's refusal may surface when it is opened or at the first Receive, depending on when
  // the client reads the answer; either is accepted.
  if (nameless) {
    EXPECT_FALSE((*nameless)->Receive());
    EXPECT_EQ(connect::CodeOf((*nameless)->Err()), connect::Code::kInvalidArgument);
    EXPECT_EQ(connect::MessageOf((*nameless)->Err()), "a window id is required");
  } else {
    EXPECT_EQ(connect::CodeOf(nameless.error()), connect::Code::kInvalidArgument);
  }

  // One raw request with its expected HTTP status and body; an empty body would leave the text
  // unchecked.
  struct Refusal {
    std::string procedure, json;
    int status;
    std::string body;
  };
  // Missing arguments give 400 with a code and a message. The last three are complete enough to
  // run and answer 200: an accept without a known move says TIMEOUT in its body, while a read or a
  // sync that finds nothing gives an empty object.
  for (const Refusal& r : std::vector<Refusal>{
           {"/quorl.v1.WorkspaceService/MoveTab", R"({"windowId":"win-a"})", 400,
            R"({"code":"invalid_argument","message":"a window id is required"})"},
           {"/quorl.v1.WorkspaceService/WriteTabLinks", R"({"tabs":{}})", 400,
            R"({"code":"invalid_argument","message":"a window id is required"})"},
           {"/quorl.v1.WorkspaceService/DetachTab", R"({"tab":{"kind":"note"}})", 400,
            R"({"code":"invalid_argument","message":"a tab id is required"})"},
           {"/quorl.v1.WorkspaceService/AcceptTabMove", R"({"windowId":"win-a","tabId":"note:a"})", 200,
            R"({"error":"TAB_MOVE_ERROR_CODE_TIMEOUT"})"},
           {"/quorl.v1.WorkspaceService/ReadDetachedTab", R"({"tabId":"note:a","windowId":"win-a"})", 200, "{}"},
           {"/quorl.v1.WorkspaceService/SyncTabPath", R"({"sourceTabId":"nobody"})", 200, "{}"},
       }) {
    // Names the request in the output, since every row fails at the same line.
    SCOPED_TRACE(r.procedure + " " + r.json);
    auto reply = road.Post(r.procedure, r.json);
    EXPECT_EQ(reply.status, r.status) << reply.body;
    if (!r.body.empty()) {
      EXPECT_EQ(reply.body, r.body);
    }
  }
}

// The window closes while a move waits for its target: the gate's close
// cancels the call after its grace instead of waiting out the move, the
// move ends without the clock moving, and the target's late accept answers
// TIMEOUT with the tab left where it was.
TEST(WorkspaceRoadTest, AGateCloseEndsAPendingMove) {
  Workspace w;
  // The gate waits its five seconds for the pending move before it cancels it.
  Road road({}, w.Extras());
  Page a(road, "win-a"), b(road, "win-b");
  a.Watch();
  b.Watch();
  a.Report({"note:a"});
  v1::MoveTabRequest move;
  move.set_window_id("win-a");
  move.set_target_window_id("win-b");
  *move.mutable_tab() = WireTab("note:a");
  auto moving = std::async(std::launch::async,
                           [&] { return a.client().MoveTab(base::Context::Background(), connect::Request(move)); });
  // Closing before the target has the offer would test a call that was not yet waiting.
  ASSERT_TRUE(Eventually([&] { return b.Count(IsMovedTab) == 1; }));
  std::string move_id;
  for (const auto& m : b.Got()) {
    if (m.has_moved_tab()) move_id = m.moved_tab().move_id();
  }
  road.gate().Close();
  // The caller never cancelled its own context, so the failure comes from the gate's close.
  EXPECT_FALSE(moving.get());
  ASSERT_TRUE(Eventually([&] { return w.links.transfers->InFlight() == 0; }));
  // The gate's grace passed without moving this clock, so the move did not end by its own timeout.
  EXPECT_EQ(w.clock->Now(), base::testing::FakeClock().Now());
  // Asked of the tab-link state directly, not through a page's call.
  EXPECT_EQ(w.links.transfers->Accept("win-b", "note:a", move_id), domain::tablink::MoveError::kTimedOut);
}

// Unlinks through raw JSON, then asks for a tear-off in a program that has no frame.
TEST(WorkspaceRoadTest, JsonUnlinkAndNoTearOffWithoutFrame) {
  Workspace w;
  // Before the road is made, so that the service is built with no frame at all.
  w.with_frame = false;
  Road road({}, w.Extras());
  Page a(road, "win-a");
  a.Watch();
  a.Report({"x", "y"});
  // Linked directly in the shared state, so only the unlink is tested over HTTP.
  w.links.links->Link("x", "y");
  ASSERT_TRUE(Eventually([&] { return a.LastLinks().groups_size() == 1; }));
  auto reply = road.Post("/quorl.v1.WorkspaceService/WriteTabLinks", R"({"windowId":"win-a","unlinkTabId":"x"})");
  EXPECT_EQ(reply.status, 200) << reply.body;
  // The group had just x and y; taking x out leaves a single tab, and the whole group goes.
  ASSERT_TRUE(Eventually([&] { return a.LastLinks().groups_size() == 0; }));
  // The tab has an id, so only the missing frame can be the reason for the refusal; kUnavailable
  // becomes status 503.
  reply = road.Post("/quorl.v1.WorkspaceService/DetachTab", R"({"tab":{"id":"x"}})");
  EXPECT_EQ(reply.status, 503);
  EXPECT_EQ(reply.body, R"({"code":"unavailable","message":"tab tear-off not supported"})");
}

}  // namespace
}  // namespace quorl::core::kernel::adapter::window::workspacesvc
