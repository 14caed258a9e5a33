#include "core/kernel/domain/filechange/filechange.h"

namespace quorl::core::kernel::domain::filechange {

bool Head::IsReset(const filechange::Cursor& cursor) const {
  if (cursor.FeedID.empty() || cursor.FeedID != Cursor.FeedID) return true;
  return cursor.Seq > 0 && cursor.Seq < TrimmedSeq;
}

}  // namespace quorl::core::kernel::domain::filechange
