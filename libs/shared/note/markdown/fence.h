// Fenced code blocks, followed line by line.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace quorl::shared::note::markdown {

// The state of one walk over a text's lines: outside a fenced code block, or
// inside one opened with backticks or with tildes. The zero value is outside.
//
// A line crosses a fence when, white space at both ends removed, it begins
// with three backticks or "~~~". Outside a block it opens one with its marker;
// inside, only a line of the same marker closes it and the other marker is
// content. Run length, indentation and info strings do not matter, except
// that a backtick fence's info text never holds a backtick: a line such as
// "```pip install x```" is inline code and opens nothing. A byte order mark
// at the start of the first line fed (the start of a file) is not part of it.
class Fence {
 public:
  // Feeds the next line; true when it opened or closed a block.
  bool IsCrossedBy(std::string_view line);
  bool IsCrossedByBytes(std::span<const uint8_t> line);
  // Whether a block is open.
  bool IsInside() const { return marker_ != 0; }

 private:
  char marker_ = 0;  // 0 outside, else '`' or '~'
  bool fed_ = false;  // a line has been fed: no byte order mark any more
};

}  // namespace quorl::shared::note::markdown
