// The program's one tab-link state as every window's workspace service uses
// it: linking tabs and syncing their paths, each window's stream of link
// events and its report of its tabs, and the moves and tear-offs of tabs
// between windows. The tab-link use cases implement it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/bounded_queue.h"
#include "base/context.h"
#include "base/topic.h"
#include "core/kernel/domain/tablink/events.h"
#include "core/kernel/domain/tablink/tablink.h"

namespace quorl::core::kernel::port::window {

class TabLinking {
 public:
  virtual ~TabLinking() = default;
  // Joins the two tabs' groups; both must be known and differ.
  virtual void Link(const std::string& source, const std::string& target) const = 0;
  // Takes the tab out of its group; a group left with one tab dies.
  virtual void Unlink(const std::string& tab_id) const = 0;
  // Records the path in the tab's group and tells every window; false when
  // the tab is in no group.
  virtual bool SyncPath(const std::string& source, const std::string& path, const std::string& title) const = 0;
};

// One open tab-link stream of a window; closed when destroyed, which may
// end the window's transfers and start its removal.
class LinkWatch {
 public:
  virtual ~LinkWatch() = default;
  virtual const domain::tablink::Snapshot& Initial() const = 0;
  virtual base::Subscription<domain::tablink::Event>& Events() = 0;
  // Ends when the window's streams are canceled.
  virtual const base::Context& Stop() const = 0;
  // Ends the watch now; later calls do nothing.
  virtual void Close() = 0;
};

class LinkedWindows {
 public:
  virtual ~LinkedWindows() = default;
  // Connects a window: it is live while a watch of it is open.
  virtual std::unique_ptr<LinkWatch> Watch(const std::string& window_id) const = 0;
  // Fires the stop of every open watch of the window.
  virtual void Cancel(const std::string& window_id) const = 0;
  virtual void Highlight(const std::string& window_id, bool is_on) const = 0;
  // The window's report of itself and its linkable tabs (their WindowID is
  // ignored); dropped when the window is not live.
  virtual void WriteTabs(const domain::tablink::Window& window,
                         const std::vector<domain::tablink::Tab>& tabs) const = 0;
};

// The one value a move or tear-off ends with. Shared by the state, which
// fills it once, and the caller that waits on it (and may give up).
using MoveOutcome = std::shared_ptr<base::BoundedQueue<domain::tablink::MoveError>>;

// A tear-off as the window that takes it up reads it.
struct TearOff {
  std::string MoveID;
  domain::tablink::SavedTab Tab;
};

class TabTransfers {
 public:
  virtual ~TabTransfers() = default;
  // Offers the tab of window_id to target; the outcome comes once.
  virtual MoveOutcome Move(const std::string& window_id, const std::string& target,
                           const domain::tablink::SavedTab& tab) const = 0;
  // Gives up the tab's move whose outcome is this one; a newer move stays.
  virtual void CancelMove(const std::string& tab_id, const MoveOutcome& outcome) const = 0;
  virtual domain::tablink::MoveError Accept(const std::string& window_id, const std::string& tab_id,
                                            const std::string& move_id) const = 0;
  // Starts the tab's tear-off into a window that is yet to open.
  virtual MoveOutcome Detach(const domain::tablink::SavedTab& tab) const = 0;
  // The first window to read a tear-off takes it up; others find nothing.
  virtual std::optional<TearOff> ReadDetached(const std::string& window_id, const std::string& tab_id) const = 0;
  virtual void CancelDetach(const std::string& tab_id) const = 0;
};

}  // namespace quorl::core::kernel::port::window
