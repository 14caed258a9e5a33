/*
 * Turns the page's workspace calls into domain values, hands the work to the collaborators in
 * parts_, and turns the results back into wire messages. Both streaming calls run the same loop:
 * each source sets one shared Wakeup, and the loop drains the sources, sends a heartbeat if the
 * Ticker has one due, then sleeps until the next wake. MoveTab and DetachTab register a transfer
 * and block on its outcome, which the receiving page settles through AcceptTabMove; if their
 * caller goes first, they cancel the transfer. Outcomes of a move travel inside successful
 * responses, while failed calls are kept for bad arguments, cancellation and errors of the
 * collaborators.
 */
#include "core/kernel/adapter/window/workspacesvc/workspacesvc.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>
#include <utility>
#include <vector>

namespace quorl::core::kernel::adapter::window::workspacesvc {

namespace {

using connect::Code;
using domain::tablink::MoveError;
using domain::tablink::SavedTab;

// Shared so that the calls needing a window id refuse with one code and one text; the tests
// compare that text literally.
base::Error WindowIDRequired() { return connect::NewError(Code::kInvalidArgument, "a window id is required"); }

// For a wait that ended without an outcome: the cause given is the context's own error, not the
// one the wait returned.
base::Error Canceled(const base::Context& ctx) { return connect::WrapError(Code::kCanceled, ctx.Err()); }

// Converts by number, so MoveError and the wire enum must keep equal values from 0 to 4: 3 goes
// out as wire code 3, while 5 or -1 becomes UNSPECIFIED. A new error needs its wire twin and a
// wider bound here.
v1::TabMoveErrorCode CodeOf(MoveError e) {
  const int n = static_cast<int>(e);
  return n >= 0 && n <= 4 ? static_cast<v1::TabMoveErrorCode>(n) : v1::TAB_MOVE_ERROR_CODE_UNSPECIFIED;
}

// Leaves out the tab's place, so a moved or torn-off tab arrives without one.
SavedTab SavedOf(const v1::Tab& tab) { return SavedTab{tab.id(), tab.kind(), tab.path(), tab.title(), tab.state()}; }

// Fills a message the caller already holds, so it can write straight into the nested tab of either
// response type.
void Describe(const SavedTab& tab, v1::Tab& out) {
  out.set_id(tab.ID);
  out.set_kind(tab.Kind);
  out.set_path(tab.Path);
  out.set_title(tab.Title);
  out.set_state(tab.State);
}

// One reader waits until any of its sources (queues, contexts, ticks) has
// something. Shared with the sources' hooks, which may run once more after
// the reader has gone.
class Wakeup {
 public:
  void Wake() {
    {
      // The flag changes under the lock, so a wake cannot slip in between the reader's check of it
      // and its sleep and get lost.
      std::lock_guard lock(mu_);
      woken_ = true;
    }
    cv_.notify_all();
  }
  // Returns at once if a wake came since the last call. Several wakes before one Wait merge into
  // one, so the reader must look at all its sources after each return.
  void Wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return woken_; });
    // Cleared before the reader looks at its sources: an item arriving during the drain sets it
    // again, and the next Wait does not block.
    woken_ = false;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool woken_ = false;
};

// A heartbeat every kHeartbeat on the handler's clock, from the start of
// the stream; stops with its owner.
class Ticker {
 public:
  Ticker(base::Timers& timers, std::shared_ptr<Wakeup> wake) : timers_(timers), wake_(std::move(wake)) { Arm(); }
  Ticker(const Ticker&) = delete;
  Ticker& operator=(const Ticker&) = delete;
  // A callback may still run after this; it owns its flag and wakeup through shared pointers and
  // never touches the Ticker.
  ~Ticker() { (void)cancel_(); }

  // Whether a beat came since the last call.
  bool Take() {
    // Reads and clears in one step. When nothing is due the earlier timer is still pending, so no
    // second one is armed.
    if (!due_->exchange(false)) return false;
    // Armed again only once the beat is taken, so a slow reader gets one heartbeat and no backlog:
    // a beat due at 1 s but taken at 3.5 s puts the next at 4.5 s.
    Arm();
    return true;
  }

