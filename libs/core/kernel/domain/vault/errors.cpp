/*
 * Gives the vault's fixed errors their codes and messages, and forwards the ones shared with notes
 * to the note domain. Forwarding returns that domain's own object, so a test by identity matches
 * under either name. The helpers forward as well and so work on those same objects.
 */
#include "core/kernel/domain/vault/errors.h"

#include "shared/note/domain/errors.h"

namespace quorl::core::kernel::domain::vault {

// Codes repeat, as kAlreadyExists does for ErrExists and ErrClaimed, so a code alone cannot tell
// these errors apart.
QUORL_DEFINE_ERROR(ErrOutside, kInvalidArgument, "the path is outside the vault")
QUORL_DEFINE_ERROR(ErrServiceFolder, kInvalidArgument, "belongs to the application, not to the vault")
QUORL_DEFINE_ERROR(ErrExists, kAlreadyExists, "the file already exists")
QUORL_DEFINE_ERROR(ErrInvalidULID, kUnknown, "not a valid ULID")
QUORL_DEFINE_ERROR(ErrNoConfig, kUnknown, "no vault configuration in this folder")
QUORL_DEFINE_ERROR(ErrNotThisVault, kFailedPrecondition, "the folder is not the vault this store was opened on")
QUORL_DEFINE_ERROR(ErrHeldByAnother, kAborted, "the file is held by another program")
QUORL_DEFINE_ERROR(ErrClaimed, kAlreadyExists, "the name is claimed by another caller")
QUORL_DEFINE_ERROR(ErrNoSuchText, kUnknown, "there is no such text")

// The note editor reports these too; one identity serves both.
const base::Error& ErrChanged() { return shared::note::domain::ErrChanged(); }
const base::Error& ErrNotANote() { return shared::note::domain::ErrNotANote(); }
const base::Error& ErrIndexOutdated() { return shared::note::domain::ErrIndexOutdated(); }

bool IsNoNote(const base::Error& err) { return shared::note::domain::IsNoNote(err); }

base::Error WrapIndexOutdated(const base::Error& err, const std::vector<std::string>& paths) {
  return shared::note::domain::WrapIndexOutdated(err, paths);
}

}  // namespace quorl::core::kernel::domain::vault
