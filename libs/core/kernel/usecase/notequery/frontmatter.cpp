/*
 * Reads one page of stored frontmatter after checking the query's counts against the configured
 * limits. The feed's head is taken before the notes and returned with them, and the last path of a
 * full page becomes the place where the next one starts.
 */
#include "core/kernel/usecase/notequery/frontmatter.h"

#include <utility>
#include <vector>

#include "base/format.h"

namespace quorl::core::kernel::usecase::notequery {

namespace fm = domain::frontmatter;

base::Result<fm::Page> ReadFrontmatter::Execute(const base::Context& ctx, const shared::note::domain::VaultID& vault,
                                                const fm::Query& query) const {
  const auto paths = static_cast<int64_t>(query.Paths.size());
  // The largest value itself is accepted: with 1000 allowed, 1000 paths pass and 1001 are refused.
  if (paths > limits_.MaxPaths) {
    return base::Fail(
        base::Errorf("%w: %d paths, at most %d", ErrInvalidFrontmatterQuery(), paths, limits_.MaxPaths));
  }
  const auto keys = static_cast<int64_t>(query.Keys.size());
  if (keys > limits_.MaxKeys) {
    return base::Fail(base::Errorf("%w: %d keys, at most %d", ErrInvalidFrontmatterQuery(), keys, limits_.MaxKeys));
  }
  if (query.Limit < 0 || query.Limit > limits_.PageSize) {
    return base::Fail(base::Errorf("%w: a page of %d notes, at most %d", ErrInvalidFrontmatterQuery(), query.Limit,
                                   limits_.PageSize));
  }
  fm::Query asked = query;
  if (asked.Limit == 0) asked.Limit = limits_.PageSize;
  // The head first: a change made while the page is read is followed later
  // rather than lost.
  QUORL_ASSIGN_OR_RETURN(domain::filechange::Head head, feed_->GetHead(ctx, vault));
  QUORL_ASSIGN_OR_RETURN(std::vector<fm::Note> notes, pages_->ListFrontmatter(ctx, vault, asked));
  fm::Page page;
  // Must run before the notes are moved out. The second condition keeps back() off an empty list
  // when the page size itself is 0.
  if (static_cast<int64_t>(notes.size()) == asked.Limit && !notes.empty()) page.After = notes.back().Path;
  page.Notes = std::move(notes);
  page.Cursor = head.Cursor;
  return page;
}

}  // namespace quorl::core::kernel::usecase::notequery
