/*
 * Gives each refusal of the file routes its own status code and fixed text, so a stale address, an
 * unknown vault and a malformed address stay distinguishable.
 */
#include "core/kernel/port/windowfiles/windowfiles.h"

namespace quorl::core::kernel::port::windowfiles {

QUORL_DEFINE_ERROR(ErrFileChanged, kFailedPrecondition, "the file changed since this address was given out")
QUORL_DEFINE_ERROR(ErrNoSuchVault, kNotFound, "no vault of that name")
QUORL_DEFINE_ERROR(ErrNoFileAddressed, kInvalidArgument, "the address names no file")

QUORL_DEFINE_ERROR(ErrNoPluginFiles, kUnavailable, "the installation keeps no files of plugins")

}  // namespace quorl::core::kernel::port::windowfiles
