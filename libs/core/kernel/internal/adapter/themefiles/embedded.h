// The files built into this library: the preset stylesheets.
#pragma once

#include "platform/embed/embed.h"

namespace quorl::core::kernel::internal::adapter::themefiles {

const platform::embed::Files& EmbeddedFiles();

}  // namespace quorl::core::kernel::internal::adapter::themefiles
