// Byte-level helpers of the editable document: line ends, the line map of the
// frontmatter, and the word-aligned difference of two texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorl::shared::note::edit {

// The text with every carriage return and line feed pair, then every lone
// carriage return, turned into a line feed.
std::string Normalize(std::string_view text);

// What a body edit changed: replacing the old text's bytes [Start, End) by
// Inserted gives the new text. Start lies at the beginning of a word and End
// before white space (or at the ends of the text).
struct Difference {
  int64_t Start = 0;
  int64_t End = 0;
  std::string Inserted;

  friend bool operator==(const Difference&, const Difference&) = default;
};

// The change from old_text to new_text, widened to whole words.
Difference Diff(std::string_view old_text, std::string_view new_text);

namespace internal {

// "\r\n" when the text has a line feed and every line feed follows a
// carriage return and no carriage return stands alone; "\n" otherwise.
std::string_view LineEnding(std::string_view text);

// The length of the line break that begins at s[i]: line feed, carriage
// return, carriage return with line feed, NEL, LINE SEPARATOR or PARAGRAPH
// SEPARATOR; 0 when none begins there.
size_t BreakAt(std::string_view s, size_t i);

// Byte offsets where the lines of text begin: 0, one entry after every line
// break, and the text's length when it does not end with a break. Line n
// (from 1) is [offsets[n-1], offsets[n]), its break included.
std::vector<size_t> LineOffsets(std::string_view text);

// The number of lines in a line map.
inline int64_t LineCount(const std::vector<size_t>& offsets) {
  return static_cast<int64_t>(offsets.size()) - 1;
}

// The byte offset of a column (from 1, in characters, an invalid byte
// counting as one) on a line (from 1), never past the line's end (before its
// break). npos when the line is not a line of the map.
size_t ColumnOffset(std::string_view text, const std::vector<size_t>& offsets, int64_t line, int64_t column);

// The blanks and tabs at the start of s.
std::string_view LeadingBlanks(std::string_view s);

// True when the line holds nothing but blanks, tabs and line-break bytes.
bool IsBlankLine(std::string_view line);

// Turns every line feed into eol (which is "\n" or "\r\n").
std::string ToLineEnding(std::string_view text, std::string_view eol);

}  // namespace internal
}  // namespace quorl::shared::note::edit
