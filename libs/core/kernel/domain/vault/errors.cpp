#include "core/kernel/domain/vault/errors.h"

#include "base/format.h"
#include "platform/syserror.h"

namespace quorl::core::kernel::domain::vault {

#define QUORL_VAULT_ERROR(name, text)                    \
  const base::Error& name() {                            \
    static const base::Error err = base::NewError(text); \
    return err;                                          \
  }

QUORL_VAULT_ERROR(ErrOutside, "the path is outside the vault")
QUORL_VAULT_ERROR(ErrChanged, "the note changed since it was read")
QUORL_VAULT_ERROR(ErrExists, "the file already exists")
QUORL_VAULT_ERROR(ErrNotANote, "not a note this vault holds")
QUORL_VAULT_ERROR(ErrIndexOutdated, "the vault was written and the index was not updated")
QUORL_VAULT_ERROR(ErrInvalidULID, "not a valid ULID")
QUORL_VAULT_ERROR(ErrNoConfig, "no vault configuration in this folder")
QUORL_VAULT_ERROR(ErrNotThisVault, "the folder is not the vault this store was opened on")
QUORL_VAULT_ERROR(ErrHeldByAnother, "the file is held by another program")
QUORL_VAULT_ERROR(ErrClaimed, "the name is claimed by another caller")
QUORL_VAULT_ERROR(ErrNoSuchText, "there is no such text")

#undef QUORL_VAULT_ERROR

bool IsNoNote(const base::Error& err) {
  return base::Is(err, platform::ErrNotExist()) || base::Is(err, ErrNotANote());
}

base::Error WrapIndexOutdated(const base::Error& err, const std::vector<std::string>& paths) {
  if (!err) return base::Error();
  std::string joined;
  for (const std::string& path : paths) {
    if (!joined.empty()) joined += ", ";
    joined += path;
  }
  return base::Errorf("%w: %s: %w", ErrIndexOutdated(), joined, err);
}

}  // namespace quorl::core::kernel::domain::vault
