// The page's side of its workspace: the window's open tabs kept per vault
// between runs, the focus requests of plugins streamed to the page, and the
// tab links, moves and tear-offs of every window of the program, which all
// share one handler and one tab-link state.
#pragma once

#include <memory>
#include <optional>
#include <vector>
#include <string>

#include "base/bounded_queue.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/result.h"
#include "base/timers.h"
#include "base/topic.h"
#include "core/kernel/domain/window/tabs.h"
#include "core/kernel/domain/tablink/events.h"
#include "core/kernel/domain/tablink/tablink.h"
#include "core/kernel/adapter/window/page/page.h"
#include "core/kernel/port/window/frame.h"
#include "core/kernel/port/window/notices.h"
#include "core/kernel/port/window/open_tabs.h"
#include "core/kernel/port/window/tab_links.h"
#include "quorl/v1/quorlv1connect/workspace.connect.h"
#include "shared/note/domain/note.h"
#include "shared/note/domain/ranges.h"
#include "shared/protocol/connect/connect.h"

namespace quorl::core::kernel::adapter::window::workspacesvc {

namespace connect = shared::protocol::connect;
namespace v1 = ::quorl::v1;
using domain::window::DetachedTab;
using domain::window::OpenTabs;
using shared::note::domain::Place;
using shared::note::domain::Vault;

// The window's focus requests: places in files and tabs to bring forward.
using Focus = port::window::PageStreams;

using port::window::OpenTabsReader;
using port::window::OpenTabsWriter;

// Each collaborator is shared with the window session that also serves it.
struct Parts {
  // The window the page lives in: its shown vault (a zero one, with an
  // empty Path, when it shows none) and the page's reports of its tabs.
  std::shared_ptr<page::PageSession> session;                // required
  std::shared_ptr<port::window::OpenTabsReporting> reports;  // required
  std::shared_ptr<const Focus> focus;                        // required
  // The shell's window: its title shows the open tabs, and torn-off tabs
  // open in windows of their own. Absent: neither.
  std::shared_ptr<port::window::Frame> frame;
  std::shared_ptr<const OpenTabsWriter> write;  // required
  std::shared_ptr<const OpenTabsReader> read;   // required
  // The program's one tab-link state, each required.
  std::shared_ptr<const port::window::TabLinking> links;
  std::shared_ptr<const port::window::LinkedWindows> windows;
  std::shared_ptr<const port::window::TabTransfers> transfers;
  std::shared_ptr<base::Clock> clock;        // the streams' heartbeats; null: the machine's
};

// How often an idle stream sends an empty message.
inline constexpr std::chrono::seconds kHeartbeat{1};

class Handler final : public v1::quorlv1connect::WorkspaceServiceHandler {
 public:
  explicit Handler(Parts parts);

  base::Result<void> WatchFocus(const base::Context& ctx, const connect::Request<v1::WatchFocusRequest>& request,
                                connect::ServerStream<v1::WatchFocusResponse>& stream) override;
  base::Result<connect::Response<v1::WriteOpenTabsResponse>> WriteOpenTabs(
      const base::Context& ctx, const connect::Request<v1::WriteOpenTabsRequest>& request) override;
  base::Result<connect::Response<v1::ReadOpenTabsResponse>> ReadOpenTabs(
      const base::Context& ctx, const connect::Request<v1::ReadOpenTabsRequest>& request) override;
  base::Result<connect::Response<v1::DetachTabResponse>> DetachTab(
      const base::Context& ctx, const connect::Request<v1::DetachTabRequest>& request) override;
  base::Result<void> WatchTabLinks(const base::Context& ctx, const connect::Request<v1::WatchTabLinksRequest>& request,
                                   connect::ServerStream<v1::WatchTabLinksResponse>& stream) override;
  base::Result<connect::Response<v1::CancelWatchTabLinksResponse>> CancelWatchTabLinks(
      const base::Context& ctx, const connect::Request<v1::CancelWatchTabLinksRequest>& request) override;
  base::Result<connect::Response<v1::WriteTabLinksResponse>> WriteTabLinks(
      const base::Context& ctx, const connect::Request<v1::WriteTabLinksRequest>& request) override;
  base::Result<connect::Response<v1::SyncTabPathResponse>> SyncTabPath(
      const base::Context& ctx, const connect::Request<v1::SyncTabPathRequest>& request) override;
  base::Result<connect::Response<v1::ReadDetachedTabResponse>> ReadDetachedTab(
      const base::Context& ctx, const connect::Request<v1::ReadDetachedTabRequest>& request) override;
  base::Result<connect::Response<v1::MoveTabResponse>> MoveTab(
      const base::Context& ctx, const connect::Request<v1::MoveTabRequest>& request) override;
  base::Result<connect::Response<v1::AcceptTabMoveResponse>> AcceptTabMove(
      const base::Context& ctx, const connect::Request<v1::AcceptTabMoveRequest>& request) override;
  base::Result<connect::Response<v1::HighlightWindowResponse>> HighlightWindow(
      const base::Context& ctx, const connect::Request<v1::HighlightWindowRequest>& request) override;

 private:
  Parts parts_;
  std::unique_ptr<base::Timers> ticks_;  // the streams' heartbeats
};

// The wire form of a tab-link event for WatchTabLinks; a heartbeat when
// nothing is set.
v1::WatchTabLinksResponse DescribeEvent(const domain::tablink::Event& event);
// A focus place: only the ranges whose ends both fit in 32 bits.
v1::WatchFocusResponse DescribePlace(const Place& place);

}  // namespace quorl::core::kernel::adapter::window::workspacesvc
