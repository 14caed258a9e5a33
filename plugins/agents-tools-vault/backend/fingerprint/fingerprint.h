// A fingerprint is the host's content hash of a file: 64 lower-case
// hexadecimal digits of SHA-256. A write that sends one back is refused by
// the host when the file changed since the read that gave it.
#pragma once

#include <string_view>

#include "base/result.h"
#include "shared/note/domain/note.h"

namespace quorl::plugins::agents_tools_vault::backend::fingerprint {

// The baseline of a write: a stat with only the hash set. Fails with
// "fingerprint is required" or "invalid fingerprint format: %q".
base::Result<shared::note::domain::FileStat> Parse(std::string_view text);

// A write the host refused because the file changed since the fingerprint
// was read, worded so that the agent reads the note again; any other
// error unchanged.
base::Error WrapStale(std::string_view path, const base::Error& err);

}  // namespace quorl::plugins::agents_tools_vault::backend::fingerprint
