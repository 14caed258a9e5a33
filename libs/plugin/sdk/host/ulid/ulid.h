// The note identifiers as plugins reach them through the SDK: the note
// model's own generator and error.
#pragma once

#include "shared/note/ulid/ulid.h"

namespace quorl::plugin::sdk::host::ulid {

using shared::note::ulid::Encode;
using shared::note::ulid::Entropy;
using shared::note::ulid::ErrNoEntropy;
using shared::note::ulid::FilledEntropy;
using shared::note::ulid::Generator;
using shared::note::ulid::NewGenerator;
using shared::note::ulid::SecureEntropy;
using shared::note::ulid::Valid;

}  // namespace quorl::plugin::sdk::host::ulid
