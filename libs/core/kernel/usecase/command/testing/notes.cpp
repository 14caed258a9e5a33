/*
 * Builds a ReadingNotes whose frontmatter reader and the vault readers behind it live exactly as
 * long as they are needed.
 */
#include "core/kernel/usecase/command/testing/notes.h"

#include <string>
#include <utility>

#include "base/result.h"
#include "core/kernel/usecase/note/write.h"
#include "shared/note/domain/frontmatter.h"

namespace quorl::core::kernel::usecase::command::testing {

namespace {

// The reading with the readers it borrows, which it keeps alive.
struct KeptReading {
  explicit KeptReading(std::shared_ptr<port::vaultport::VaultReaders> given)
      : readers(std::move(given)), read(*readers) {}
  // Must stay declared before read, which is constructed from it and destroyed first.
  std::shared_ptr<port::vaultport::VaultReaders> readers;
  note::ReadFrontmatter read;
};

}  // namespace

std::shared_ptr<ReadingNotes> NewFrontmatterNotes(std::shared_ptr<port::vaultport::VaultReaders> readers) {
  auto kept = std::make_shared<const KeptReading>(std::move(readers));
  // The aliasing constructor points at the inner reader but shares ownership of the whole
  // KeptReading.
  return std::make_shared<ReadingNotes>(std::shared_ptr<const note::ReadFrontmatter>(kept, &kept->read));
}

}  // namespace quorl::core::kernel::usecase::command::testing
