// The workspace service's tab links and open tabs, each beside its bare form
// in the same run: one path sync fanned out to 8 windows with 2 tab-link
// streams each over loopback HTTP against the same sync to 16 in-process
// watches of the state; a window's report of 200 tabs through the page
// handler, snapshot publication included, against building and copying the
// same 200-tab snapshot; and the open tabs of 100 tabs written and read
// through the page handler against the bare open-tabs store.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "base/testing/fake_clock.h"
#include "core/kernel/adapter/index/opentabs/opentabs.h"
#include "core/kernel/container/pageservices/workspace.h"
#include "core/kernel/container/testing/window/window_road.h"
#include "core/kernel/usecase/vaultproblems/problems.h"
#include "core/kernel/usecase/windowsession/tabs.h"
#include "latency.h"

namespace quorl::bench {
namespace {

namespace connect = shared::protocol::connect;
namespace road = core::kernel::container::testing::window;
namespace wiring = core::kernel::container::pageservices;
namespace tablink = core::kernel::domain::tablink;
namespace v1 = quorl::v1;

// Shared by the client calls, the streams they open and the waits on in-process watches. It sets
// no deadline, so a round whose event never comes waits on instead of failing.
const base::Context kCtx = base::Context::Background();

// Drops the value so that calls with different result types fit the Result<void> that a measured
// side returns; an error is moved through unchanged.
template <typename T>
base::Result<void> Done(base::Result<T> r) {
  if (!r) return base::Fail(std::move(r).error());
  return base::Ok();
}

// The programs' window serving a workspace service on a clock that never
// beats in place of its own, over the window's index's open-tabs store, page
// session, tab reports and notices.
struct WorkspaceRig {
  // Member order matters from here on: page's callback reads clock and links and fills store, and
  // client needs page's address. Were store declared after page, its own initialisation would undo
  // an assignment made while page was being built.
  std::shared_ptr<base::testing::FakeClock> clock = std::make_shared<base::testing::FakeClock>();
  core::kernel::usecase::tablinks::Tabs links = wiring::NewTabLinks(clock);
  std::shared_ptr<core::kernel::adapter::index::opentabs::Repository> store;
  // The callback captures this, so a rig must stay where it was constructed.
  road::WindowRoad page{
      {}, road::WindowRoadOptions{.services = [this](core::kernel::adapter::window::page::WindowServices& services,
                                                     const core::kernel::container::editor::WindowParts& parts) {
        // The service's read and write use cases get this same store, so the bare side of the
        // open-tabs benchmark reaches the index through the very object the page handler uses.
        store = std::make_shared<core::kernel::adapter::index::opentabs::Repository>(parts.index.read(),
                                                                                     parts.index.write());
        services.workspace = wiring::NewWorkspace(wiring::WorkspaceParts{
            .session = parts.page_session,
            .reports = parts.reports,
            .notices = parts.notices,
            .write = std::make_shared<core::kernel::usecase::vaultproblems::WriteOpenTabs>(store),
            .read = std::make_shared<core::kernel::usecase::vaultproblems::ReadOpenTabs>(store),
            .links = links,
            .clock = clock,
        });
      }}};
  std::unique_ptr<v1::quorlv1connect::WorkspaceServiceClient> client =
      v1::quorlv1connect::NewWorkspaceServiceClient(page.http(), page.BaseUrl(), {connect::WithProtoJson()});
};

// Tab ids join window and position: Report("win-0", 1) holds the single tab "win-0:note:0", the id
// the sync benchmark links and syncs by. The window's tab count is set to match the tabs added.
v1::WriteTabLinksRequest Report(const std::string& window_id, int tabs) {
  v1::WriteTabLinksRequest request;
  request.set_window_id(window_id);
  for (int i = 0; i < tabs; ++i) {
    v1::LinkableTab& t = *request.mutable_tabs()->add_tabs();
    t.set_id(window_id + ":note:" + std::to_string(i));
    t.set_kind("note");
    t.set_title("Note " + std::to_string(i));
  }
  request.mutable_tabs()->mutable_window()->set_tab_count(tabs);
  return request;
}

// Streams and watches hang off the same link state, so a sync from either side reaches both
// groups. Each side therefore reads its own receivers and leaves the other group's events to its
// cleanup.
void BM_SyncToSixteenStreamsAgainstInProcess(benchmark::State& state) {
  constexpr int kWindows = 8;
  WorkspaceRig rig;
  std::vector<std::unique_ptr<connect::ClientStream<v1::WatchTabLinksResponse>>> streams;
  for (int w = 0; w < kWindows; ++w) {
    for (int s = 0; s < 2; ++s) {
      v1::WatchTabLinksRequest request;
      request.set_window_id("win-" + std::to_string(w));
      auto stream = rig.client->WatchTabLinks(kCtx, connect::Request(request));
      // Waiting for a first message shows that the stream is delivering before its window reports
      // any tab.
      if (!stream || !(*stream)->Receive()) return state.SkipWithError("a stream did not open");
      streams.push_back(std::move(*stream));
    }
    if (!rig.client->WriteTabLinks(kCtx, connect::Request(Report("win-" + std::to_string(w), 1)))) {
      return state.SkipWithError("a report failed");
    }
  }
  // Only the tabs of win-0 and win-1 are linked, yet the rounds below expect the sync on the
  // streams of all eight windows.
  rig.links.links->Link("win-0:note:0", "win-1:note:0");
  std::vector<std::unique_ptr<core::kernel::port::window::LinkWatch>> watches;
  // 2 * 8 = 16 watches, one for each stream, under ids that no reporting window uses.
  for (int i = 0; i < 2 * kWindows; ++i) watches.push_back(rig.links.windows->Watch("in-" + std::to_string(i)));
  v1::SyncTabPathRequest sync;
  sync.set_source_tab_id("win-0:note:0");
  sync.set_path("a.md");
  // Everything before the first sync is read past.
  (void)rig.client->SyncTabPath(kCtx, connect::Request(sync));
  // Reads up to the first sync instead of counting messages, so the number of reports and link
  // changes queued ahead of it does not matter.
  for (auto& stream : streams) {
    while (stream->Receive() && !stream->Msg().has_sync()) {
    }
  }
  // TryNext does not wait, so this clears only what is queued once the sync call has returned.
  for (auto& w : watches) {
    while (auto e = w->Events().TryNext()) {
    }
  }
  // Takes exactly one message per stream, as one sync is expected to bring one; any other number
  // would leave the next round reading an old event or waiting.
  auto take_streams = [&] {
    for (auto& stream : streams) (void)stream->Receive();
  };
  auto take_watches = [&] {
    for (auto& w : watches) (void)w->Events().Next(kCtx);
  };
  // The cleanups are crossed: the HTTP side is followed by emptying the watches, the in-process
  // side by emptying the streams.
  RunPairedWithCleanup(
      state,
      [&]() -> base::Result<void> {
        QUORL_RETURN_IF_ERROR(Done(rig.client->SyncTabPath(kCtx, connect::Request(sync))));
        for (auto& stream : streams) {
          if (!stream->Receive() || !stream->Msg().has_sync()) return base::Fail(base::NewError("no sync came"));
        }
        return base::Ok();
      },
      take_watches,
      [&]() -> base::Result<void> {
        (void)rig.links.links->SyncPath("win-0:note:0", "a.md", "");
        for (auto& w : watches) {
          QUORL_ASSIGN_OR_RETURN(auto e, w->Events().Next(kCtx));
          // An empty e means that the watch gave no event; an event without Sync is of another
          // kind. Either one fails the round.
          if (!e || !e->Sync) return base::Fail(base::NewError("no sync came"));
        }
        return base::Ok();
      },
      take_streams);
  for (auto& stream : streams) stream->Close();
}
BENCHMARK(BM_SyncToSixteenStreamsAgainstInProcess)->Unit(benchmark::kMicrosecond);

void BM_ReportOf200TabsAgainstSnapshotCopy(benchmark::State& state) {
  WorkspaceRig rig;
  auto watch = rig.links.windows->Watch("win-a");  // the window is live
  const v1::WriteTabLinksRequest report = Report("win-a", 200);
  // Kept outside the rounds, so the assignment below copies into a snapshot that already exists.
  tablink::Snapshot copied;
  RunPaired(
      state, [&]() -> base::Result<void> { return Done(rig.client->WriteTabLinks(kCtx, connect::Request(report))); },
      [&]() -> base::Result<void> {
        tablink::Snapshot built;
        for (const auto& t : report.tabs().tabs()) built.Tabs.push_back({t.id(), t.kind(), t.title(), "win-a"});
        // The 200 here repeats the tab count given to Report above; change both together.
        built.Windows.push_back({"win-a", false, "", "", 200});
        copied = built;
        benchmark::DoNotOptimize(copied);
        return base::Ok();
      });
}
BENCHMARK(BM_ReportOf200TabsAgainstSnapshotCopy)->Unit(benchmark::kMicrosecond);

void BM_OpenTabs100ThroughPageAgainstStore(benchmark::State& state) {
  WorkspaceRig rig;
  v1::WriteOpenTabsRequest write;
  core::kernel::domain::window::OpenTabs bare;
  for (int i = 0; i < 100; ++i) {
    // Each tab is filled once for the request and once for the bare store from the same fields, so
    // both sides write equal content.
    v1::Tab& t = *write.add_tabs();
    t.set_id("note:" + std::to_string(i));
    t.set_kind("note");
    t.set_path("notes/" + std::to_string(i) + ".md");
    t.set_title("Note " + std::to_string(i));
    t.set_state(R"({"scroll":12})");
    bare.Tabs.push_back({t.id(), t.kind(), t.path(), t.title(), t.state(), ""});
  }
  const auto vault = rig.page.vault().vault();
  // Both sides advance this one counter. The remainder keeps the id among the 100 tabs: round 99
  // gives "note:99", round 100 gives "note:0".
  int round = 0;
  // Each round names another active tab, so that every write changes the row.
  RunPaired(
      state,
      [&]() -> base::Result<void> {
        write.set_active_id("note:" + std::to_string(++round % 100));
        QUORL_RETURN_IF_ERROR(Done(rig.client->WriteOpenTabs(kCtx, connect::Request(write))));
        return Done(rig.client->ReadOpenTabs(kCtx, connect::Request<v1::ReadOpenTabsRequest>()));
      },
      [&]() -> base::Result<void> {
        bare.ActiveID = "note:" + std::to_string(++round % 100);
        // Writes before reading, as the page side does, so the read returns a row this round has
        // just changed.
        QUORL_RETURN_IF_ERROR(rig.store->WriteOpenTabs(kCtx, vault, bare));
        return Done(rig.store->ReadOpenTabs(kCtx, vault));
      });
}
BENCHMARK(BM_OpenTabs100ThroughPageAgainstStore)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorl::bench
