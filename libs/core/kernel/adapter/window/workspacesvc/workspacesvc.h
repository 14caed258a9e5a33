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
#include "core/kernel/port/window/notices.h"
#include "core/kernel/port/window/open_tabs.h"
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

// The window the page lives in.
class Window {
 public:
  virtual ~Window() = default;
  // A zero vault (empty Path) when the window shows none.
  virtual Vault GetCurrentVault() const = 0;
  virtual void ReportOpenTabs(const OpenTabs& tabs) = 0;
};

// The window's focus requests: places in files and tabs to bring forward.
using Focus = port::window::PageStreams;

// The desktop shell's windows for torn-off tabs.
class TabWindows {
 public:
  virtual ~TabWindows() = default;
  virtual bool CanOpenTabWindow() const = 0;
  virtual base::Result<void> OpenTabWindow(const base::Context& ctx, const DetachedTab& tab) = 0;
};

using port::window::OpenTabsReader;
using port::window::OpenTabsWriter;

// One open tab-link stream of a window; closed when destroyed, which may
// end the window's transfers and start its removal.
class LinkWatch {
 public:
  virtual ~LinkWatch() = default;
  virtual const domain::tablink::Snapshot& Initial() const = 0;
  virtual base::Subscription<domain::tablink::Event>& Events() = 0;
  // Ends when the window's streams are canceled.
  virtual const base::Context& Stop() const = 0;
};

// The one value a move or tear-off ends with.
using Outcome = std::shared_ptr<base::BoundedQueue<domain::tablink::MoveError>>;

struct Detached {
  std::string MoveID;
  domain::tablink::SavedTab Tab;
};

// The program's one tab-link state, shared by every window's service.
class TabLinks {
 public:
  virtual ~TabLinks() = default;
  virtual void Link(const std::string& source, const std::string& target) const = 0;
  virtual void Unlink(const std::string& tab_id) const = 0;
  virtual bool SyncPath(const std::string& source, const std::string& path, const std::string& title) const = 0;

  virtual std::unique_ptr<LinkWatch> Watch(const std::string& window_id) const = 0;
  virtual void Cancel(const std::string& window_id) const = 0;
  virtual void Highlight(const std::string& window_id, bool is_on) const = 0;
  virtual void WriteTabs(const domain::tablink::Window& window, const std::vector<domain::tablink::Tab>& tabs) const = 0;

  virtual Outcome Move(const std::string& window_id, const std::string& target,
                       const domain::tablink::SavedTab& tab) const = 0;
  virtual void CancelMove(const std::string& tab_id, const Outcome& outcome) const = 0;
  virtual domain::tablink::MoveError Accept(const std::string& window_id, const std::string& tab_id,
                                            const std::string& move_id) const = 0;
  virtual Outcome Detach(const domain::tablink::SavedTab& tab) const = 0;
  virtual std::optional<Detached> ReadDetached(const std::string& window_id, const std::string& tab_id) const = 0;
  virtual void CancelDetach(const std::string& tab_id) const = 0;
};

// Each collaborator is shared with the window session that also serves it.
struct Parts {
  std::shared_ptr<Window> window;            // required
  std::shared_ptr<const Focus> focus;        // required
  std::shared_ptr<TabWindows> tab_windows;   // required
  std::shared_ptr<const OpenTabsWriter> write;  // required
  std::shared_ptr<const OpenTabsReader> read;   // required
  std::shared_ptr<const TabLinks> links;     // required: the program's one state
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
