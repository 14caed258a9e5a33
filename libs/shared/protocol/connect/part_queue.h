// A response writer that sends a stream's parts without waiting for its
// client, beside its PartSender.
#pragma once

#include <span>
#include <string_view>

#include "base/context.h"
#include "base/result.h"

namespace quorl::shared::protocol::connect {

class PartQueue {
 public:
  virtual ~PartQueue() = default;
  // Sends the pieces as one part: at once when nothing is being written, else
  // queued (copied) behind the write under way and sent with every part
  // queued meanwhile in one write. Blocks while too much is queued, as a write
  // to a client that does not read does. Whatever the writer sends after it
  // goes out after the parts queued. Once ctx ends, what is queued and not
  // yet being written is dropped, and queueing fails.
  virtual base::Result<void> QueuePart(const base::Context& ctx, std::span<const std::string_view> pieces) = 0;
  // The call's sender is done: from now on its context ending (as its
  // deadline is released once it returns) drops nothing it queued. False
  // when some of that was dropped already.
  virtual bool KeepQueued() = 0;
};

}  // namespace quorl::shared::protocol::connect
