// The file service: folders, kinds, moves, removals and the trash.
#include "core/kernel/adapter/window/filesvc/filesvc.h"
#include "core/kernel/container/editor/services/services.h"

namespace quorl::core::kernel::container::editor {

// Gathers the vault's readers and writers, the index and the note uses into one set of ports,
// builds the file use cases from it and mounts their service over the page session. No condition
// guards this, so each call sets the service.
void MountFile(Services& services, const WindowParts& parts) {
  const VaultWiring& w = parts.wiring;
  // The parts must carry notices, since the pointer is dereferenced here.
  const adapter::window::notices::Notices& notes_out = *parts.notices;
  const NoteUses& u = parts.notes;
  const auto& queries = parts.ix.queries;
  const auto& sources = parts.ix.sources;
  // One writers object fills four ports and one sources object three, so swapping either changes
  // several operations together.
  const pageservices::FilePorts ports{
      .readers = w.readers,
      .folders = w.writers,
      .movers = w.writers,
      .trash = w.writers,
      .types = queries,
      .links = queries,
      .under = sources,
      .source_mover = sources,
      .version_mover = sources,
      .notes = u.mover,
      .journal = w.writers,
      .tab_kinds = u.tab_kinds,
      .chooser = parts.tab_kinds.chooser,
      .versions = parts.texts.versions,
      .index = u.updater,
      .admission = u.admission,
      .follow = u.follow,
  };
  services.file = pageservices::NewFileService(parts.page_session, pageservices::NewFileUseCases(ports), &notes_out);
}

}  // namespace quorl::core::kernel::container::editor
