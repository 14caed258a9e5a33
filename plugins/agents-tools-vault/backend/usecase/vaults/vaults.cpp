/*
 * Turns the text a caller names a vault by into an entry, then reads that vault or changes the
 * host's list. Find searches what GetEntries returns, and FindOtherVault adds the refusal of the
 * current vault for Remove and Open. Get and List work without list_, while Add, Rename, Remove
 * and Open fail with NoList when it is null. Changes are made by the identifier found, not by the
 * caller's text.
 */
#include "agents-tools-vault/backend/usecase/vaults/vaults.h"

#include "agents-tools-vault/backend/vaultaddress/vaultaddress.h"
#include "base/format.h"
#include "base/unicode.h"

namespace quorl::plugins::agents_tools_vault::backend::vaults {

namespace {

base::Error NoList() { return base::NewError("this host has no list of vaults to change"); }

}  // namespace

base::Result<std::vector<ports::VaultEntry>> UseCase::GetEntries(const base::Context& ctx) const {
  if (list_) return list_->GetVaultList(ctx);
  auto ports = open_(domain::VaultID(""));
  QUORL_ASSIGN_OR_RETURN(std::vector<domain::Vault> shown, ports->GetVaults(ctx));
  // GetVaults gives bare vaults, so the entry's other field is filled in as false.
  std::vector<ports::VaultEntry> out;
  for (auto& vault : shown) out.push_back({std::move(vault), false});
  return out;
}

base::Result<ports::VaultEntry> UseCase::Find(const base::Context& ctx, std::string_view vault) const {
  // Blank text is refused before the vaults are fetched, and " Notes " is looked up as "Notes".
  const std::string text(base::TrimSpace(vault));
  if (text.empty()) return base::Fail(base::NewError("vault is required"));
  QUORL_ASSIGN_OR_RETURN(auto entries, GetEntries(ctx));
  auto found = vaultaddress::Find(entries, text);
  if (!found) {
    return base::Fail(
        base::Errorf("unknown vault %q: no vault has this identifier, name or folder; call vault_list", text));
  }
  return std::move(*found);
}

base::Result<ports::VaultEntry> UseCase::FindOtherVault(const base::Context& ctx, std::string_view vault) const {
  QUORL_ASSIGN_OR_RETURN(ports::VaultEntry entry, Find(ctx, vault));
  // Compares identifiers after the lookup, so the current vault is recognised whether it was named
  // by identifier, name or folder.
  if (entry.Vault.ID == current_) return base::Fail(base::Errorf("%s is the current vault", std::string(vault)));
  return entry;
}

base::Result<Info> UseCase::Get(const base::Context& ctx, std::string_view vault) const {
  // Empty text means the current vault and needs no lookup. Text of spaces only is not empty, so
  // it goes to Find and is refused there.
  domain::VaultID id = current_;
  if (!vault.empty()) {
    QUORL_ASSIGN_OR_RETURN(ports::VaultEntry entry, Find(ctx, vault));
    id = entry.Vault.ID;
  }
  auto ports = open_(id);
  Info out;
  QUORL_ASSIGN_OR_RETURN(out.Vault, ports->GetVault(ctx));
  // Every note counts, whatever type its frontmatter names; a count that
  // cannot be had is no reason to withhold the vault.
  if (auto paths = ports->ListNotePaths(ctx)) {
    // If the listing fails, NoteCount keeps its initial 0.
    out.NoteCount = static_cast<int64_t>(paths->size());
  }
  return out;
}

base::Result<std::vector<Entry>> UseCase::List(const base::Context& ctx) const {
  QUORL_ASSIGN_OR_RETURN(auto entries, GetEntries(ctx));
  std::vector<Entry> out;
  for (auto& e : entries) {
    // Must be worked out before e is moved into the result.
    const bool current = e.Vault.ID == current_;
    out.push_back({std::move(e), current});
  }
  return out;
}

base::Result<domain::Vault> UseCase::Add(const base::Context& ctx, std::string_view path,
                                         std::string_view name) const {
  // Checked before list_, so an unfit path gets its own reason even on a host without a list.
  QUORL_RETURN_IF_ERROR(vaultaddress::CheckNewVault(path, home_));
  if (!list_) return base::Fail(NoList());
  return list_->AddVault(ctx, path, name);
}

base::Result<domain::Vault> UseCase::Rename(const base::Context& ctx, std::string_view vault,
                                            std::string_view name) const {
  if (!list_) return base::Fail(NoList());
  // Uses Find and not FindOtherVault: the current vault may be renamed.
  QUORL_ASSIGN_OR_RETURN(ports::VaultEntry entry, Find(ctx, vault));
  return list_->RenameVault(ctx, entry.Vault.ID, name);
}

base::Result<std::string> UseCase::Remove(const base::Context& ctx, std::string_view vault) const {
  if (!list_) return base::Fail(NoList());
  QUORL_ASSIGN_OR_RETURN(ports::VaultEntry entry, FindOtherVault(ctx, vault));
  return list_->RemoveVault(ctx, entry.Vault.ID);
}

base::Result<domain::Vault> UseCase::Open(const base::Context& ctx, std::string_view vault) const {
  if (!list_) return base::Fail(NoList());
  QUORL_ASSIGN_OR_RETURN(ports::VaultEntry entry, FindOtherVault(ctx, vault));
  QUORL_RETURN_IF_ERROR(list_->OpenVault(ctx, entry.Vault.ID));
  // The vault as it was looked up, before it was opened.
  return entry.Vault;
}

}  // namespace quorl::plugins::agents_tools_vault::backend::vaults
