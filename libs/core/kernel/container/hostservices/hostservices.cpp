#include "core/kernel/container/hostservices/hostservices.h"

#include "core/kernel/domain/window/errors.h"
#include "core/kernel/usecase/note/remove.h"
#include "core/kernel/usecase/note/write.h"
#include "core/kernel/usecase/notequery/filechanges.h"
#include "core/kernel/usecase/notequery/frontmatter.h"
#include "core/kernel/usecase/vaultmanage/manage.h"
#include "core/kernel/usecase/vaultregistry/registry.h"
#include "shared/note/domain/vaults.h"

namespace quorl::core::kernel::container::hostservices {
namespace {

// The vault list's refusals as the host answers them; a folder a plugin may
// not add reads as unreadable.
std::vector<adapter::window::vaultssvc::CodedError> VaultRefusals() {
  using Code = adapter::window::vaultssvc::ErrorCode;
  return {
      {usecase::vaultmanage::ErrUnreadable(), Code::kUnreadable},
      {usecase::vaultmanage::ErrPluginFolder(), Code::kUnreadable},
      {usecase::vaultmanage::ErrCopy(), Code::kCopy},
      {shared::note::domain::ErrVaultOverlap(), Code::kOverlaps},
      {usecase::vaultmanage::ErrNameTaken(), Code::kNameTaken},
      {usecase::vaultmanage::ErrLastVault(), Code::kLastVault},
      {usecase::vaultmanage::ErrShown(), Code::kCurrent},
      {usecase::vaultregistry::ErrNotListed(), Code::kNotFound},
      {usecase::vaultregistry::ErrNoVaultNamed(), Code::kNotFound},
      {domain::window::ErrUnsavedPrompt(), Code::kUnsaved},
  };
}

}  // namespace

he::vault::UseCaseErrors UseCaseErrors() {
  return he::vault::UseCaseErrors{usecase::vaultfiles::ErrNotText(),
                                  usecase::textversion::ErrNoTextPlugin(),
                                  usecase::textversion::ErrInvalidVersion(),
                                  usecase::note::ErrNotAttempted(),
                                  usecase::note::ErrFolderNotNote(),
                                  usecase::notequery::ErrInvalidFrontmatterQuery(),
                                  usecase::notequery::ErrInvalidFileChangeQuery(),
                                  VaultRefusals()};
}

std::unique_ptr<UseCaseTexts> NewTexts(const TextParts& parts) {
  usecase::textversion::TextsPorts tp;
  tp.stores = parts.stores;
  tp.files = parts.files;
  tp.readers = parts.readers;
  tp.clock = parts.clock;
  usecase::textversion::VersionsPorts vp;
  vp.stores = parts.stores;
  vp.files = parts.files;
  vp.plugins = parts.plugins;
  vp.clock = parts.clock;
  return std::make_unique<UseCaseTexts>(std::make_shared<usecase::textversion::Versions>(vp),
                                        std::make_shared<usecase::textversion::Texts>(tp));
}

AccessPorts NewAccessPorts(const VaultParts& parts) {
  AccessPorts out;
  he::vault::AccessPorts& ports = out.ports;
  ports.Files = std::make_shared<UseCaseFiles>(usecase::vaultfiles::HashFile(parts.readers, parts.writers),
                                               usecase::vaultfiles::ReadFile(parts.readers, parts.writers),
                                               usecase::vaultfiles::Read(parts.readers));
  ports.Writer = std::make_shared<UseCaseWriter>(usecase::vaultfiles::WriteFile(parts.writers, parts.updater),
                                                 usecase::vaultfiles::CreateFile(parts.writers, parts.updater),
                                                 usecase::vaultfiles::ScanFiles(parts.updater));
  ports.Stores = std::make_shared<FolderStores>();
  ports.Locks = std::make_shared<UseCaseLocks>(std::make_unique<usecase::vaulthold::Locks>(parts.writers, parts.clock));
  auto caches = internal::adapter::appstate::PluginCaches::Open();
  if (caches) {
    ports.Cache = std::make_shared<FolderCaches>(std::move(*caches));
  } else {
    out.cacheError = caches.error();
  }
  return out;
}

}  // namespace quorl::core::kernel::container::hostservices
