// The built pages compiled into the program (pages/build.mjs writes them).
#pragma once

#include <string_view>

#include "platform/embed/embed.h"

namespace quorl::core::kernel::adapter::window::pagefiles {

// The main window's interface: "pages/app/index.html", "pages/app/built/…"
// and "pages/app/sdk/…".
const platform::embed::Files& InterfaceFiles();

// The flashcards window's page below "pages/flashcards".
inline constexpr std::string_view kEditionRoot = "pages/flashcards";
const platform::embed::Files& EditionFiles();

// Whether the interface was built before this binary was.
bool HasInterface();

}  // namespace quorl::core::kernel::adapter::window::pagefiles