 private:
  void Arm() {
    cancel_ = timers_.After(kHeartbeat, [due = due_, wake = wake_] {
      // Stored before the wake, so the woken reader finds the beat due.
      due->store(true);
      wake->Wake();
    });
  }

  // Borrowed, so it must outlive the Ticker; the streams pass the Handler's own timers.
  base::Timers& timers_;
  std::shared_ptr<Wakeup> wake_;
  std::shared_ptr<std::atomic<bool>> due_ = std::make_shared<std::atomic<bool>>(false);
  base::CancelTimer cancel_;
};

// The streams keep the returned registration in a local for as long as their loop runs, so that
// the end of the context interrupts a Wait.
base::DoneRegistration WakeOnDone(const base::Context& ctx, const std::shared_ptr<Wakeup>& wake) {
  return ctx.OnDone([wake] { wake->Wake(); });
}

}  // namespace

// Uses the first part that is set, in the order Snapshot, Sync, Move, Highlight, so one message
// carries one kind of news.
v1::WatchTabLinksResponse DescribeEvent(const domain::tablink::Event& event) {
  v1::WatchTabLinksResponse out;
  if (event.Snapshot) {
    // Taking the mutable links marks them present, so a snapshot with no groups, tabs or windows
    // still differs from a heartbeat.
    v1::TabLinks& links = *out.mutable_links();
    for (const auto& g : event.Snapshot->Groups) {
      v1::TabLinkGroup& group = *links.add_groups();
      group.set_id(g.ID);
      group.set_color_index(g.ColorIndex);
      for (const std::string& id : g.TabIDs) group.add_tab_ids(id);
      group.set_path(g.Path);
      group.set_title(g.Title);
    }
    for (const auto& t : event.Snapshot->Tabs) {
      v1::LinkableTab& tab = *links.add_tabs();
      tab.set_id(t.ID);
      tab.set_kind(t.Kind);
      tab.set_title(t.Title);
      tab.set_window_id(t.WindowID);
    }
    for (const auto& w : event.Snapshot->Windows) {
      v1::TabWindow& window = *links.add_windows();
      window.set_id(w.ID);
      window.set_is_main(w.IsMain);
      window.set_active_title(w.ActiveTitle);
      window.set_active_kind(w.ActiveKind);
      window.set_tab_count(w.TabCount);
    }
  } else if (event.Sync) {
    v1::TabPathSync& sync = *out.mutable_sync();
    sync.set_group_id(event.Sync->GroupID);
    sync.set_source_tab_id(event.Sync->SourceTabID);
    sync.set_path(event.Sync->Path);
    sync.set_title(event.Sync->Title);
  } else if (event.Move) {
    Describe(event.Move->Tab, *out.mutable_moved_tab()->mutable_tab());
    // The receiving page has to hand this id back in AcceptTabMove.
    out.mutable_moved_tab()->set_move_id(event.Move->MoveID);
  } else if (event.Highlight) {
    // The submessage is present even when IsOn is false, so switching a highlight off is not
    // mistaken for a heartbeat.
    out.mutable_highlight()->set_is_on(event.Highlight->IsOn);
  }
  return out;
}

v1::WatchFocusResponse DescribePlace(const Place& place) {
  constexpr int64_t kLow = std::numeric_limits<int32_t>::min();
  constexpr int64_t kHigh = std::numeric_limits<int32_t>::max();
  v1::WatchFocusResponse out;
  out.set_path(place.Path);
  for (const auto& r : place.Ranges) {
    // Compared in 64 bits before the casts, and dropped whole, not clamped: 3 to 9 is sent, 5 to
    // 2147483648 is skipped. The path goes out even if no range is left.
    if (r.Start < kLow || r.Start > kHigh || r.End < kLow || r.End > kHigh) continue;
    v1::Range& range = *out.add_ranges();
    range.set_start(static_cast<int32_t>(r.Start));
    range.set_end(static_cast<int32_t>(r.End));
  }
  return out;
}

// The timers read the clock from parts_, not from the moved-from argument. That relies on parts_
// being declared before ticks_ in the class.
Handler::Handler(Parts parts)
    : parts_(std::move(parts)), ticks_(std::make_unique<base::Timers>(parts_.clock)) {}

