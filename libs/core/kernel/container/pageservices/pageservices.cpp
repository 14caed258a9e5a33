/*
 * Builds the page's note and file services, the use cases they call, and the table that turns
 * vault refusals into page codes. NewNoteUseCases and NewFileUseCases make the bundles that
 * NewProse and NewFileService take. Each service lives in one heap struct beside the use cases its
 * handler borrows, and callers get a shared_ptr to the handler that keeps the whole struct alive.
 * Write admission is a lent raw pointer throughout, so its owner must outlast these objects.
 */
#include "core/kernel/container/pageservices/pageservices.h"

#include <optional>
#include <utility>

#include "core/kernel/domain/window/errors.h"
#include "core/kernel/port/vaultport/vaultport.h"
#include "core/kernel/usecase/vaultregistry/registry.h"
#include "shared/note/domain/vaults.h"

namespace quorl::core::kernel::container::pageservices {

namespace notesvc = adapter::window::notesvc;
namespace filesvc = adapter::window::filesvc;
namespace vaultfiles = usecase::vaultfiles;
using shared::note::domain::Vault;

namespace {

// The handler is given a pointer to properties, a member of this same struct, so a copied or moved
// ProseService would leave it pointing into the old one. NewProse therefore builds it in place and
// never relocates it.
struct ProseService {
  // The read, save, create and rename use cases are dereferenced unchecked and must be set. Only
  // frontmatter may be null: properties is then nullopt and the handler gets a null pointer for
  // it.
  ProseService(std::shared_ptr<adapter::window::page::PageSession> vault, NoteUseCases given, notesvc::Writes writes)
      : uses(std::move(given)),
        properties(uses.frontmatter
                       ? std::make_optional<usecase::note::WriteProperties>(*uses.frontmatter, uses.admission)
                       : std::nullopt),
        handler({.vault = std::move(vault),
                 .read = *uses.read,
                 .save = *uses.save,
                 .create = *uses.create,
                 .rename = *uses.rename,
                 .properties = properties ? &*properties : nullptr,
                 .writes = std::move(writes)}) {}

  // Members are initialized in this order and destroyed in reverse: properties reads uses, and
  // handler refers to both, so handler must stay last.
  NoteUseCases uses;
  std::optional<usecase::note::WriteProperties> properties;
  notesvc::Prose handler;
};

}  // namespace

std::shared_ptr<quorl::v1::quorlv1connect::NoteServiceHandler> NewProse(
    std::shared_ptr<adapter::window::page::PageSession> vault, NoteUseCases uses, notesvc::Writes writes) {
  auto service = std::make_shared<ProseService>(std::move(vault), std::move(uses), std::move(writes));
  // The result points at handler but shares ownership of service, so the use cases live until the
  // last holder of the handler lets go.
  return std::shared_ptr<quorl::v1::quorlv1connect::NoteServiceHandler>(service, &service->handler);
}

namespace {

// Pointers taken with get() may be null and reach the handler as such; move and remove are
// dereferenced and must be set. The handler comes after uses so that it is built later and
// destroyed first.
struct FileService {
  FileService(std::shared_ptr<adapter::window::page::PageSession> vault, FileUseCases given,
              const port::window::PageNotices* tree)
      : uses(std::move(given)),
        handler({.vault = std::move(vault),
                 .list_folder = uses.list_folder.get(),
                 .list_kinds = uses.list_kinds.get(),
                 .create_folder = uses.create_folder.get(),
                 .empty_trash = uses.empty_trash.get(),
                 .move = *uses.move,
                 .remove = *uses.remove,
                 .tree = tree}) {}

