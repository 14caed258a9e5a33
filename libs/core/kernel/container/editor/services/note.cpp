// The note service: prose, outline, links and connections. Every written
// file wakes the window's indexing worker.
#include "core/kernel/adapter/index/note/queries.h"
#include "core/kernel/adapter/window/notesvc/notesvc.h"
#include "core/kernel/adapter/window/outlinesvc/outlinesvc.h"
#include "core/kernel/container/editor/services/services.h"
#include "core/kernel/usecase/note/connections.h"
#include "core/kernel/usecase/note/write.h"
#include "core/kernel/usecase/notequery/links.h"
#include "core/kernel/usecase/notequery/queries.h"
#include "core/kernel/usecase/notequery/related.h"

namespace quorl::core::kernel::container::editor {

void MountNote(Services& services, const WindowParts& parts) {
  namespace notesvc = adapter::window::notesvc;
  namespace outlinesvc = adapter::window::outlinesvc;
  namespace nq = usecase::notequery;
  const adapter::window::notices::Notices& notes_out = *parts.notices;
  const NoteUses& u = parts.notes;
  const auto& queries = parts.ix.queries;
  notesvc::ProseParts prose;
  prose.vault = parts.page_session;
  prose.calls = pageservices::NewProseCalls(
      pageservices::NewNoteUseCases(u.ports, u.move_ports, u.mover, u.create, u.admission));
  prose.writes.IsIndexOutdated = [writes = parts.core.writes](const base::Error& err) {
    return writes->IsIndexOutdated(err);
  };
  prose.writes.Wake = [worker = parts.worker](const shared::note::domain::VaultID& id) {
    worker->WakeWrittenVault(id);
  };
  outlinesvc::OutlineParts outline;
  outline.vault = parts.page_session;
  outline.calls = pageservices::NewOutlineCalls(pageservices::OutlineUseCases{
      .opening = std::make_shared<nq::GetOpeningNote>(queries),
      .related = std::make_shared<nq::GetRelatedNotesView>(
          std::make_shared<nq::ListRelatedNotes>(
              std::make_shared<adapter::index::note::QueryReads>(parts.index.NoteQueryReads()), queries),
          queries, std::make_shared<ListedTabKinds>(u.tab_kinds)),
      .headings = std::make_shared<nq::ListHeadings>(queries),
  });
  outlinesvc::LinksParts links;
  links.vault = parts.page_session;
  links.calls = pageservices::NewLinksCalls(pageservices::LinksUseCases{
      .resolve = std::make_shared<nq::ResolveLinks>(queries),
      .create = std::make_shared<usecase::note::CreateInRelation>(u.create, queries),
      .backlinks = std::make_shared<nq::GetBacklinks>(queries),
  });
  links.is_index_outdated = prose.writes.IsIndexOutdated;
  usecase::note::ConnectionPorts connection_ports{
      .ports = u.ports,
      .links = queries,
      .names = queries,
      .admission = u.admission,
      .follow = prose.writes.IsIndexOutdated,
  };
  auto connection_editor = std::make_shared<const usecase::note::ConnectionEditor>(std::move(connection_ports));
  outlinesvc::ConnectionsParts connections;
  connections.vault = parts.page_session;
  connections.calls = pageservices::NewConnectionCalls(pageservices::ConnectionUseCases{
      .get = std::make_shared<nq::GetConnection>(queries),
      .save = std::make_shared<usecase::note::SaveConnection>(connection_editor),
      .remove_side = std::make_shared<usecase::note::RemoveSide>(connection_editor),
      .remove = std::make_shared<usecase::note::RemoveConnection>(connection_editor),
      .join = std::make_shared<usecase::note::Join>(connection_editor),
  });

  notesvc::HandlerParts note_parts;
  note_parts.outline = std::make_shared<outlinesvc::Outline>(std::move(outline));
  note_parts.links = std::make_shared<outlinesvc::Links>(std::move(links));
  note_parts.connections = std::make_shared<outlinesvc::Connections>(std::move(connections));
  note_parts.prose = std::make_shared<notesvc::Prose>(std::move(prose));
  note_parts.edits = [&notes_out] { return notes_out.SubscribeEdits(); };
  services.note = std::make_shared<notesvc::Handler>(std::move(note_parts));
}

}  // namespace quorl::core::kernel::container::editor
