// Where the window writes its diagnostics lines: the program's output. The
// desktop application implements it over its output stream.
#pragma once

#include <string_view>

#include "base/result.h"

namespace quorl::core::kernel::port::window {

class DiagnosticLines {
 public:
  virtual ~DiagnosticLines() = default;
  // Fails when the output refuses the line.
  virtual base::Result<void> WriteLine(std::string_view line) = 0;
};

}  // namespace quorl::core::kernel::port::window
