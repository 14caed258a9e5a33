/*
 * Detects a built interface by reading its entry page from the embedded files.
 */
#include "core/kernel/adapter/window/pagefiles/pagefiles.h"

namespace quorl::core::kernel::adapter::window::pagefiles {

bool HasInterface() { return InterfaceFiles().ReadFile("pages/app/index.html").has_value(); }

}  // namespace quorl::core::kernel::adapter::window::pagefiles
