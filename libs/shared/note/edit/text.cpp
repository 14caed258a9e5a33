/*
 * Compares texts and deals with their line breaks and positions, without keeping state between
 * calls. Normalize turns carriage returns into line feeds, LineEnding tells which ending a text
 * uses, and ToLineEnding puts that ending back. BreakAt knows more breaks than these three;
 * LineOffsets builds its table with it, and ColumnOffset needs the table made from the same text.
 */
#include "shared/note/edit/text.h"

#include <algorithm>

#include "base/unicode.h"

namespace quorl::shared::note::edit {

std::string Normalize(std::string_view text) {
  if (text.find('\r') == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out.push_back(text[i]);
      continue;
    }
    out.push_back('\n');
    // Skips the line feed of a pair, so "a\r\nb\rc" becomes "a\nb\nc".
    if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
  }
  return out;
}

namespace {

bool IsWhite(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// True when i is not inside a UTF-8 sequence of s.
bool IsCharBoundary(std::string_view s, size_t i) {
  return i == 0 || i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80;
}

}  // namespace

// Gives one replaced range of old_text, widened to whole words. Equal texts give an empty range at
// the end.
Difference Diff(std::string_view old_text, std::string_view new_text) {
  const int64_t old_size = static_cast<int64_t>(old_text.size());
  if (old_text == new_text) return Difference{old_size, old_size, ""};

  const size_t shorter = std::min(old_text.size(), new_text.size());
  size_t start = 0;
  while (start < shorter && old_text[start] == new_text[start]) ++start;
  // Back to the start of the word the change falls in.
  while (start > 0 && !(IsCharBoundary(old_text, start) && IsWhite(old_text[start - 1]))) --start;

  size_t suffix = 0;
  // Keeps the common end from overlapping the common start, which would make the lengths below
  // negative when a text repeats itself.
  const size_t max_suffix = shorter - start;
  while (suffix < max_suffix && old_text[old_text.size() - 1 - suffix] == new_text[new_text.size() - 1 - suffix]) {
    ++suffix;
  }
  // Forward to the white space that ends the changed word.
  while (suffix > 0 && !IsWhite(old_text[old_text.size() - suffix])) --suffix;

  // From "a cat b" to "a cow b" the start falls back from 3 to 2 and the suffix is " b", giving 2,
  // 5 and "cow".
  return Difference{static_cast<int64_t>(start), static_cast<int64_t>(old_text.size() - suffix),
                    std::string(new_text.substr(start, new_text.size() - suffix - start))};
}

namespace internal {

// Answers "\r\n" only if each line feed follows a carriage return and no carriage return stands
// alone; mixed text and text without breaks give "\n".
std::string_view LineEnding(std::string_view text) {
  bool has_line_feed = false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') {
      if (i == 0 || text[i - 1] != '\r') return "\n";
      has_line_feed = true;
    } else if (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')) {
      return "\n";
    }
  }
  return has_line_feed ? "\r\n" : "\n";
}

// Gives the length of the break in bytes, or 0 for none. An index past the end is allowed, so
// callers may look ahead.
size_t BreakAt(std::string_view s, size_t i) {
  if (i >= s.size()) return 0;
  const unsigned char c = static_cast<unsigned char>(s[i]);
  if (c == '\n') return 1;
  if (c == '\r') return i + 1 < s.size() && s[i + 1] == '\n' ? 2 : 1;
  if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x85) return 2;
  if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80) {
    const unsigned char c2 = static_cast<unsigned char>(s[i + 2]);
    if (c2 == 0xA8 || c2 == 0xA9) return 3;
  }
  return 0;
}

// Holds the start of each line and then the text's size: "a\nb" gives 0, 2, 3, and "a\n" gives 0,
// 2.
std::vector<size_t> LineOffsets(std::string_view text) {
  std::vector<size_t> offsets{0};
  for (size_t i = 0; i < text.size();) {
    const size_t n = BreakAt(text, i);
    if (n == 0) {
      ++i;
      continue;
    }
    i += n;
    offsets.push_back(i);
  }
  if (offsets.back() != text.size()) offsets.push_back(text.size());
  return offsets;
}

// Line and column count from 1, and columns count characters, not bytes. A column past the line's
// end gives that end.
size_t ColumnOffset(std::string_view text, const std::vector<size_t>& offsets, int64_t line, int64_t column) {
  if (line < 1 || line > LineCount(offsets)) return std::string_view::npos;
  size_t pos = offsets[line - 1];
  const size_t end = offsets[line];
  for (int64_t c = 1; c < column && pos < end; ++c) pos += base::DecodeRune(text, pos).size;
  return std::min(pos, end);
}

std::string_view LeadingBlanks(std::string_view s) {
  size_t n = 0;
  while (n < s.size() && (s[n] == ' ' || s[n] == '\t')) ++n;
  return s.substr(0, n);
}

bool IsBlankLine(std::string_view line) {
  for (size_t i = 0; i < line.size();) {
    if (line[i] == ' ' || line[i] == '\t') {
      ++i;
      continue;
    }
    const size_t n = BreakAt(line, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// Expects plain line feeds: a carriage return already there is copied, so "\r\n" would become
// "\r\r\n".
std::string ToLineEnding(std::string_view text, std::string_view eol) {
  if (eol == "\n") return std::string(text);
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n') {
      out.append(eol);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace internal
}  // namespace quorl::shared::note::edit
