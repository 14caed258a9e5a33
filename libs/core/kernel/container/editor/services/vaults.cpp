// The vaults service of the welcome page: the list with missing folders
// flagged, adding through the shell's folder dialog once it exists,
// renaming, opening, and removing or erasing to the trash.
#include "core/kernel/adapter/window/vaultssvc/vaultssvc.h"
#include "core/kernel/container/editor/services/services.h"
#include "core/kernel/usecase/vaultlist/vaultlist.h"
#include "core/kernel/usecase/vaultregistry/registry.h"

namespace quorl::core::kernel::container::editor {

namespace {

namespace vl = usecase::vaultlist;
namespace vr = usecase::vaultregistry;

// The vaults handler with the use cases it borrows; the route table shares
// the handler, and its pointer shares this whole record. Once the shell
// hands its dialog over, adding a vault chooses its folder with it.
struct VaultsService final : port::vault::FolderDialogUser {
  explicit VaultsService(const WindowParts& parts)
      : list(vr::List(parts.registry), vr::FolderCheck(parts.wiring.readers)),
        add(parts.manage.add, vr::FolderCheck(parts.wiring.readers)),
        rename(vr::Find(parts.registry), parts.manage.rename, vr::FolderCheck(parts.wiring.readers)),
        open(vr::Find(parts.registry), parts.installation),
        remove(parts.manage.remove),
        handler({.window = parts.page_session,
                 .list = &list,
                 .add = &add,
                 .rename = &rename,
                 .remove = remove.get(),
                 .open = &open,
                 .codes = pageservices::VaultsErrorCodes()}) {}

  void UseFolderDialog(std::shared_ptr<port::vault::FolderDialog> dialog) override {
    handler.SetFolderChooser(std::make_shared<vl::ChooseFolder>(dialog));
  }

  vl::ListVaults list;
  vl::AddVault add;
  vl::RenameVault rename;
  vl::OpenVault open;
  std::shared_ptr<const usecase::vaultmanage::Remove> remove;  // shared with the plugins' vault calls
  adapter::window::vaultssvc::Handler handler;
};

}  // namespace

void MountVaults(Services& services, const WindowParts& parts) {
  auto service = std::make_shared<VaultsService>(parts);
  auto handler = std::shared_ptr<adapter::window::vaultssvc::Handler>(service, &service->handler);
  // Until the shell hands its dialog over, choosing a folder answers that
  // this build has none.
  parts.installation.OnFolderDialog(service);
  services.vaults = handler;
}

}  // namespace quorl::core::kernel::container::editor
