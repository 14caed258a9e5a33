// Failures of a run that the window words by their code.
#pragma once

#include "base/error.h"

namespace quorl::core::kernel::port::command {

// "no enabled plugin declares that command"
const base::Error& ErrUnknownCommand();
// "the arguments do not meet the command"
const base::Error& ErrBadArguments();

}  // namespace quorl::core::kernel::port::command
