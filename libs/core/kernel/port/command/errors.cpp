/*
 * Defines the two errors of a command run, each with its code and fixed message.
 */
#include "core/kernel/port/command/errors.h"

namespace quorl::core::kernel::port::command {

QUORL_DEFINE_ERROR(ErrUnknownCommand, kNotFound, "no enabled plugin declares that command")
QUORL_DEFINE_ERROR(ErrBadArguments, kInvalidArgument, "the arguments do not meet the command")

}  // namespace quorl::core::kernel::port::command
