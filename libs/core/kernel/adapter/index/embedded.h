// The files compiled into the index library: the migrations in "migration".
#pragma once

#include "platform/embed/embed.h"

namespace quorl::core::kernel::adapter::index {

const platform::embed::Files& EmbeddedFiles();

}  // namespace quorl::core::kernel::adapter::index
