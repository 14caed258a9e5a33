/*
 * Renders issues over decoded code points rather than bytes, so a column counts characters even
 * after non-ASCII text.
 */
#include "shared/cel/report.h"

#include "shared/cel/lexer.h"

namespace quorl::shared::cel {

std::string FormatIssues(std::string_view text, std::span<const Issue> issues) {
  const std::u32string runes = DecodeText(text);
  std::string out;
  for (const Issue& issue : issues) {
    if (!out.empty()) out += "\n";
    const int32_t line = issue.location.line;
    const int32_t column = issue.location.column;
    // Columns are stored from 0 and printed from 1: a stored 4 prints as 5 and puts four dots
    // before the caret.
    out += "ERROR: <input>:" + std::to_string(line) + ":" + std::to_string(column + 1) + ": " + issue.message;
    if (line < 1) continue;
    // The issue's line of the text, and a caret under its column.
    size_t start = 0;
    // A line number past the text yields an empty excerpt.
    for (int32_t l = 1; l < line && start < runes.size(); ++start) {
      if (runes[start] == U'\n') ++l;
    }
    size_t end = start;
    while (end < runes.size() && runes[end] != U'\n') ++end;
    out += "\n | " + EncodeText(std::u32string_view(runes).substr(start, end - start));
    out += "\n | " + std::string(static_cast<size_t>(std::max(column, 0)), '.') + "^";
  }
  return out;
}

}  // namespace quorl::shared::cel
