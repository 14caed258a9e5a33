// The frontmatter pages of the index's reads, as the note queries use them.
#pragma once

#include <vector>

#include "core/kernel/adapter/index/note/query_reads.h"
#include "core/kernel/port/frontmatter/pages.h"

namespace quorl::core::kernel::adapter::index::frontmatterpages {

class FrontmatterPages final : public port::frontmatter::FrontmatterPages {
 public:
  explicit FrontmatterPages(note::QueryReads reads) : reads_(std::move(reads)) {}

  base::Result<std::vector<domain::frontmatter::Note>> ListFrontmatter(
      const base::Context& ctx, const shared::note::domain::VaultID& vault, const domain::frontmatter::Query& query) override {
    return reads_.ListFrontmatter(ctx, vault, query);
  }

 private:
  note::QueryReads reads_;
};

}  // namespace quorl::core::kernel::adapter::index::frontmatterpages
