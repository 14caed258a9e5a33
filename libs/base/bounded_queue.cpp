#include "base/bounded_queue.h"

namespace quorl::base {

const Error& ErrQueueClosed() {
  // Never destroyed: threads may outlive statics.
  static const Error& err = *new Error(NewError(ErrorCode::kUnavailable, "the queue is closed"));
  return err;
}

const Error& ErrQueueFull() {
  // Never destroyed: threads may outlive statics.
  static const Error& err = *new Error(NewError(ErrorCode::kResourceExhausted, "the queue is full"));
  return err;
}

}  // namespace quorl::base
