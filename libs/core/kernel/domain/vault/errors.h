// The fixed errors of vault files that callers in several subsystems test by
// identity, through any wrapping.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace quorl::core::kernel::domain::vault {

// "the path is outside the vault": a path that is empty, climbs out, names a
// drive, a stream or a device, or leads out through a link.
const base::Error& ErrOutside();
// "belongs to the application, not to the vault": a path in the vault's
// service folder, directly or through a link.
const base::Error& ErrServiceFolder();
// "the note changed since it was read": a write named a stat that no longer
// matches the file.
const base::Error& ErrChanged();
// "the file already exists".
const base::Error& ErrExists();
// "not a note this vault holds": ignored, hidden, too large or not a regular file.
const base::Error& ErrNotANote();
// "the vault was written and the index was not updated".
const base::Error& ErrIndexOutdated();
// "not a valid ULID": a vault identity that is not 26 upper-case Crockford characters.
const base::Error& ErrInvalidULID();
// "no vault configuration in this folder".
const base::Error& ErrNoConfig();
// "the folder is not the vault this store was opened on".
const base::Error& ErrNotThisVault();
// "the file is held by another program".
const base::Error& ErrHeldByAnother();
// "the name is claimed by another caller".
const base::Error& ErrClaimed();
// "there is no such text": a derived text whose segment file is missing.
const base::Error& ErrNoSuchText();

// True when err is or wraps the system's not-exist condition or ErrNotANote.
bool IsNoNote(const base::Error& err);

// Null for a null err; otherwise "%w: %s: %w" with ErrIndexOutdated, the paths
// joined by ", " and err.
base::Error WrapIndexOutdated(const base::Error& err, const std::vector<std::string>& paths);

}  // namespace quorl::core::kernel::domain::vault
