// The desktop window around the page, as the window's services reach it.
#pragma once

#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "core/kernel/domain/window/tabs.h"

namespace quorl::core::kernel::port::window {

class Frame {
 public:
  virtual ~Frame() = default;
  // Opens a window of its own for the torn-off tab, or fails with "the
  // application has no window to open".
  virtual base::Result<void> DetachTab(const base::Context& ctx, const domain::window::DetachedTab& tab) = 0;
  // Shows the open tabs in the window's title.
  virtual void ShowOpenTabs(const std::vector<domain::window::Tab>& tabs, const std::string& active_id,
                            const std::string& layout) = 0;
};

}  // namespace quorl::core::kernel::port::window
