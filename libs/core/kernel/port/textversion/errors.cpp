/*
 * Defines two errors with distinct codes: failed precondition for the plugin, invalid argument for
 * the version.
 */
#include "core/kernel/port/textversion/errors.h"

namespace quorl::core::kernel::port::textversion {

QUORL_DEFINE_ERROR(ErrNoTextPlugin, kFailedPrecondition, "the plugin makes no text")
QUORL_DEFINE_ERROR(ErrInvalidVersion, kInvalidArgument, "the version is not valid")

}  // namespace quorl::core::kernel::port::textversion
