/*
 * Splits and compares text one decoded character at a time, for titles and attribute lists. Both
 * token searches cut out a field and hand it to EqualFold; they differ only in what separates
 * fields. Bytes that do not decode are kept and count as text, never as white space.
 */
#include "readers-epub/backend/epub/words/words.h"

#include "base/unicode.h"

namespace quorl::plugins::readers_epub::backend::epub::words {

std::string NormalizeSpaces(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool pending_space = false;
  for (size_t i = 0; i < s.size();) {
    const base::DecodedRune r = base::DecodeRune(s, i);
    if (r.valid && base::IsSpace(r.rune)) {
      // Stays false while nothing is written, which drops leading space; trailing space is never
      // written because no character follows it.
      pending_space = !out.empty();
    } else {
      if (pending_space) out.push_back(' ');
      pending_space = false;
      out.append(s.substr(i, r.size));
    }
    i += r.size;
  }
  return out;
}

bool EqualFold(std::string_view a, std::string_view b) {
  size_t i = 0;
  size_t j = 0;
  while (i < a.size() && j < b.size()) {
    const base::DecodedRune ra = base::DecodeRune(a, i);
    const base::DecodedRune rb = base::DecodeRune(b, j);
    if (ra.valid != rb.valid) return false;
    if (!ra.valid) {
      if (a[i] != b[j]) return false;
    } else if (ra.rune != rb.rune && base::FoldRune(ra.rune) != base::FoldRune(rb.rune)) {
      return false;
    }
    // Each side moves by its own width, since characters that fold alike may differ in length: the
    // Kelvin sign has three bytes, k one.
    i += ra.size;
    j += rb.size;
  }
  return i == a.size() && j == b.size();
}

bool HasToken(std::string_view list, std::string_view token) {
  size_t start = 0;
  bool in_field = false;
  // The extra round at list.size() acts as a separator and closes the last field: in "nav TOC" it
  // compares bytes 4 to 6.
  for (size_t i = 0; i <= list.size();) {
    bool space = true;
    size_t width = 1;
    if (i < list.size()) {
      const base::DecodedRune r = base::DecodeRune(list, i);
      space = r.valid && base::IsSpace(r.rune);
      width = r.size;
    }
    if (space) {
      if (in_field && EqualFold(list.substr(start, i - start), token)) return true;
      in_field = false;
    } else if (!in_field) {
      in_field = true;
      start = i;
    }
    i += width;
  }
  return false;
}

bool HasTokenBytes(std::string_view list, std::string_view token) {
  size_t i = 0;
  while (i < list.size()) {
    while (i < list.size() && (list[i] == ' ' || list[i] == '\t' || list[i] == '\n' || list[i] == '\r')) ++i;
    const size_t start = i;
    while (i < list.size() && !(list[i] == ' ' || list[i] == '\t' || list[i] == '\n' || list[i] == '\r')) ++i;
    // Separators at the end leave an empty field, which must not match an empty token.
    if (i > start && EqualFold(list.substr(start, i - start), token)) return true;
  }
  return false;
}

}  // namespace quorl::plugins::readers_epub::backend::epub::words
