// The note service: prose, outline, links and connections. Every written
// file wakes the window's indexing worker.
#include "core/kernel/adapter/index/note/queries.h"
#include "core/kernel/adapter/window/notesvc/notesvc.h"
#include "core/kernel/adapter/window/outlinesvc/outlinesvc.h"
#include "core/kernel/container/editor/services/services.h"
#include "core/kernel/usecase/note/connections.h"
#include "core/kernel/usecase/note/create.h"
#include "core/kernel/usecase/note/linking.h"
#include "core/kernel/usecase/note/write.h"
#include "core/kernel/usecase/notequery/links.h"
#include "core/kernel/usecase/notequery/queries.h"
#include "core/kernel/usecase/notequery/related.h"

namespace quorl::core::kernel::container::editor {

namespace {

namespace notesvc = adapter::window::notesvc;
namespace outlinesvc = adapter::window::outlinesvc;
namespace nq = usecase::notequery;

// Each group of calls with the use cases it borrows. The note service shares
// each group, and a group's pointer shares its whole record, so the use cases
// live as long as the calls that borrow them.
struct OutlineGroup {
  // The handler is given the addresses of this record's own members, so the record must be built
  // in place and never copied or moved afterwards. Related notes read through a QueryReads made
  // here for this group, beside the window's shared queries.
  explicit OutlineGroup(const WindowParts& parts)
      : opening(parts.ix.queries),
        related(std::make_shared<nq::ListRelatedNotes>(
                    std::make_shared<adapter::index::note::QueryReads>(parts.index.NoteQueryReads()), parts.ix.queries),
                parts.ix.queries, std::make_shared<ListedTabKinds>(parts.notes.tab_kinds)),
        headings(parts.ix.queries),
        handler({.vault = parts.page_session, .opening = &opening, .related = &related, .headings = &headings}) {}

  nq::GetOpeningNote opening;
  nq::GetRelatedNotesView related;
  nq::ListHeadings headings;
  // Stays last: members are built in declared order and destroyed in reverse, so the use cases
  // exist before the handler and go after it.
  outlinesvc::Outline handler;
};

// Resolve, create, backlinks and linking belong to this record, but preview and follow are plain
// pointers to the window's own objects. Sharing the group does not keep those two alive; the
// window's note uses must outlive it.
struct LinksGroup {
  explicit LinksGroup(const WindowParts& parts)
      : resolve(parts.ix.queries),
        create(*parts.notes.create, parts.ix.queries.get()),
        backlinks(parts.ix.queries),
        linking({.links = parts.notes.move_ports.links, .readers = parts.notes.move_ports.readers}),
        handler({.vault = parts.page_session,
                 .resolve = &resolve,
                 .create = &create,
                 .backlinks = &backlinks,
                 .linking = &linking,
                 .preview = parts.notes.mover.get(),
                 .follow = parts.notes.follow.get()}) {}

  nq::ResolveLinks resolve;
  usecase::note::CreateInRelation create;
  nq::GetBacklinks backlinks;
  usecase::note::ListLinkingNotes linking;
  outlinesvc::Links handler;
};

// The ports are taken by value and moved into the one editor that save, remove_side, remove and
// join all work through; get reads the index queries instead.
struct ConnectionsGroup {
  ConnectionsGroup(const WindowParts& parts, usecase::note::ConnectionPorts ports)
      : editor(std::move(ports)),
        get(parts.ix.queries),
        save(editor),
        remove_side(editor),
        remove(editor),
        join(editor),
        handler({.vault = parts.page_session,
                 .get = &get,
                 .save = &save,
                 .remove_side = &remove_side,
                 .remove = &remove,
                 .join = &join}) {}

  // What the four connection use cases borrow; first, so it outlives them.
  const usecase::note::ConnectionEditor editor;
  nq::GetConnection get;
  usecase::note::SaveConnection save;
  usecase::note::RemoveSide remove_side;
  usecase::note::RemoveConnection remove;
  usecase::note::Join join;
  outlinesvc::Connections handler;
};

template <class Group>
std::shared_ptr<v1::quorlv1connect::NoteServiceHandler> Shared(std::shared_ptr<Group> group) {
  // The result points at the handler but counts as an owner of the group. When MountNote's
  // temporary pointer is gone, the copy in note_parts still holds the group, and dropping the last
  // copy destroys handler and use cases together.
  return std::shared_ptr<v1::quorlv1connect::NoteServiceHandler>(group, &group->handler);
}

}  // namespace

// Notices, mover and create are dereferenced here, so they must be set before the mount.
void MountNote(Services& services, const WindowParts& parts) {
  const adapter::window::notices::Notices& notes_out = *parts.notices;
  const NoteUses& u = parts.notes;
  // The callback holds its own copies of the worker pointer and the hook, not a reference to
  // parts, because it is called after this function has returned.
  notesvc::Writes writes{.follow = u.follow,
                         .Wake = [worker = parts.worker, told = parts.options.written_wake](
                                     const shared::note::domain::VaultID& id) {
                           worker->WakeWrittenVault(id);
                           // The hook is optional, and hears of the write only after the worker
                           // has been woken.
                           if (told) told(id);
                         }};
  // Links and names are two ports met by the same queries object. The pointers here are borrowed,
  // follow included, while writes above keeps a share of it.
  usecase::note::ConnectionPorts connection_ports{
      .ports = u.ports,
      .links = parts.ix.queries.get(),
      .names = parts.ix.queries.get(),
      .admission = u.admission,
      .follow = u.follow.get(),
  };

  notesvc::HandlerParts note_parts;
  note_parts.outline = Shared(std::make_shared<OutlineGroup>(parts));
  note_parts.links = Shared(std::make_shared<LinksGroup>(parts));
  note_parts.connections = Shared(std::make_shared<ConnectionsGroup>(parts, std::move(connection_ports)));
  note_parts.prose = pageservices::NewProse(
      parts.page_session, pageservices::NewNoteUseCases(u.ports, u.move_ports, *u.mover, u.create, u.admission),
      std::move(writes));
  // Lent by address, with no share taken: the notices must outlive the handler.
  note_parts.edits = &notes_out;
  services.note = std::make_shared<notesvc::Handler>(std::move(note_parts));
}

}  // namespace quorl::core::kernel::container::editor
