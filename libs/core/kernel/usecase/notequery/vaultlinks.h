// Link use cases for a window that shows no vault: the request names the
// vault, and whether the index holds a vault is asked outright.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "core/kernel/port/indexing/ondemand.h"
#include "core/kernel/port/notequery/note_lookups.h"
#include "core/kernel/port/notequery/window_queries.h"
#include "core/kernel/port/vault/registry.h"
#include "core/kernel/usecase/notequery/queries.h"
#include "shared/note/domain/note.h"

namespace quorl::core::kernel::usecase::notequery {

// Whether the index holds a vault; an error counts as not.
class IsVaultIndexed final : public port::indexing::VaultIndexed {
 public:
  explicit IsVaultIndexed(std::shared_ptr<port::notequery::IndexedVaults> queries) : queries_(std::move(queries)) {}
  bool Execute(const base::Context& ctx, const shared::note::domain::Vault& vault) const override;

 private:
  std::shared_ptr<port::notequery::IndexedVaults> queries_;
};

// Resolves links in the registered vault of the given id: the first listed
// of that id. An id of no registered vault fails with ErrNoVault and the
// quoted id.
class ResolveVaultLinks final : public port::notequery::LinkResolver {
 public:
  // vaults is shared, as the lookups' queries are, with the vault list's
  // other readers.
  ResolveVaultLinks(std::shared_ptr<const port::vault::VaultList> vaults, ResolveLinks resolve)
      : vaults_(std::move(vaults)), resolve_(std::move(resolve)) {}

  base::Result<std::unordered_map<std::string, shared::note::domain::ResolvedLink>> Execute(
      const base::Context& ctx, const shared::note::domain::VaultID& vault, const std::string& from,
      const std::vector<std::string>& targets) const override;

 private:
  std::shared_ptr<const port::vault::VaultList> vaults_;
  ResolveLinks resolve_;
};

}  // namespace quorl::core::kernel::usecase::notequery
