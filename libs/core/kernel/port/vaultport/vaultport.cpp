#include "core/kernel/port/vaultport/vaultport.h"

namespace quorl::core::kernel::port::vaultport {

QUORL_DEFINE_ERROR(ErrNoTrash, kFailedPrecondition, "this machine has no trash")

base::Result<Release> Begin(const WriteAdmission& admission) {
  if (!admission) return Release([] {});
  return admission();
}

}  // namespace quorl::core::kernel::port::vaultport
