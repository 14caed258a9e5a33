#include "base/bounded_queue.h"

namespace quorl::base {

const Error& ErrQueueClosed() {
  static const Error& err = *new Error(NewError("the queue is closed"));  // never destroyed: threads may outlive statics
  return err;
}

const Error& ErrQueueFull() {
  static const Error& err = *new Error(NewError("the queue is full"));  // never destroyed: threads may outlive statics
  return err;
}

}  // namespace quorl::base
