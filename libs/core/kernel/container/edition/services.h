// The flashcards edition's window services: the reduced set its page calls,
// opened through the same OpenWindow as the editor's window. The window
// service is the window record itself; the connection-call service is not
// in the set and answers unimplemented.
#pragma once

#include <memory>
#include <span>

#include "core/kernel/adapter/window/shell/shell.h"
#include "core/kernel/container/editor/window_open.h"
#include "core/kernel/port/notequery/window_queries.h"

namespace quorl::core::kernel::container::edition {

// What the edition's mounts read.
struct WindowParts {
  // The page's plugins: the ids of those with a front-end, and their
  // folders.
  std::shared_ptr<adapter::window::shell::FrontendPlugins> frontends;
  std::shared_ptr<const port::vault::VaultList> vaults;  // the registered vaults
  std::shared_ptr<const port::notequery::LinkResolver> resolve_links;  // in a named vault
  // The vault the page shows, which it names with OpenVault.
  std::shared_ptr<adapter::window::shell::ShownVault> shown;
};

// The plugin service: the front-end plugins' ids.
void MountFrontends(editor::Services& services, const WindowParts& parts);
// The vaults service: the vault list and the shown vault.
void MountVaultList(editor::Services& services, const WindowParts& parts);
// The note service: link resolution alone.
void MountNoteLinks(editor::Services& services, const WindowParts& parts);

// The edition window's services, in its mount order.
std::span<const editor::ServiceMount<WindowParts>> EditionServices();

}  // namespace quorl::core::kernel::container::edition
