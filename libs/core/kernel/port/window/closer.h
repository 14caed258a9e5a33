// One step of the window's close after its vault stopped (the media still
// playing, the search source's binding, the index): whoever owns what must
// be let go implements it.
#pragma once

#include "base/context.h"
#include "base/result.h"

namespace quorl::core::kernel::port::window {

class WindowCloser {
 public:
  virtual ~WindowCloser() = default;
  // ctx is short and ends with the whole close.
  virtual base::Result<void> Close(const base::Context& ctx) = 0;
};

}  // namespace quorl::core::kernel::port::window
