#include "base/unicode.h"
#include "shared/note/markdown/fence.h"
#include "shared/note/markdown/internal.h"
#include "shared/note/markdown/lines.h"

namespace quorl::shared::note::markdown::internal {
namespace {

constexpr std::string_view kBlanks = " \t";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::string_view TrimClosingMarks(std::string_view text) {
  const std::string_view t = base::TrimRight(base::TrimRight(base::TrimRight(text, kBlanks), "#"), kBlanks);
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

std::vector<domain::Heading> Headings(std::string_view body) {
  std::vector<domain::Heading> headings;
  Fence fence;
  ForEachLine(body, [&](std::string_view line, size_t start, size_t number) {
    line = base::TrimRight(line, "\r");
    if (fence.IsCrossedBy(line) || fence.IsInside()) return;
    if (line.empty() || line.front() != '#') return;
    if (const auto h = ParseHeading(line)) {
      headings.push_back(domain::Heading{h->level, std::string(h->text), static_cast<int64_t>(number),
                                         static_cast<int64_t>(start)});
    }
  });
  return headings;
}

}  // namespace quorl::shared::note::markdown::internal
