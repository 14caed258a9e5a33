// Reading stored frontmatter of many notes at once from the index.
#pragma once

#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "core/kernel/domain/frontmatter/frontmatter.h"
#include "shared/note/domain/words.h"

namespace quorl::core::kernel::port::frontmatter {

class FrontmatterPages {
 public:
  virtual ~FrontmatterPages() = default;
  // The notes in path order after query.After, every note or those at
  // query.Paths, at most query.Limit of them.
  virtual base::Result<std::vector<domain::frontmatter::Note>> ListFrontmatter(
      const base::Context& ctx, const shared::note::domain::VaultID& vault,
      const domain::frontmatter::Query& query) = 0;
};

}  // namespace quorl::core::kernel::port::frontmatter
