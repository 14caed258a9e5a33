// The one way a window's services are put together, for the editor's window
// and for the flashcards edition's: a list of mounts, each a small function
// that builds one service from the window's parts and sets its field of the
// window's service set. The list is the window's choice of services and its
// order the mount order; a service the list leaves out answers unimplemented
// (the catalog is then not routed at all), and the window service is the
// window record unless a mount sets one. The editor routes the set behind
// its gate, the edition through its shell.
#pragma once

#include <memory>
#include <span>
#include <utility>

#include "core/kernel/adapter/window/page/page.h"
#include "core/kernel/adapter/window/windowsvc/window.h"

namespace quorl::core::kernel::container::editor {

using Services = adapter::window::page::WindowServices;

// Sets one service of the set from the window's parts.
template <class Parts>
using ServiceMount = void (*)(Services& services, const Parts& parts);

// The window's services: every mount of list over parts, in order, and the
// window record as the window service unless a mount set one.
template <class Parts>
Services OpenWindow(const Parts& parts, std::span<const ServiceMount<Parts>> list,
                    std::shared_ptr<adapter::window::windowsvc::Window> record) {
  Services services;
  for (const ServiceMount<Parts> mount : list) mount(services, parts);
  if (!services.window) services.window = std::move(record);
  return services;
}

}  // namespace quorl::core::kernel::container::editor
