/*
 * Fills an editor service record from the edition's window parts, one slot for each mount: plugin,
 * vaults, note. The vault list and the note links are given the same shown vault.
 */
#include "core/kernel/container/edition/services.h"

namespace quorl::core::kernel::container::edition {

namespace shell = adapter::window::shell;

void MountFrontends(editor::Services& services, const WindowParts& parts) { services.plugin = parts.frontends; }

void MountVaultList(editor::Services& services, const WindowParts& parts) {
  services.vaults = shell::NewVaultList(parts.vaults, parts.shown);
}

void MountNoteLinks(editor::Services& services, const WindowParts& parts) {
  services.note = shell::NewNoteLinks(parts.resolve_links, parts.shown);
}

std::span<const editor::ServiceMount<WindowParts>> EditionServices() {
  // Static storage keeps the array alive behind the returned span, which owns nothing.
  static constexpr editor::ServiceMount<WindowParts> kServices[] = {
      MountFrontends,
      MountVaultList,
      MountNoteLinks,
  };
  return kServices;
}

}  // namespace quorl::core::kernel::container::edition
