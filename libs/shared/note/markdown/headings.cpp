/*
 * Turns single lines into headings and cuts their closing marks; following fences and counting
 * lines and offsets over a whole body is left to ScanBody, here asked for headings only.
 */
#include "base/unicode.h"
#include "shared/note/markdown/internal.h"

namespace quorl::shared::note::markdown::internal {
namespace {

constexpr std::string_view kBlanks = " \t";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::string_view TrimClosingMarks(std::string_view text) {
  // One run of marks goes, not several: "Word # # " loses its last "#" and ends as "Word #".
  const std::string_view t = base::TrimRight(base::TrimRight(base::TrimRight(text, kBlanks), "#"), kBlanks);
  // A heading of marks alone keeps one: "# ###" leaves "###", which trims to nothing, so its text
  // is "#".
  if (t.empty() && !text.empty()) return text.substr(0, 1);
  return t;
}

std::optional<HeadingLine> ParseHeading(std::string_view line) {
  size_t level = 0;
  while (level < line.size() && line[level] == '#') ++level;
  if (level == 0 || level > 6 || level == line.size() || !IsBlank(line[level])) return std::nullopt;
  const std::string_view rest = base::TrimLeft(line.substr(level), kBlanks);
  if (rest.empty()) return std::nullopt;
  return HeadingLine{static_cast<int64_t>(level), TrimClosingMarks(rest)};
}

std::vector<domain::Heading> Headings(std::string_view body) { return ScanBody(body, true, false).headings; }

}  // namespace quorl::shared::note::markdown::internal
