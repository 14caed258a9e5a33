/*
 * Answers one page of a vault's change feed. The query is checked before the feed is asked, then
 * the head is read once and decides both whether the cursor can still be followed and how far the
 * page may reach. The changes between the cursor and that head are listed last, with one extra to
 * tell whether more follow.
 */
#include "core/kernel/usecase/notequery/filechanges.h"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "base/format.h"

namespace quorl::core::kernel::usecase::notequery {

namespace fc = domain::filechange;

base::Result<void> CheckFileChangeQuery(const fc::Query& query) {
  // Compared as unsigned, so a negative limit is refused as too large.
  if (static_cast<uint64_t>(static_cast<int64_t>(query.Limit)) > static_cast<uint64_t>(kMaxFileChangePage)) {
    return base::Fail(base::Errorf("%w: a page of %d changes, at most %d", ErrInvalidFileChangeQuery(), query.Limit,
                                   kMaxFileChangePage));
  }
  if (query.Events.empty()) return base::Fail(base::Errorf("%w: no events", ErrInvalidFileChangeQuery()));
  static constexpr std::string_view kKept[] = {fc::kFileAdded, fc::kFileChanged, fc::kFileMoved, fc::kFileRemoved,
                                               fc::kNoteFrontmatterChanged};
  for (const std::string& event : query.Events) {
    // Names are compared whole, so the query fails as soon as one event differs from the five
    // kept, even when the others are known.
    if (std::ranges::find(kKept, std::string_view(event)) == std::end(kKept)) {
      return base::Fail(base::Errorf("%w: the feed keeps no event %q", ErrInvalidFileChangeQuery(), event));
    }
  }
  return base::Ok();
}

base::Result<fc::Page> ListFileChanges::Execute(const base::Context& ctx, const shared::note::domain::VaultID& vault,
                                                const fc::Query& query) const {
  QUORL_RETURN_IF_ERROR(CheckFileChangeQuery(query));
  const int limit = query.Limit == 0 ? kMaxFileChangePage : query.Limit;
  // The head first: changes recorded after it come in a later page.
  QUORL_ASSIGN_OR_RETURN(fc::Head head, feed_->GetHead(ctx, vault));
  if (head.IsReset(query.Since)) return fc::Page{.Changes = {}, .Next = head.Cursor, .IsReset = true, .HasMore = false};
  // With a limit of 3 after number 2 and a head at 12, up to four changes are asked for; a fourth
  // proves that more follow.
  QUORL_ASSIGN_OR_RETURN(std::vector<fc::Change> changes,
                         feed_->ListFileChanges(ctx, vault, query.Events, query.Since.Seq, head.Cursor.Seq, limit + 1));
  fc::Page page;
  if (std::cmp_greater(changes.size(), limit)) {
    changes.resize(static_cast<size_t>(limit));
    // Taken after the cut, so the next page starts with the dropped change instead of skipping it.
    page.Next = fc::Cursor{head.Cursor.FeedID, changes.back().Seq};
    page.HasMore = true;
  } else {
    // The head, not the last change, so a follower whose events did not occur still moves forward.
    page.Next = head.Cursor;
  }
  page.Changes = std::move(changes);
  return page;
}

}  // namespace quorl::core::kernel::usecase::notequery
