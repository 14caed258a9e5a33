#include "core/kernel/domain/filechange/filechange.h"

namespace quorl::core::kernel::domain::filechange {

bool Head::IsReset(const filechange::Cursor& cursor) const {
  if (cursor.FeedID.empty() || cursor.FeedID != Cursor.FeedID) return true;
  // A follower at 0 has read nothing yet, but the removals it would read
  // first may be gone all the same.
  return cursor.Seq < TrimmedSeq;
}

}  // namespace quorl::core::kernel::domain::filechange
