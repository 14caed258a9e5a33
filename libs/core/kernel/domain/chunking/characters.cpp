/*
 * Trims a byte window to whole UTF-8 characters by reading the window's own bytes: forward past
 * continuation bytes, then back to the last lead byte, which is cut off only if a valid character
 * could still follow. The result views the caller's bytes, so they must outlive it.
 */
#include <cstddef>
#include <cstdint>

#include "core/kernel/domain/chunking/chunking.h"

namespace quorl::core::kernel::domain::chunking {
namespace {

bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// The length of the sequence a lead byte begins; 0 for a byte that begins none.
size_t SequenceLength(unsigned char b) {
  if (b < 0x80) return 1;
  if (b >= 0xC2 && b <= 0xDF) return 2;
  if (b >= 0xE0 && b <= 0xEF) return 3;
  if (b >= 0xF0 && b <= 0xF4) return 4;
  return 0;
}

// Whether b may follow lead as the second byte of a well-formed sequence.
bool IsSecondByte(unsigned char lead, unsigned char b) {
  // The narrower ranges rule out overlong forms (E0, F0), surrogates (ED) and values past U+10FFFF
  // (F4).
  switch (lead) {
    case 0xE0: return b >= 0xA0 && b <= 0xBF;
    case 0xED: return b >= 0x80 && b <= 0x9F;
    case 0xF0: return b >= 0x90 && b <= 0xBF;
    case 0xF4: return b >= 0x80 && b <= 0x8F;
    default: return b >= 0x80 && b <= 0xBF;
  }
}

}  // namespace

Window WholeCharacters(int64_t offset, std::string_view window, int64_t total) {
  if (offset > 0) {
    size_t skip = 0;
    while (skip < window.size() && IsContinuation(static_cast<unsigned char>(window[skip]))) ++skip;
    window.remove_prefix(skip);
    offset += static_cast<int64_t>(skip);
  }
  if (offset + static_cast<int64_t>(window.size()) >= total) return {offset, window};

  const size_t n = window.size();
  size_t lead = n;
  for (size_t back = 1; back <= 3 && back <= n; ++back) {
    if (!IsContinuation(static_cast<unsigned char>(window[n - back]))) {
      lead = n - back;
      break;
    }
  }
  if (lead == n) return {offset, window};

  const auto first = static_cast<unsigned char>(window[lead]);
  const size_t present = n - lead;
  // An invalid lead has length 0 and also returns here uncut. For "ab" then E2 82, lead and
  // present are both 2 and the length is 3, so the checks go on and "ab" remains.
  if (SequenceLength(first) <= present) return {offset, window};
  if (present >= 2 && !IsSecondByte(first, static_cast<unsigned char>(window[lead + 1]))) return {offset, window};
  if (present >= 3 && !IsContinuation(static_cast<unsigned char>(window[lead + 2]))) return {offset, window};
  return {offset, window.substr(0, lead)};
}

}  // namespace quorl::core::kernel::domain::chunking