// Merges two subscriptions into one stream; each message holds a place, a tab id or nothing. A
// failed Send ends the call with its error.
base::Result<void> Handler::WatchFocus(const base::Context& ctx, const connect::Request<v1::WatchFocusRequest>&,
                                       connect::ServerStream<v1::WatchFocusResponse>& stream) {
  auto wake = std::make_shared<Wakeup>();
  base::Subscription<Place> places = parts_.focus->SubscribePlaces();
  base::Subscription<std::string> tab_ids = parts_.focus->SubscribeTabIDs();
  places.SetOnChange([wake] { wake->Wake(); });
  tab_ids.SetOnChange([wake] { wake->Wake(); });
  base::DoneRegistration ended = WakeOnDone(ctx, wake);
  Ticker ticker(*ticks_, wake);
  // The first pass drains before it waits, so items queued before the hooks were set are not left
  // lying.
  for (;;) {
    if (ctx.Done()) return base::Ok();
    while (auto place = places.TryNext()) QUORL_RETURN_IF_ERROR(stream.Send(DescribePlace(*place)));
    while (auto id = tab_ids.TryNext()) {
      v1::WatchFocusResponse message;
      message.set_tab_id(*id);
      QUORL_RETURN_IF_ERROR(stream.Send(message));
    }
    // Checked after the drains, so items already queued go out before an ended source closes the
    // stream.
    if (places.IsEnded() || tab_ids.IsEnded()) return base::Ok();
    if (ticker.Take()) QUORL_RETURN_IF_ERROR(stream.Send(v1::WatchFocusResponse()));
    wake->Wait();
  }
}

// Reports first, shows second, stores last: when storing fails the call fails, but the reports and
// the window's title already have the new tabs.
base::Result<connect::Response<v1::WriteOpenTabsResponse>> Handler::WriteOpenTabs(
    const base::Context& ctx, const connect::Request<v1::WriteOpenTabsRequest>& request) {
  const v1::WriteOpenTabsRequest& in = request.msg();
  OpenTabs tabs;
  for (const v1::Tab& t : in.tabs()) {
    // The place is kept here for the reports, although ReadOpenTabs does not return it.
    tabs.Tabs.push_back(domain::window::Tab{t.id(), t.kind(), t.path(), t.title(), t.state(), t.place()});
  }
  tabs.ActiveID = in.active_id();
  tabs.Layout = in.layout();
  parts_.reports->ReportOpenTabs(tabs.Tabs, tabs.ActiveID, tabs.Layout);
  if (parts_.frame) parts_.frame->ShowOpenTabs(tabs.Tabs, tabs.ActiveID, tabs.Layout);
  const Vault vault = parts_.session->GetCurrentVault();
  // With no vault shown there is nothing to store under, and the call still succeeds.
  if (!vault.Path.empty()) {
    if (auto stored = parts_.write->Execute(ctx, vault, tabs); !stored) {
      return base::Fail(connect::WrapError(Code::kInternal, stored.error()));
    }
  }
  return connect::Response<v1::WriteOpenTabsResponse>();
}

base::Result<connect::Response<v1::ReadOpenTabsResponse>> Handler::ReadOpenTabs(
    const base::Context& ctx, const connect::Request<v1::ReadOpenTabsRequest>&) {
  connect::Response<v1::ReadOpenTabsResponse> response;
  const Vault vault = parts_.session->GetCurrentVault();
  // No vault answers with an empty message, not an error.
  if (vault.Path.empty()) return response;
  base::Result<OpenTabs> stored = parts_.read->Execute(ctx, vault);
  if (!stored) return base::Fail(connect::WrapError(Code::kInternal, stored.error()));
  v1::ReadOpenTabsResponse& out = *response.mutable_msg();
  for (const domain::window::Tab& t : stored->Tabs) {
    v1::Tab& tab = *out.add_tabs();
    tab.set_id(t.ID);
    tab.set_kind(t.Kind);
    tab.set_path(t.Path);
    tab.set_title(t.Title);
    tab.set_state(t.State);
  }
  out.set_active_id(stored->ActiveID);
  out.set_layout(stored->Layout);
  return response;
}

