/*
 * Resolves a text to a listed vault and picks the vault to show at start, working only through the
 * ports it is given. Find and a start flag share FindIn, so both refuse a text with the same
 * errors, while FindByID reports a miss as a not-found condition.
 */
#include "core/kernel/usecase/vaultregistry/registry.h"

#include "base/error.h"
#include "base/format.h"

namespace quorl::core::kernel::usecase::vaultregistry {

// %q quotes and escapes the text, so Garden "old" appears as "Garden \"old\"".
std::string UnknownError::Message() const {
  return base::Sprintf("no vault on the list has the name, path or identity %q", Name);
}

namespace {

base::Result<Vault> FindIn(const port::vault::VaultLookup& lookup, std::string_view text) {
  if (text.empty()) return base::Fail(ErrNoVaultNamed());
  auto found = lookup.FindVault(text);
  // A lookup that failed stays distinct from one that found nothing, which is the next line.
  if (!found) return base::Fail(base::MakeError<LookupError>(std::string(text), found.error()));
  if (!*found) return base::Fail(base::MakeError<UnknownError>(std::string(text)));
  return **found;
}

}  // namespace

base::Result<Vault> Find::Execute(std::string_view text) const { return FindIn(*lookup_, text); }

base::Result<Vault> FindByID::Execute(std::string_view text) const {
  QUORL_ASSIGN_OR_RETURN(std::optional<Vault> found, lookup_->FindVault(text));
  if (!found) return base::Fail(base::Errorf("vault %q: %w", text, base::ErrNotExist()));
  return *found;
}

bool FolderCheck::Execute(const Vault& vault) const { return !readers_->Open(vault).has_value(); }

base::Result<Vault> GetVaultToShow(const port::vault::LastVault& last, const port::vault::VaultLookup& lookup,
                                   const port::vault::VaultList& vaults, std::string_view flag) {
  if (!flag.empty()) return FindIn(lookup, flag);
  // A failed read of the last vault is returned; only an absent one falls through to the list.
  QUORL_ASSIGN_OR_RETURN(std::optional<Vault> opened, last.GetLastVault());
  if (opened) return *opened;
  QUORL_ASSIGN_OR_RETURN(Vaults listed, vaults.List());
  if (listed.empty()) return Vault{};
  return listed.front();
}

}  // namespace quorl::core::kernel::usecase::vaultregistry
