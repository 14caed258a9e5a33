#include "base/bounded_queue.h"

namespace quorl::base {

const Error& ErrQueueClosed() {
  static const Error err = NewError("the queue is closed");
  return err;
}

const Error& ErrQueueFull() {
  static const Error err = NewError("the queue is full");
  return err;
}

}  // namespace quorl::base
