// The vault list plugins change, for tests: the window session's plugin
// vault use case over the test composition's real registry and index, with
// the folder check of the composition's home and program folders. Opening a
// vault shows it at once, or is refused while the test says the window
// prompts about unsaved changes.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "base/testing/fake_clock.h"
#include "core/kernel/adapter/index/vault/vault.h"
#include "core/kernel/container/testing/hostendpoint/composition.h"
#include "core/kernel/domain/window/errors.h"
#include "core/kernel/internal/adapter/filesystem/vaultreader/vaultreader.h"
#include "core/kernel/usecase/vaultmanage/manage.h"
#include "core/kernel/usecase/vaultregistry/registry.h"
#include "core/kernel/usecase/windowsession/plugin.h"

namespace quorl::core::kernel::container::testing::hostendpoint {

class PluginVaultList final : public he::vault::List {
  // A vault whose folder is no folder is missing.
  class MissingFolder final : public port::vault::MissingFolders {
   public:
    bool Execute(const Vault& vault) const override { return !std::filesystem::is_directory(vault.Path); }
  };

 public:
  explicit PluginVaultList(HostComposition& c) : c_(c) {
    namespace vm = usecase::vaultmanage;
    const std::shared_ptr<internal::adapter::appstate::VaultRegistry>& registry = c.registry;
    auto identity = std::make_shared<internal::adapter::filesystem::vaultreader::Identity>();
    auto repository = std::make_shared<adapter::index::vault::Repository>(c.real.index().db().Vaults());
    const auto root = std::filesystem::weakly_canonical(c.tree.Path());
    vm::PrivateFolders folders{.Home = (root / "home").string(),
                               .Program = {(root / "config/quorl").string(), (root / "data/quorl").string(),
                                           (root / "cache/quorl").string()}};
    usecase::vaultregistry::Find find(registry);
    usecase::windowsession::VaultUses uses{
        .add = std::make_shared<vm::Add>(identity, registry, registry, registry,
                                         std::make_shared<base::testing::FakeClock>()),
        .check = std::make_shared<vm::CheckPluginFolder>(identity, folders),
        .rename = std::make_shared<vm::Rename>(registry, registry, repository),
        .remove = std::make_shared<vm::Remove>(find, std::make_shared<vm::Unregister>(registry, registry, repository),
                                               nullptr),
        // A vault is found by any text that names it, as the vault list finds it.
        .find = std::make_shared<usecase::vaultregistry::Find>(find),
        .missing = std::make_shared<MissingFolder>(),
    };
    runtime_->SetVault(c.shown);
    vaults_ = std::make_unique<usecase::windowsession::PluginVaults>(runtime_, std::move(uses));
  }

  bool IsMissing(const Vault& vault) const override {
    return vaults_->IsMissing(vault);
  }
  base::Result<Vault> AddVault(const base::Context& ctx, const std::string& root,
                               const std::string& name) const override {
    return vaults_->AddVault(ctx, root, name);
  }
  base::Result<Vault> RenameVault(const base::Context& ctx, const std::string& id,
                                  const std::string& name) const override {
    return vaults_->RenameVault(ctx, id, name);
  }
  base::Result<void> RemoveVault(const base::Context& ctx, const std::string& id) const override {
    return vaults_->RemoveVault(ctx, id);
  }
  // The window's switch is not part of this composition: the vault is shown
  // at once, unless the window prompts.
  base::Result<void> OpenVault(const base::Context&, const std::string& id) const override {
    if (prompting) return base::Fail(domain::window::ErrUnsavedPrompt());
    auto found = c_.registry->FindVault(id);
    if (!found) return base::Fail(std::move(found).error());
    if (!*found) return base::Fail(usecase::vaultregistry::ErrNotListed());
    std::lock_guard lock(c_.mu);
    c_.showing = **found;
    runtime_->SetVault(**found);
    return base::Ok();
  }

  // The window shows no vault, as before the first one opens.
  void ShowNone() {
    std::lock_guard lock(c_.mu);
    c_.showing.reset();
    runtime_->SetVault(Vault{});
  }

  std::atomic<bool> prompting = false;

 private:
  HostComposition& c_;
  std::shared_ptr<usecase::windowsession::Runtime> runtime_ = std::make_shared<usecase::windowsession::Runtime>();
  std::unique_ptr<usecase::windowsession::PluginVaults> vaults_;
};

// Lends the list to the composition's endpoint for as long as it lives.
struct LentVaultList {
  HostComposition& c;
  PluginVaultList list{c};

  explicit LentVaultList(HostComposition& composition) : c(composition) {
    c.lender.Update([this](he::Lent& lent) { lent.VaultList = &list; });
  }
  ~LentVaultList() {
    c.lender.Update([](he::Lent& lent) { lent.VaultList = nullptr; });
  }
  LentVaultList(const LentVaultList&) = delete;
  LentVaultList& operator=(const LentVaultList&) = delete;
};

}  // namespace quorl::core::kernel::container::testing::hostendpoint
