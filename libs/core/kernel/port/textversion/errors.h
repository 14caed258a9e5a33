// Failures of the text versions that the services answering for them turn
// into their own codes.
#pragma once

#include "base/error.h"

namespace quorl::core::kernel::port::textversion {

// "the plugin makes no text": the plugin is not installed and enabled.
const base::Error& ErrNoTextPlugin();
// "the version is not valid"
const base::Error& ErrInvalidVersion();

}  // namespace quorl::core::kernel::port::textversion
