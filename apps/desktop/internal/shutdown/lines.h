// Console diagnostics: each call writes one whole line, under one lock for
// the process, so lines from the start, the shutdown and background tasks
// never interleave.
#pragma once

#include <ostream>
#include <string_view>

namespace quorl::desktop::internal::shutdown {

// Writes text and a line end to out as one piece, then flushes.
void WriteLine(std::ostream& out, std::string_view text);

}  // namespace quorl::desktop::internal::shutdown
