// The page's services as the program builds them: the note, note query,
// vault file and model-call use cases adapted to the calls the services make,
// and the window's write admission in the forms those use cases take it.
// What is shared here the services keep, for as long as the server keeps
// their routes, or the use cases built over it take by shared_ptr.
#pragma once

#include <memory>

#include "core/kernel/adapter/window/filesvc/filesvc.h"
#include "core/kernel/adapter/window/gate/gate.h"
#include "core/kernel/adapter/window/notesvc/notesvc.h"
#include "core/kernel/adapter/window/vaultssvc/vaultssvc.h"
#include "core/kernel/port/notequery/links.h"
#include "core/kernel/port/notequery/note_lookups.h"
#include "core/kernel/port/textversion/textversion.h"
#include "core/kernel/port/vault/index_follow.h"
#include "core/kernel/port/vault/note_mover.h"
#include "core/kernel/port/vault/repair_journal.h"
#include "core/kernel/port/vault/source_moves.h"
#include "core/kernel/port/vaultport/vaultport.h"
#include "core/kernel/usecase/note/connections.h"
#include "core/kernel/usecase/note/create.h"
#include "core/kernel/usecase/note/move.h"
#include "core/kernel/usecase/note/remove.h"
#include "core/kernel/usecase/note/write.h"
#include "core/kernel/usecase/vaultfiles/vaultfiles.h"
#include "core/kernel/usecase/vaultmanage/manage.h"
#include "core/kernel/usecase/vaultmove/move.h"

namespace quorl::core::kernel::container::pageservices {

struct NoteUseCases {
  std::shared_ptr<const usecase::note::Read> read;
  std::shared_ptr<const usecase::note::Write> save;
  std::shared_ptr<const usecase::note::Create> create;
  std::shared_ptr<const usecase::note::Rename> rename;
  // May be absent: the window then writes no properties.
  std::shared_ptr<const usecase::note::WriteFrontmatter> frontmatter;
  port::vaultport::WriteAdmission* admission = nullptr;  // the gate of the frontmatter writes; lent
};
// The prose calls of the note service over their use cases, which the calls
// borrow: the pointer shares them.
std::shared_ptr<quorl::v1::quorlv1connect::NoteServiceHandler> NewProse(
    std::shared_ptr<adapter::window::page::PageSession> vault, NoteUseCases uses,
    adapter::window::notesvc::Writes writes);
// The prose calls' use cases over the window's note ports: reads, saves and
// frontmatter writes, and renames through the window's mover (lent: it
// outlives the use cases), the writes under its admission. Every composition
// of the note service builds them here.
NoteUseCases NewNoteUseCases(const usecase::note::Ports& ports, const usecase::note::MovePorts& move_ports,
                             const usecase::note::Move& mover,
                             std::shared_ptr<const usecase::note::Create> create,
                             port::vaultport::WriteAdmission* admission);

struct FileUseCases {
  std::unique_ptr<const usecase::vaultfiles::ListFolder> list_folder;       // may be absent
  std::unique_ptr<const usecase::vaultfiles::ListFileKinds> list_kinds;     // may be absent
  std::unique_ptr<const usecase::vaultfiles::CreateFolder> create_folder;   // may be absent
  std::unique_ptr<const usecase::note::EmptyTrash> empty_trash;             // may be absent
  std::unique_ptr<const usecase::vaultmove::MoveFile> move;                 // required
  std::unique_ptr<const usecase::note::RemoveFile> remove;                  // required
};
// The file service over its use cases, which it owns and its handler
// borrows; the returned pointer shares the two. tree hears of removals; may
// be null, else outlives the service.
std::shared_ptr<quorl::v1::quorlv1connect::FileServiceHandler> NewFileService(
    std::shared_ptr<adapter::window::page::PageSession> vault, FileUseCases uses,
    const port::window::PageNotices* tree);

// What the file service's use cases reach of the window: the vault's
// readers and writers by the part each use case takes, the index's note
// types, links and sources, the window's note mover, admission and follow.
struct FilePorts {
  std::shared_ptr<const port::vaultport::VaultReaders> readers;
  std::shared_ptr<const port::vaultport::FolderWriters> folders;
  std::shared_ptr<port::vaultport::FileMovers> movers;
  std::shared_ptr<port::vaultport::TrashEmptiers> trash;
  std::shared_ptr<port::notequery::NoteTypes> types;
  std::shared_ptr<port::notequery::LinkQueries> links;
  std::shared_ptr<port::vault::SourcesUnder> under;
  std::shared_ptr<port::vault::SourceMover> source_mover;
  std::shared_ptr<port::vault::VersionMover> version_mover;
  std::shared_ptr<port::vault::NoteMover> notes;
  // Where moves record their link repairs until done; null: nowhere.
  std::shared_ptr<const port::vault::RepairJournal> journal;
  // The tab kind of each listed note and the chooser of a file's kinds;
  // either may be null (no plugin tab kinds).
  std::shared_ptr<const usecase::vaultfiles::ListTabKinds> tab_kinds;
  std::shared_ptr<usecase::vaultfiles::TabKindChooser> chooser;
  // The plugins' text versions a removal drops; may be null.
  std::shared_ptr<port::textversion::TrashedVersions> versions;
  shared::note::edit::IndexUpdater index;  // empty: nothing to update
  port::vaultport::WriteAdmission* admission = nullptr;  // lent; null admits every write
  std::shared_ptr<port::vault::IndexFollow> follow;
};
// The file service's use cases over ports; every composition of the file
// service builds them here. The listings, the folder creation and the move
// borrow their parts, and the removal its follow: those outlive the
// service's calls, which the window's page server has all answered before
// the window's stages go.
FileUseCases NewFileUseCases(const FilePorts& ports);

// --- Vaults ------------------------------------------------------------------

// The refusals of the vault use cases with the codes the page words them by,
// in the order they are tried.
std::vector<adapter::window::vaultssvc::CodedError> VaultsErrorCodes();

}  // namespace quorl::core::kernel::container::pageservices
