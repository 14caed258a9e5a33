// The command runner's note reader over the vault's frontmatter reader, wired
// as the program wires it, for tests and benchmarks over real vault folders.
#pragma once

#include <memory>

#include "core/kernel/port/vaultport/vaultport.h"
#include "core/kernel/usecase/command/notes.h"

namespace quorl::core::kernel::usecase::command::testing {

std::shared_ptr<ReadingNotes> NewFrontmatterNotes(std::shared_ptr<port::vaultport::VaultReaders> readers);

}  // namespace quorl::core::kernel::usecase::command::testing
