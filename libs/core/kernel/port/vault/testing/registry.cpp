/*
 * Keeps the vaults in list order and the last opened identity beside them, both under one lock.
 * Each operation first returns the set error, if there is one, and so changes nothing while
 * failing. Callers get copies. The last identity is stored apart from the list, so it may name a
 * vault that is not listed.
 */
#include "core/kernel/port/vault/testing/registry.h"

#include <filesystem>

#include "shared/note/domain/names.h"

namespace quorl::core::kernel::port::vault::testing {

base::Result<Vaults> MemoryRegistry::List() const {
  std::lock_guard lock(mu_);
  if (fail_) return base::Fail(fail_);
  return vaults_;
}

base::Result<std::optional<Vault>> MemoryRegistry::FindVault(std::string_view text) const {
  std::lock_guard lock(mu_);
  if (fail_) return base::Fail(fail_);
  if (text.empty()) return std::optional<Vault>();
  std::error_code ec;
  // Made by text alone: /a/b/../c becomes /a/c, but symbolic links are not followed. An error here
  // fails the lookup even when text is an identity.
  const std::string absolute = std::filesystem::absolute(std::filesystem::path(text), ec).lexically_normal().string();
  if (ec) return base::Fail(base::NewError(ec.message()));
  const std::string folded = shared::note::domain::FoldName(text);
  // Each vault is tried all three ways before the next, so the first match in list order wins.
  for (const Vault& v : vaults_) {
    if (v.ID.view() == text || shared::note::domain::FoldName(v.Name) == folded || v.Path == absolute) {
      return std::optional<Vault>(v);
    }
  }
  return std::optional<Vault>();
}

base::Result<std::optional<Vault>> MemoryRegistry::GetLastVault() const {
  std::lock_guard lock(mu_);
  if (fail_) return base::Fail(fail_);
  for (const Vault& v : vaults_) {
    // Without the empty check, a vault with an empty identity would match before any opening was
    // recorded.
    if (!last_.empty() && v.ID == last_) return std::optional<Vault>(v);
  }
  return std::optional<Vault>();
}

base::Result<void> MemoryRegistry::Save(const Vault& vault) {
  std::lock_guard lock(mu_);
  if (fail_) return base::Fail(fail_);
  for (Vault& v : vaults_) {
    if (v.ID == vault.ID) {
      v = vault;
      return base::Ok();
    }
  }
  vaults_.push_back(vault);
  return base::Ok();
}

base::Result<void> MemoryRegistry::Remove(const VaultID& id) {
  std::lock_guard lock(mu_);
  if (fail_) return base::Fail(fail_);
  std::erase_if(vaults_, [&](const Vault& v) { return v.ID == id; });
  return base::Ok();
}

base::Result<void> MemoryRegistry::RecordOpened(const VaultID& id) {
  std::lock_guard lock(mu_);
  if (fail_) return base::Fail(fail_);
  last_ = id;
  return base::Ok();
}

Vaults MemoryRegistry::vaults() const {
  std::lock_guard lock(mu_);
  return vaults_;
}

VaultID MemoryRegistry::last() const {
  std::lock_guard lock(mu_);
  return last_;
}

void MemoryRegistry::Fail(base::Error err) {
  std::lock_guard lock(mu_);
  fail_ = std::move(err);
}

}  // namespace quorl::core::kernel::port::vault::testing
