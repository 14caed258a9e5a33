/*
 * Trims white space from the left, comparing ASCII bytes directly and decoding a rune only for the
 * others; the result is a view into the caller's bytes.
 */
#include "shared/note/markdown/lines.h"

#include "base/unicode.h"

namespace quorl::shared::note::markdown {

std::string_view TrimLeftSpace(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (c != ' ' && (c < '\t' || c > '\r')) break;
      ++i;
      continue;
    }
    const auto d = base::DecodeRune(s, i);
    // Bytes that do not decode end the trim and stay in the result.
    if (!d.valid || !base::IsSpace(d.rune)) break;
    i += d.size;
  }
  return s.substr(i);
}

}  // namespace quorl::shared::note::markdown
