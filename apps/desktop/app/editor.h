// The program's own editor: the editor window of container/editor over the
// host's settings files, program log and plugin host, held by the host in
// its window-core slot so the host closes it before it stops the plugins.
#pragma once

#include <memory>

#include "core/kernel/port/window/frame.h"
#include "desktop/app/ports.h"

namespace quorl::desktop::app {

// Opens the editor on the configuration the start completed (index, vault
// list, rebuild and safe mode); its index events, changed files and shown
// vault go to the host's plugins, and its window is lent to them. frame: the
// main window's, which opens torn-off tabs (null: none open).
std::unique_ptr<EditorOpener> NewEditorOpener(std::shared_ptr<core::kernel::port::window::Frame> frame = nullptr);

}  // namespace quorl::desktop::app