base::Result<connect::Response<v1::DetachTabResponse>> Handler::DetachTab(
    const base::Context& ctx, const connect::Request<v1::DetachTabRequest>& request) {
  const v1::DetachTabRequest& in = request.msg();
  // Tested before the tab id, so a program without a frame answers kUnavailable whatever the
  // request holds.
  if (!parts_.frame) {
    return base::Fail(connect::NewError(Code::kUnavailable, "tab tear-off not supported"));
  }
  if (in.tab().id().empty()) return base::Fail(connect::NewError(Code::kInvalidArgument, "a tab id is required"));
  const SavedTab tab = SavedOf(in.tab());
  // Registered before the window opens, so the new page can find the tab through ReadDetachedTab
  // as soon as it asks.
  port::window::MoveOutcome outcome = parts_.transfers->Detach(tab);
  DetachedTab window{domain::window::Tab{tab.ID, tab.Kind, tab.Path, tab.Title, tab.State, ""}, in.x(), in.y(),
                     in.width(), in.height()};
  if (auto opened = parts_.frame->DetachTab(ctx, window); !opened) {
    // No page will come to accept the tab, so the transfer is withdrawn. The frame's error is
    // passed on without a code of its own.
    parts_.transfers->CancelDetach(tab.ID);
    return base::Fail(opened.error());
  }
  // Blocks until the transfer is settled or the caller's context ends.
  base::Result<MoveError> got = outcome->Pop(ctx);
  if (!got) {
    parts_.transfers->CancelDetach(tab.ID);
    return base::Fail(Canceled(ctx));
  }
  connect::Response<v1::DetachTabResponse> response;
  response.mutable_msg()->set_error(CodeOf(*got));
  return response;
}

// Sends the whole state first and then the changes, so a page can start from nothing.
base::Result<void> Handler::WatchTabLinks(const base::Context& ctx,
                                          const connect::Request<v1::WatchTabLinksRequest>& request,
                                          connect::ServerStream<v1::WatchTabLinksResponse>& stream) {
  const std::string& window_id = request.msg().window_id();
  if (window_id.empty()) return base::Fail(WindowIDRequired());
  // Closed on every way out; the window's last one may start its removal.
  std::unique_ptr<port::window::LinkWatch> watch = parts_.windows->Watch(window_id);
  domain::tablink::Event initial{.Snapshot = std::make_shared<const domain::tablink::Snapshot>(watch->Initial())};
  QUORL_RETURN_IF_ERROR(stream.Send(DescribeEvent(initial)));
  auto wake = std::make_shared<Wakeup>();
  // Set after the first Send; the loop drains before it first waits, which picks up events queued
  // in the meantime.
  watch->Events().SetOnChange([wake] { wake->Wake(); });
  base::DoneRegistration ended = WakeOnDone(ctx, wake);
  base::DoneRegistration stopped = WakeOnDone(watch->Stop(), wake);
  Ticker ticker(*ticks_, wake);
  for (;;) {
    // Two ways to stop: the caller leaves, or the watch itself is stopped. Both end the stream
    // without an error.
    if (ctx.Done() || watch->Stop().Done()) return base::Ok();
    while (auto event = watch->Events().TryNext()) {
      // The watch also delivers events meant for other windows, such as a move to another target;
      // those are passed over.
      if (!domain::tablink::IsFor(*event, window_id)) continue;
      QUORL_RETURN_IF_ERROR(stream.Send(DescribeEvent(*event)));
    }
    if (watch->Events().IsEnded()) return base::Ok();
    if (ticker.Take()) QUORL_RETURN_IF_ERROR(stream.Send(v1::WatchTabLinksResponse()));
    wake->Wait();
  }
}

base::Result<connect::Response<v1::CancelWatchTabLinksResponse>> Handler::CancelWatchTabLinks(
    const base::Context&, const connect::Request<v1::CancelWatchTabLinksRequest>& request) {
  // The streams return from their own loops, so this answer may arrive before they have ended.
  parts_.windows->Cancel(request.msg().window_id());
  return connect::Response<v1::CancelWatchTabLinksResponse>();
}

