/*
 * Defines the fixed errors of kept search runs and the limits on a page's size.
 */
#include "core/kernel/domain/searchrun/records.h"

#include <algorithm>

namespace quorl::core::kernel::domain::searchrun {

QUORL_DEFINE_ERROR(ErrTooManySearches, kResourceExhausted, "too many searches are kept")

QUORL_DEFINE_ERROR(ErrNoSuchSearch, kNotFound, "no such search")

QUORL_DEFINE_ERROR(ErrInvalidPageToken, kInvalidArgument, "the page token is not valid for this search")

int Policy::GetPageSize(int requested) const {
  if (requested <= 0) return DefaultPage;
  // With the default policy, a request for 500 gives 100 and one for 7 stays 7.
  return std::min(requested, MaxPage);
}

}  // namespace quorl::core::kernel::domain::searchrun
