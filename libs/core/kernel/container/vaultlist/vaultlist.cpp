/*
 * Runs the vault-adding use case once over a single registry file, then marks the resulting vault
 * as the one opened last, with objects that live only for the call.
 */
#include "core/kernel/container/vaultlist/vaultlist.h"

#include <memory>

#include "base/clock.h"
#include "core/kernel/internal/adapter/appstate/appstate.h"
#include "core/kernel/internal/adapter/filesystem/vaultreader/vaultreader.h"
#include "core/kernel/usecase/vaultmanage/manage.h"

namespace quorl::core::kernel::container::vaultlist {

base::Result<shared::note::domain::Vault> AddAndRecord(const std::string& registry_path, const std::string& folder,
                                                       const std::string& name) {
  internal::adapter::appstate::VaultRegistry registry(registry_path);
  const internal::adapter::filesystem::vaultreader::Identity identity;
  base::RealClock clock;
  // One registry fills three of the use case's roles, so all three work on registry_path.
  usecase::vaultmanage::Add add(identity, registry, registry, registry, clock);
  auto added = add.Execute(folder, name);
  if (!added) return base::Fail(added.error());
  // Needs the ID that the add returned. A failure here is reported although the add has already
  // been carried out.
  if (auto recorded = registry.RecordOpened(added->ID); !recorded) return base::Fail(recorded.error());
  return *added;
}

}  // namespace quorl::core::kernel::container::vaultlist
