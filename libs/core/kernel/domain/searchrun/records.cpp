#include "core/kernel/domain/searchrun/records.h"

#include <algorithm>

namespace quorl::core::kernel::domain::searchrun {

const base::Error& ErrTooManySearches() {
  static const base::Error err = base::NewError("too many searches are kept");
  return err;
}

const base::Error& ErrNoSuchSearch() {
  static const base::Error err = base::NewError("no such search");
  return err;
}

const base::Error& ErrInvalidPageToken() {
  static const base::Error err = base::NewError("the page token is not valid for this search");
  return err;
}

int Policy::GetPageSize(int requested) const {
  if (requested <= 0) return DefaultPage;
  return std::min(requested, MaxPage);
}

}  // namespace quorl::core::kernel::domain::searchrun
