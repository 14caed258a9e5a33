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
  bool IsCrossedBy(std::string_view line) {
    // Most lines start, after ASCII white space, with an ASCII byte that is
    // no marker: such a line crosses nothing, and needs no call.
    if (fed_) {
      size_t at = 0;
      while (at < line.size() && (line[at] == ' ' || (line[at] >= '\t' && line[at] <= '\r'))) ++at;
      if (at == line.size()) return false;
      const auto c = static_cast<unsigned char>(line[at]);
      if (c < 0x80 && c != '`' && c != '~') return false;
    }
    return Crosses(line);
  }
  bool IsCrossedByBytes(std::span<const uint8_t> line);
  // Whether a block is open.
  bool IsInside() const { return marker_ != 0; }

 private:
  bool Crosses(std::string_view line);

  char marker_ = 0;  // 0 outside, else '`' or '~'
  bool fed_ = false;  // a line has been fed: no byte order mark any more
};

}  // namespace quorl::shared::note::markdown
