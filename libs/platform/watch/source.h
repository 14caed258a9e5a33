// Where folder change events come from: the system's notifications, or a
// fake in tests.
#pragma once

#include <string>

#include "base/result.h"
#include "platform/watch/event_queue.h"

namespace quorl::platform::watch {

class Source {
 public:
  virtual ~Source() = default;
  // Starts delivering the events of the folder (with every folder below it
  // when recursive) into queue. The folder must exist; a failure starts
  // nothing.
  virtual base::Result<void> Watch(const std::string& folder, bool recursive, const EventQueue& queue) = 0;
  // Ends every delivery into queue; when it returns nothing more arrives.
  // Stopping a queue that is not watched does nothing.
  virtual void Stop(const EventQueue& queue) = 0;
};

}  // namespace quorl::platform::watch