  FileUseCases uses;
  filesvc::Handler handler;
};

}  // namespace

std::shared_ptr<quorl::v1::quorlv1connect::FileServiceHandler> NewFileService(
    std::shared_ptr<adapter::window::page::PageSession> vault, FileUseCases uses,
    const port::window::PageNotices* tree) {
  auto service = std::make_shared<FileService>(std::move(vault), std::move(uses), tree);
  return std::shared_ptr<quorl::v1::quorlv1connect::FileServiceHandler>(service, &service->handler);
}

NoteUseCases NewNoteUseCases(const usecase::note::Ports& ports, const usecase::note::MovePorts& move_ports,
                             const usecase::note::Move& mover,
                             std::shared_ptr<const usecase::note::Create> create,
                             port::vaultport::WriteAdmission* admission) {
  // Save and rename are given the admission here, but WriteFrontmatter is not: the pointer travels
  // in the bundle, and ProseService hands it to WriteProperties together with the frontmatter use
  // case.
  return NoteUseCases{
      .read = std::make_shared<usecase::note::Read>(*ports.readers),
      .save = std::make_shared<usecase::note::Write>(ports, usecase::note::WriteOptions{.admission = admission}),
      .create = std::move(create),
      .rename = std::make_shared<usecase::note::Rename>(mover, move_ports, admission),
      .frontmatter = std::make_shared<usecase::note::WriteFrontmatter>(ports),
      .admission = admission,
  };
}

// The use cases receive references and raw pointers out of ports, not its shared_ptrs, so someone
// else must keep those parts alive. Every port dereferenced here with * must be non-null.
FileUseCases NewFileUseCases(const FilePorts& ports) {
  FileUseCases uses;
  uses.list_folder = std::make_unique<vaultfiles::ListFolder>(
      std::make_unique<vaultfiles::GetFolderEntries>(*ports.readers, ports.types.get()), ports.tab_kinds.get());
  uses.list_kinds = std::make_unique<vaultfiles::ListFileKinds>(
      std::make_unique<vaultfiles::GetFileKinds>(*ports.readers, ports.types.get()), ports.chooser.get());
  uses.create_folder = std::make_unique<vaultfiles::CreateFolder>(*ports.folders, ports.admission);
  auto move = std::make_unique<usecase::vaultmove::Move>(*ports.movers, *ports.links, *ports.under,
                                                         *ports.source_mover, *ports.notes, ports.journal.get());
  // MoveFile owns the inner move and adds the admission and the follow, which the inner one is not
  // given.
  uses.move = std::make_unique<usecase::vaultmove::MoveFile>(std::move(move), ports.admission, *ports.follow);
  usecase::note::RemovePorts remove;
  remove.writers = ports.movers.get();
  remove.links = ports.links.get();
  remove.queries = ports.under.get();
  remove.filer = ports.version_mover.get();
  remove.versions = ports.versions.get();
  remove.index = ports.index;
  remove.admission = ports.admission;
  uses.remove = std::make_unique<usecase::note::RemoveFile>(std::make_unique<usecase::note::Remove>(std::move(remove)),
                                                            ports.follow.get());
  uses.empty_trash = std::make_unique<usecase::note::EmptyTrash>(*ports.trash, ports.versions.get(), ports.admission);
  return uses;
}

namespace vaultssvc = adapter::window::vaultssvc;

std::vector<vaultssvc::CodedError> VaultsErrorCodes() {
  using Code = vaultssvc::ErrorCode;
  // The order matters, as entries are tried from the top. ErrNotListed and ErrNoVaultNamed both
  // give kNotFound, so the code alone does not tell them apart.
  return {
      {usecase::vaultmanage::ErrUnreadable(), Code::kUnreadable},
      {usecase::vaultmanage::ErrCopy(), Code::kCopy},
      {shared::note::domain::ErrVaultOverlap(), Code::kOverlaps},
      {usecase::vaultmanage::ErrNameTaken(), Code::kNameTaken},
      {usecase::vaultmanage::ErrLastVault(), Code::kLastVault},
      {usecase::vaultmanage::ErrShown(), Code::kCurrent},
      {usecase::vaultregistry::ErrNotListed(), Code::kNotFound},
      {usecase::vaultregistry::ErrNoVaultNamed(), Code::kNotFound},
      {port::vaultport::ErrNoTrash(), Code::kNoTrash},
      {domain::window::ErrPendingReview(), Code::kUnsaved},
  };
}

}  // namespace quorl::core::kernel::container::pageservices
