// The one line and heading scanner of the flashcard formats, aware of fenced
// code, and the small text rules the deck and card model formats share.
// All offsets are byte offsets into the body that was scanned.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "shared/note/edit/document.h"

namespace quorl::plugins::views_flashcards_studio::domain::format {

// One recognised heading line and the text that follows it.
struct ScannedSection {
  int level = 0;
  std::string name;   // heading text, trimmed, closing number signs gone
  int64_t head = 0;   // first byte of the heading line
  int64_t from = 0;   // just after the heading line's line feed
  int64_t to = 0;     // the next recognised heading line, or the body length

  friend bool operator==(const ScannedSection&, const ScannedSection&) = default;
};

struct HeadingText {
  int level = 0;
  std::string_view text;
};

// Space, tab, carriage return, line feed, form feed or vertical tab.
bool IsWhite(char c);
// Whether the line holds white characters only.
bool IsWhiteLine(std::string_view line);
// The text without its leading and trailing white characters.
std::string_view TrimWhite(std::string_view s);

// A heading of a level in [lowest, highest] when line (without its line
// feed; trailing carriage returns are ignored) is one.
std::optional<HeadingText> ParseHeadingLine(std::string_view line, int lowest, int highest);

// The headings of levels [lowest, highest] outside fenced code, in order.
std::vector<ScannedSection> Sections(std::string_view body, int lowest, int highest);

struct TrimmedRun {
  std::string text;  // normalised to line feeds
  int64_t end = 0;   // where the text ends in the body
};
// The text of [from, to) without its leading blank lines and trailing white
// space; the first line's indentation stays.
TrimmedRun ReadTrimmedRun(std::string_view body, int64_t from, int64_t to);
std::string TrimBlankLines(std::string_view text);
// The first line, normalised and trimmed.
std::string OneLine(std::string_view text);
// "## text", or "##" alone for an empty text; " #" closes it when the text
// ends in number signs that a reader would take for a closing run.
std::string HeadingLineOf(int level, std::string_view text);
// Where a heading line's content ends: head plus the line without its
// trailing blanks and line breaks.
int64_t HeadingContentEnd(std::string_view body, const ScannedSection& section);
// The line breaks a new block at offset needs before it: none at the start of
// a blank body or after a blank line, else enough for one blank line.
std::string_view Separator(std::string_view body, int64_t offset);
// The text that puts a block at offset: separator, block and line feed, and
// one more line feed when text follows the offset.
std::string InsertText(std::string_view body, int64_t offset, std::string_view block);
// Splices InsertText at offset of the document's body.
base::Result<void> Insert(shared::note::edit::Document& doc, int64_t offset, std::string_view block);
// The end of the last non-white-space byte before offset.
int64_t ContentEndBefore(std::string_view body, int64_t offset);

}  // namespace quorl::plugins::views_flashcards_studio::domain::format
