// The window shell and the fatal report of the desktop program, as the start
// sequence calls them: the main window shows the editor's installation
// through the GTK shell, and a failed start shows its report in a window of
// its own.
#pragma once

#include <memory>

#include "core/kernel/port/window/frame.h"
#include "desktop/app/ports.h"
#include "desktop/internal/shell/shell.h"
#include "platform/webshell/webshell.h"

namespace quorl::desktop::app::window {

// frame: the main window's frame, which the editor was opened with; lent
// for the shell's life. website: where the pages keep their data.
std::unique_ptr<Shell> NewShell(internal::shell::WindowFrame& frame, platform::webshell::WebsiteData website);
std::unique_ptr<FatalReport> NewFatalReport();

}  // namespace quorl::desktop::app::window
