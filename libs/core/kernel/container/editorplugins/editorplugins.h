#pragma once

// The editor window's share of the process-wide plugin host, as the desktop
// program gives it and the page tests' server does too, so that both run the
// window over the same wiring.

#include <functional>

#include "base/error.h"
#include "core/kernel/container/editor/editor.h"
#include "core/kernel/container/host/host.h"

namespace quorl::core::kernel::container::editorplugins {

// The editor's plugin hooks over the real host's roles; none over the
// absent host (safe mode, or a stand-in), whose plugins hear nothing and
// whose window lists no process or notice. The catalog is left to the caller.
[[nodiscard]] editor::PluginHooks HooksOf(host::Plugins& plugins);

// Lends the open window the plugins' processes, routes and folders for its
// pages and their downloads in its task list, and lends the host the
// window's tabs and vaults for its services. on_error hears the page
// services' failures. The host holds the window's share until it is given
// another (LendWindowing), which must happen before the window closes.
void Lend(host::Host& host, editor::Editor& opened, std::function<void(const base::Error&)> on_error);

}  // namespace quorl::core::kernel::container::editorplugins
