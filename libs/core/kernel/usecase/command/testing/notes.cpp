#include "core/kernel/usecase/command/testing/notes.h"

#include <string>
#include <utility>

#include "base/result.h"
#include "core/kernel/usecase/note/write.h"
#include "shared/note/domain/frontmatter.h"

namespace quorl::core::kernel::usecase::command::testing {

std::shared_ptr<ReadingNotes> NewFrontmatterNotes(std::shared_ptr<port::vaultport::VaultReaders> readers) {
  auto frontmatter = std::make_shared<note::ReadFrontmatter>(std::move(readers));
  return std::make_shared<ReadingNotes>(
      [frontmatter](const base::Context& ctx, const port::command::Vault& vault, const std::string& path)
          -> base::Result<std::pair<shared::note::domain::NoteType, shared::note::domain::Frontmatter>> {
        QUORL_ASSIGN_OR_RETURN(auto read, frontmatter->Execute(ctx, vault, path));
        return std::pair{read.Type, read.Frontmatter};
      });
}

}  // namespace quorl::core::kernel::usecase::command::testing
