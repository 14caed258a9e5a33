// Small line helpers shared by the scanners of this library.
#pragma once

#include <cstddef>
#include <string_view>

namespace quorl::shared::note::markdown {

// The byte order mark a file may start with.
inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Calls fn(line, start, number) for each line of text split at line feeds,
// the line feed left out; the last line counts even without a line feed, so an
// empty text is one empty line. start is the line's byte offset in text and
// number its index from 0.
template <typename Fn>
void ForEachLine(std::string_view text, Fn&& fn) {
  size_t start = 0;
  size_t number = 0;
  for (;;) {
    const size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      fn(text.substr(start), start, number);
      return;
    }
    fn(text.substr(start, end - start), start, number);
    start = end + 1;
    ++number;
  }
}

}  // namespace quorl::shared::note::markdown
