#include "core/kernel/port/notequery/errors.h"

namespace quorl::core::kernel::port::notequery {

const base::Error& ErrNoVault() {
  static const base::Error e = base::NewError("no vault");
  return e;
}

}  // namespace quorl::core::kernel::port::notequery
