#include "core/kernel/usecase/command/testing/notes.h"

#include <string>
#include <utility>

#include "base/result.h"
#include "core/kernel/usecase/note/write.h"
#include "shared/note/domain/frontmatter.h"

namespace quorl::core::kernel::usecase::command::testing {

std::shared_ptr<ReadingNotes> NewFrontmatterNotes(std::shared_ptr<port::vaultport::VaultReaders> readers) {
  return std::make_shared<ReadingNotes>(std::make_shared<const note::ReadFrontmatter>(std::move(readers)));
}

}  // namespace quorl::core::kernel::usecase::command::testing
