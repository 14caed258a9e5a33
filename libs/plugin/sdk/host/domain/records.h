// The note model's records and helpers as plugins see them through the SDK:
// the same types and functions, no copy of any.
#pragma once

#include "shared/note/domain/link.h"
#include "shared/note/domain/names.h"
#include "shared/note/domain/note.h"
#include "shared/note/domain/vaults.h"
#include "shared/note/domain/words.h"

namespace quorl::plugin::sdk::host::domain {

using shared::note::domain::Address;
using shared::note::domain::DetailError;
using shared::note::domain::FileStat;
using shared::note::domain::Link;
using shared::note::domain::LinkMarker;
using shared::note::domain::LinkRole;
using shared::note::domain::MoveResult;
using shared::note::domain::NoteRef;
using shared::note::domain::NoteType;
using shared::note::domain::ResolvedLink;
using shared::note::domain::Vault;
using shared::note::domain::VaultID;
using shared::note::domain::VaultProblem;

using shared::note::domain::Basename;
using shared::note::domain::Filename;
using shared::note::domain::HashContent;
using shared::note::domain::ParseAddress;

}  // namespace quorl::plugin::sdk::host::domain
