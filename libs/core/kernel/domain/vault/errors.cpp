#include "core/kernel/domain/vault/errors.h"

#include "shared/note/domain/errors.h"

namespace quorl::core::kernel::domain::vault {

#define QUORL_VAULT_ERROR(name, text)                    \
  const base::Error& name() {                            \
    static const base::Error err = base::NewError(text); \
    return err;                                          \
  }

QUORL_VAULT_ERROR(ErrOutside, "the path is outside the vault")
QUORL_VAULT_ERROR(ErrExists, "the file already exists")
QUORL_VAULT_ERROR(ErrInvalidULID, "not a valid ULID")
QUORL_VAULT_ERROR(ErrNoConfig, "no vault configuration in this folder")
QUORL_VAULT_ERROR(ErrNotThisVault, "the folder is not the vault this store was opened on")
QUORL_VAULT_ERROR(ErrHeldByAnother, "the file is held by another program")
QUORL_VAULT_ERROR(ErrClaimed, "the name is claimed by another caller")
QUORL_VAULT_ERROR(ErrNoSuchText, "there is no such text")

#undef QUORL_VAULT_ERROR

// The note editor reports these too; one identity serves both.
const base::Error& ErrChanged() { return shared::note::domain::ErrChanged(); }
const base::Error& ErrNotANote() { return shared::note::domain::ErrNotANote(); }
const base::Error& ErrIndexOutdated() { return shared::note::domain::ErrIndexOutdated(); }

bool IsNoNote(const base::Error& err) { return shared::note::domain::IsNoNote(err); }

base::Error WrapIndexOutdated(const base::Error& err, const std::vector<std::string>& paths) {
  return shared::note::domain::WrapIndexOutdated(err, paths);
}

}  // namespace quorl::core::kernel::domain::vault
