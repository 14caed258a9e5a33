#include "core/kernel/port/vaultport/vaultport.h"

namespace quorl::core::kernel::port::vaultport {

base::Result<Release> Begin(const WriteAdmission& admission) {
  if (!admission) return Release([] {});
  return admission();
}

}  // namespace quorl::core::kernel::port::vaultport
