// A theme failure does not stop the start; it leaves one line on the console.
#pragma once

#include <ostream>

#include "base/error.h"

namespace quorl::desktop::internal::themes {

// Writes "themes: <error>" and a line end when err is set; nothing otherwise.
void Report(std::ostream& out, const base::Error& err);

}  // namespace quorl::desktop::internal::themes
