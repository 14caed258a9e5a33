/*
 * Reads headings and trimmed text runs out of a Markdown body, and writes heading lines and blocks
 * back so that the same rules read them again. Sections walks the body line by line, lets a fence
 * tracker hide fenced code and hands the other lines to ParseHeadingLine; the offsets it returns
 * fit only the body it scanned. On the writing side Insert asks InsertText for the text, which
 * asks Separator how many line breaks must come first. The functions share no state beyond their
 * arguments.
 */
#include "views-flashcards-studio/backend/domain/format/scan.h"

#include "base/unicode.h"
#include "shared/note/edit/text.h"
#include "shared/note/markdown/fence.h"

namespace quorl::plugins::views_flashcards_studio::domain::format {
namespace {

constexpr std::string_view kBlanks = " \t";
// Narrower than IsWhite: a form feed or vertical tab at the end of a run stays part of the text.
constexpr std::string_view kTrailing = " \t\r\n";

}  // namespace

bool IsWhite(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

bool IsWhiteLine(std::string_view line) {
  for (char c : line) {
    if (!IsWhite(c)) return false;
  }
  return true;
}

std::string_view TrimWhite(std::string_view s) {
  while (!s.empty() && IsWhite(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsWhite(s.back())) s.remove_suffix(1);
  return s;
}

std::optional<HeadingText> ParseHeadingLine(std::string_view line, int lowest, int highest) {
  // Lets the bare heading "##\r" pass the check below, which accepts only a blank or the line's
  // end after the signs.
  line = base::TrimRight(line, "\r");
  size_t n = 0;
  while (n < line.size() && line[n] == '#') ++n;
  if (n == 0 || static_cast<int>(n) < lowest || static_cast<int>(n) > highest) return std::nullopt;
  // "#tag" is no heading, while "##" alone is one with an empty text.
  if (n < line.size() && line[n] != ' ' && line[n] != '\t') return std::nullopt;
  std::string_view text = TrimWhite(line.substr(n));
  // A closing run counts only after a blank or as the whole text: "## Name ##" gives "Name", "##
  // C#" keeps "C#", and "## ##" gives an empty text.
  if (!text.empty() && text.back() == '#') {
    const std::string_view left = base::TrimRight(text, "#");
    if (left.empty()) {
      text = left;
    } else if (left.back() == ' ' || left.back() == '\t') {
      text = base::TrimRight(left, kBlanks);
    }
  }
  return HeadingText{static_cast<int>(n), text};
}

std::vector<ScannedSection> Sections(std::string_view body, int lowest, int highest) {
  std::vector<ScannedSection> out;
  shared::note::markdown::Fence fence;
  const auto length = static_cast<int64_t>(body.size());
  size_t start = 0;
  for (;;) {
    const size_t feed = body.find('\n', start);
    const size_t end = feed == std::string_view::npos ? body.size() : feed;
    const std::string_view line = body.substr(start, end - start);
    // The fence sees the lines only through IsCrossedBy, so that call must come first and for each
    // line; with the operands swapped, the line that closes a fence would go unseen.
    const bool skipped = fence.IsCrossedBy(line) || fence.IsInside();
    if (!skipped) {
      if (auto heading = ParseHeadingLine(line, lowest, highest)) {
        // A section ends at the next recognised heading of whatever level. With level 1 allowed,
        // "# A\nx\n# B" gives A head 0, from 4, to 6, and B head 6 with from and to at 9, the
        // body's length.
        if (!out.empty()) out.back().to = static_cast<int64_t>(start);
        const int64_t from = feed == std::string_view::npos ? length : static_cast<int64_t>(feed + 1);
        out.push_back({heading->level, std::string(heading->text), static_cast<int64_t>(start), from, length});
      }
    }
    if (feed == std::string_view::npos) break;
    start = feed + 1;
  }
  return out;
}

// Needs 0 <= from <= to <= the body's size. For "\n  a\n\n" over 0 to 6 the text is "  a" and end
// is 4, an offset into the body as it stands, not into the normalised text.
TrimmedRun ReadTrimmedRun(std::string_view body, int64_t from, int64_t to) {
  auto pos = static_cast<size_t>(from);
  const auto stop = static_cast<size_t>(to);
  while (pos < stop) {
    size_t end = body.find('\n', pos);
    if (end == std::string_view::npos || end > stop) end = stop;
    if (!IsWhiteLine(body.substr(pos, end - pos))) break;
    pos = end < stop ? end + 1 : stop;
  }
  size_t end = stop;
  while (end > pos && kTrailing.find(body[end - 1]) != std::string_view::npos) --end;
  // Nothing but white space: end falls back to from, not to the place the skipping reached.
  if (end <= pos) return {std::string(), from};
  return {shared::note::edit::Normalize(body.substr(pos, end - pos)), static_cast<int64_t>(end)};
}

std::string TrimBlankLines(std::string_view text) {
  return ReadTrimmedRun(text, 0, static_cast<int64_t>(text.size())).text;
}

std::string OneLine(std::string_view text) {
  // Normalising comes first because the search below knows only line feeds. A text that starts
  // with a line break gives an empty name.
  std::string normal = shared::note::edit::Normalize(text);
  const size_t feed = normal.find('\n');
  if (feed != std::string::npos) normal.resize(feed);
  // The white space a heading line's reader trims, no more: a name that
  // ends in another space (a no-break space) reads back with it.
  return std::string(TrimWhite(normal));
}

// Expects a level that is not negative and a text of one line. Level 2 with "a #" gives "## a #
// #", which ParseHeadingLine reads back as "a #"; "C#" needs no closing run.
std::string HeadingLineOf(int level, std::string_view text) {
  std::string line(static_cast<size_t>(level), '#');
  if (!text.empty()) {
    line += ' ';
    line += text;
  }
  // Number signs that end the text after a blank (or make all of it) would
  // read as the heading's closing run and be lost: a closing run of its own
  // keeps them.
  if (text.ends_with('#')) {
    const std::string_view left = base::TrimRight(text, "#");
    if (left.empty() || left.back() == ' ' || left.back() == '\t') line += " #";
  }
  return line;
}

// A closing run counts as content: for "## A ##\n" the result is head + 7.
int64_t HeadingContentEnd(std::string_view body, const ScannedSection& section) {
  std::string_view line = body.substr(section.head, section.from - section.head);
  while (!line.empty() && kTrailing.find(line.back()) != std::string_view::npos) line.remove_suffix(1);
  return section.head + static_cast<int64_t>(line.size());
}

std::string_view Separator(std::string_view body, int64_t offset) {
  // Normalised so that the tests below need to know line feeds only. A last line holding just
  // spaces is not taken for an empty one and gets one more line feed.
  const std::string before = shared::note::edit::Normalize(body.substr(0, static_cast<size_t>(offset)));
  if (IsWhiteLine(before)) return "";
  if (before.ends_with("\n\n")) return "";
  if (before.ends_with('\n')) return "\n";
  return "\n\n";
}

std::string InsertText(std::string_view body, int64_t offset, std::string_view block) {
  std::string text(Separator(body, offset));
  text += block;
  text += '\n';
  // Keeps a blank line between the block and the text that follows it.
  if (offset < static_cast<int64_t>(body.size())) text += '\n';
  return text;
}

base::Result<void> Insert(shared::note::edit::Document& doc, int64_t offset, std::string_view block) {
  return doc.SpliceBody(offset, offset, InsertText(doc.Body(), offset, block));
}

// Gives 0 when all before offset is white. Unlike kTrailing, this also steps back over form feeds
// and vertical tabs.
int64_t ContentEndBefore(std::string_view body, int64_t offset) {
  auto end = static_cast<size_t>(offset);
  while (end > 0 && IsWhite(body[end - 1])) --end;
  return static_cast<int64_t>(end);
}

}  // namespace quorl::plugins::views_flashcards_studio::domain::format
