#include "shared/tokenizer/graphemes.h"

#include <utf8proc.h>

#include "base/unicode.h"

namespace quorl::shared::tokenizer {

size_t NextGraphemeEnd(std::string_view text, size_t pos) {
  // An ASCII character followed by another (or the end) is a cluster of its
  // own, CR LF aside: nothing ASCII extends a cluster.
  const auto ascii = [&](size_t at) { return static_cast<unsigned char>(text[at]) < 0x80; };
  if (ascii(pos) && text[pos] != '\r' && (pos + 1 == text.size() || ascii(pos + 1))) return pos + 1;
  const base::DecodedRune first = base::DecodeRune(text, pos);
  size_t end = pos + first.size;
  if (!first.valid) return end;
  utf8proc_int32_t state = 0;
  utf8proc_int32_t previous = static_cast<utf8proc_int32_t>(first.rune);
  while (end < text.size()) {
    const base::DecodedRune next = base::DecodeRune(text, end);
    if (!next.valid) break;
    const auto rune = static_cast<utf8proc_int32_t>(next.rune);
    if (utf8proc_grapheme_break_stateful(previous, rune, &state)) break;
    previous = rune;
    end += next.size;
  }
  return end;
}

}  // namespace quorl::shared::tokenizer
