// The file service: folders, kinds, moves, removals and the trash.
#include "core/kernel/adapter/window/filesvc/filesvc.h"
#include "core/kernel/container/editor/services/services.h"
#include "core/kernel/usecase/note/remove.h"
#include "core/kernel/usecase/vaultmove/move.h"

namespace quorl::core::kernel::container::editor {

void MountFile(Services& services, const WindowParts& parts) {
  namespace vf = usecase::vaultfiles;
  const VaultWiring& w = parts.wiring;
  const adapter::window::notices::Notices& notes_out = *parts.notices;
  const NoteUses& u = parts.notes;
  const auto& queries = parts.ix.queries;
  const auto& sources = parts.ix.sources;
  pageservices::FileUseCases file_uses;
  file_uses.list_folder = std::make_shared<vf::ListFolder>(std::make_shared<vf::GetFolderEntries>(w.Readers, queries),
                                                           u.tab_kinds);
  file_uses.list_kinds = std::make_shared<vf::ListFileKinds>(std::make_shared<vf::GetFileKinds>(w.Readers, queries),
                                                             parts.tab_kinds.chooser);
  file_uses.create_folder = std::make_shared<vf::CreateFolder>(
      w.Writers, [writes = parts.core.writes] { return writes->AdmitWrite(); });
  auto file_move = std::make_shared<usecase::vaultmove::Move>(w.Writers, queries, sources, sources, u.mover);
  file_uses.move = std::make_shared<usecase::vaultmove::MoveFile>(file_move, u.admission, u.follow);
  usecase::note::RemovePorts remove_ports;
  remove_ports.writers = w.Writers;
  remove_ports.links = queries;
  remove_ports.queries = sources;
  remove_ports.filer = sources;
  remove_ports.versions = parts.texts.versions;
  remove_ports.index = u.updater;
  remove_ports.admission = u.admission;
  file_uses.remove = std::make_shared<usecase::note::RemoveFile>(
      std::make_shared<usecase::note::Remove>(remove_ports), u.follow);
  file_uses.empty_trash = std::make_shared<usecase::note::EmptyTrash>(w.Writers, parts.texts.versions, u.admission);
  adapter::window::filesvc::FileParts file_parts;
  file_parts.vault = parts.page_session;
  file_parts.calls = pageservices::NewFileCalls(std::move(file_uses));
  file_parts.tree = [&notes_out](std::vector<std::string> paths) { notes_out.PublishChange(std::move(paths)); };
  services.file = std::make_shared<adapter::window::filesvc::Handler>(std::move(file_parts));
}

}  // namespace quorl::core::kernel::container::editor
