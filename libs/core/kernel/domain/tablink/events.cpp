/*
 * Derives an event's topic and audience from whichever part is set. Snapshots are the fallback in
 * both functions, so an event with no part set also counts as one.
 */
#include "core/kernel/domain/tablink/events.h"

namespace quorl::core::kernel::domain::tablink {

std::string TopicOf(const Event& event) {
  if (event.Sync) return "sync:" + event.Sync->GroupID;
  if (event.Move) return "move:" + event.Move->Tab.ID;
  if (event.Highlight) return "highlight:" + event.Highlight->WindowID;
  return "snapshot";
}

bool IsFor(const Event& event, const std::string& window_id) {
  if (event.Move) return event.Move->WindowID == window_id;
  if (event.Highlight) return event.Highlight->WindowID == window_id;
  return true;
}

}  // namespace quorl::core::kernel::domain::tablink