base::Result<connect::Response<v1::WriteTabLinksResponse>> Handler::WriteTabLinks(
    const base::Context&, const connect::Request<v1::WriteTabLinksRequest>& request) {
  const v1::WriteTabLinksRequest& in = request.msg();
  // Link and unlink name tabs alone and need no window id; only a report of tabs does. A request
  // with no change set succeeds and does nothing.
  switch (in.change_case()) {
    case v1::WriteTabLinksRequest::kLink:
      parts_.links->Link(in.link().source_tab_id(), in.link().target_tab_id());
      break;
    case v1::WriteTabLinksRequest::kUnlinkTabId:
      parts_.links->Unlink(in.unlink_tab_id());
      break;
    case v1::WriteTabLinksRequest::kTabs: {
      if (in.window_id().empty()) return base::Fail(WindowIDRequired());
      const v1::TabWindow& w = in.tabs().window();
      domain::tablink::Window window{in.window_id(), w.is_main(), w.active_title(), w.active_kind(), w.tab_count()};
      std::vector<domain::tablink::Tab> tabs;
      // The window id of each tab stays empty, since the window is handed over beside the list.
      for (const v1::LinkableTab& t : in.tabs().tabs()) tabs.push_back({t.id(), t.kind(), t.title(), ""});
      parts_.windows->WriteTabs(window, tabs);
      break;
    }
    case v1::WriteTabLinksRequest::CHANGE_NOT_SET:
      break;
  }
  return connect::Response<v1::WriteTabLinksResponse>();
}

// The result of the sync is dropped on purpose: a source tab that is in no group is an ordinary
// case and answers with success.
base::Result<connect::Response<v1::SyncTabPathResponse>> Handler::SyncTabPath(
    const base::Context&, const connect::Request<v1::SyncTabPathRequest>& request) {
  const v1::SyncTabPathRequest& in = request.msg();
  (void)parts_.links->SyncPath(in.source_tab_id(), in.path(), in.title());
  return connect::Response<v1::SyncTabPathResponse>();
}

base::Result<connect::Response<v1::ReadDetachedTabResponse>> Handler::ReadDetachedTab(
    const base::Context&, const connect::Request<v1::ReadDetachedTabRequest>& request) {
  connect::Response<v1::ReadDetachedTabResponse> response;
  auto got = parts_.transfers->ReadDetached(request.msg().window_id(), request.msg().tab_id());
  // Finding nothing is no error; the page sees a response without a tab.
  if (got) {
    Describe(got->Tab, *response.mutable_msg()->mutable_tab());
    response.mutable_msg()->set_move_id(got->MoveID);
  }
  return response;
}

base::Result<connect::Response<v1::MoveTabResponse>> Handler::MoveTab(
    const base::Context& ctx, const connect::Request<v1::MoveTabRequest>& request) {
  const v1::MoveTabRequest& in = request.msg();
  if (in.window_id().empty() || in.target_window_id().empty()) return base::Fail(WindowIDRequired());
  const SavedTab tab = SavedOf(in.tab());
  port::window::MoveOutcome outcome = parts_.transfers->Move(in.window_id(), in.target_window_id(), tab);
  base::Result<MoveError> got = outcome->Pop(ctx);
  if (!got) {
    // Names the move by tab id and outcome together, where CancelDetach takes the tab id alone.
    parts_.transfers->CancelMove(tab.ID, outcome);
    return base::Fail(Canceled(ctx));
  }
  connect::Response<v1::MoveTabResponse> response;
  response.mutable_msg()->set_error(CodeOf(*got));
  return response;
}

base::Result<connect::Response<v1::AcceptTabMoveResponse>> Handler::AcceptTabMove(
    const base::Context&, const connect::Request<v1::AcceptTabMoveRequest>& request) {
  const v1::AcceptTabMoveRequest& in = request.msg();
  connect::Response<v1::AcceptTabMoveResponse> response;
  // Does not wait. A late or unknown move is reported in the response's error field, and the call
  // itself succeeds.
  response.mutable_msg()->set_error(CodeOf(parts_.transfers->Accept(in.window_id(), in.tab_id(), in.move_id())));
  return response;
}

base::Result<connect::Response<v1::HighlightWindowResponse>> Handler::HighlightWindow(
    const base::Context&, const connect::Request<v1::HighlightWindowRequest>& request) {
  // The page of that window hears of it as an event on its WatchTabLinks stream.
  parts_.windows->Highlight(request.msg().window_id(), request.msg().is_on());
  return connect::Response<v1::HighlightWindowResponse>();
}

}  // namespace quorl::core::kernel::adapter::window::workspacesvc
