// Small line helpers shared by the scanners of this library.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quorl::shared::note::markdown {

// The byte order mark a file may start with.
inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The first line feed of text at or after from, or npos. Most lines of a
// note are a few dozen bytes, where a call to memchr costs more than the
// search: the first bytes are compared here, sixteen at a time, and only a
// line longer than a wrapped paragraph's goes on with memchr.
inline size_t FindLineFeed(std::string_view text, size_t from) {
  const char* data = text.data();
  const size_t size = text.size();
  size_t at = from;
#if defined(__SSE2__)
  const __m128i feed = _mm_set1_epi8('\n');
  for (const size_t stop = std::min(size, from + 128); at + 16 <= stop; at += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
    const auto found = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, feed)));
    if (found != 0) return at + static_cast<size_t>(std::countr_zero(found));
  }
#endif
  if (at >= size) return std::string_view::npos;
  const void* found = std::memchr(data + at, '\n', size - at);
  return found == nullptr ? std::string_view::npos : static_cast<size_t>(static_cast<const char*>(found) - data);
}

// Calls fn(line, start, number) for each line of text split at line feeds,
// the line feed left out; the last line counts even without a line feed, so an
// empty text is one empty line. start is the line's byte offset in text and
// number its index from 0.
template <typename Fn>
void ForEachLine(std::string_view text, Fn&& fn) {
  size_t start = 0;
  size_t number = 0;
  for (;;) {
    const size_t end = FindLineFeed(text, start);
    if (end == std::string_view::npos) {
      fn(text.substr(start), start, number);
      return;
    }
    fn(text.substr(start, end - start), start, number);
    start = end + 1;
    ++number;
  }
}

// The first position at or after a start where something is found, for a
// walk whose starts never go back. An answer stays right for every later start
// up to it, so each byte is searched at most once and the walk stays linear
// however often it asks.
template <typename Find>
class Forward {
 public:
  explicit Forward(Find find) : find_(find) {}

  size_t At(size_t start) {
    if (!known_ || at_ < start) {
      at_ = find_(start);
      known_ = true;
    }
    return at_;
  }

 private:
  Find find_;
  size_t at_ = std::string_view::npos;
  bool known_ = false;
};

}  // namespace quorl::shared::note::markdown
