#include "core/kernel/port/notequery/errors.h"

namespace quorl::core::kernel::port::notequery {

const base::Error& ErrNoVault() {
  static const base::Error e = base::NewError("no vault");
  return e;
}

QUORL_DEFINE_ERROR(ErrInvalidFrontmatterQuery, kInvalidArgument, "invalid frontmatter query")
QUORL_DEFINE_ERROR(ErrInvalidFileChangeQuery, kInvalidArgument, "invalid file change query")

}  // namespace quorl::core::kernel::port::notequery
