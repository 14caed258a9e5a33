// The vaults service of the welcome page: the list with missing folders
// flagged, adding through the shell's folder dialog once it exists,
// renaming, opening, and removing or erasing to the trash.
#include "core/kernel/adapter/window/vaultssvc/vaultssvc.h"
#include "core/kernel/container/editor/services/services.h"
#include "core/kernel/usecase/vaultlist/vaultlist.h"
#include "core/kernel/usecase/vaultregistry/registry.h"

namespace quorl::core::kernel::container::editor {

namespace {

// Switches the window to a vault the welcome page opened. The installation
// outlives the services it mounts, so it is lent by reference.
class InstallationShower final : public port::vault::VaultShower {
 public:
  explicit InstallationShower(const adapter::window::installation::Installation& window) : window_(window) {}
  base::Result<void> ShowVault(const base::Context& ctx, const Vault& vault) override {
    return window_.Show(ctx, vault);
  }

 private:
  const adapter::window::installation::Installation& window_;
};

}  // namespace

void MountVaults(Services& services, const WindowParts& parts) {
  namespace vl = usecase::vaultlist;
  namespace vr = usecase::vaultregistry;
  const VaultManage& m = parts.manage;
  vr::FolderCheck missing(parts.wiring.Readers);
  vr::Find find(parts.registry);
  adapter::window::vaultssvc::HandlerParts vaults;
  vaults.window = parts.page_session;
  vaults.calls = pageservices::NewVaultsCalls(pageservices::VaultsUseCases{
      .list = std::make_shared<vl::ListVaults>(vr::List(parts.registry), missing),
      .add = std::make_shared<vl::AddVault>(m.add, missing),
      .rename = std::make_shared<vl::RenameVault>(find, m.rename, missing),
      .open = std::make_shared<vl::OpenVault>(find, std::make_shared<InstallationShower>(parts.installation)),
      .remove = m.remove,
  });
  vaults.codes = pageservices::VaultsErrorCodes();
  auto handler = std::make_shared<adapter::window::vaultssvc::Handler>(std::move(vaults));
  // Until the shell hands its dialog over, choosing a folder answers that
  // this build has none.
  parts.installation.OnFolderDialog([handler](std::shared_ptr<port::vault::FolderDialog> dialog) {
    handler->SetFolderChooser(pageservices::NewFolderChooser(std::make_shared<vl::ChooseFolder>(dialog)));
  });
  services.vaults = handler;
}

}  // namespace quorl::core::kernel::container::editor
