// EPUB canonical fragment identifiers: written for the places this reader
// names, and read as far as they locate a position in one spine document
// (assertions, spatial and temporal offsets are passed over; a range is
// read as its start).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"

namespace quorl::plugins::readers_epub::backend::epub::cfi {

// "cfi: invalid syntax": every syntax error wraps it.
const base::Error& ErrInvalidSyntax();

struct CFI {
  std::vector<int64_t> PackageSteps;   // the spine's and the itemref's steps
  std::vector<int64_t> DocumentSteps;  // inside the content document
  int64_t CharOffset = -1;             // UTF-16 units; -1 when there is none

  std::string String() const;
  friend bool operator==(const CFI&, const CFI&) = default;
};

base::Result<CFI> Parse(std::string_view text);

}  // namespace quorl::plugins::readers_epub::backend::epub::cfi
