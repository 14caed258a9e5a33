// For tests and the fuzzer only: the wikilink and code-span rules read
// plainly, search by search, to check the linear scanner against. It re-scans
// freely and is quadratic on long runs of brackets or backticks.
#pragma once

#include <string_view>
#include <vector>

#include "shared/note/markdown/wikilink.h"

namespace quorl::shared::note::markdown::testing_reference {

inline std::vector<domain::ByteRange> ReferenceCodeSpans(std::string_view line) {
  std::vector<domain::ByteRange> spans;
  size_t i = 0;
  while (i < line.size()) {
    if (line[i] != '`') {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < line.size() && line[j] == '`') ++j;
    const size_t n = j - i;
    bool closed = false;
    // Looks for the next run of exactly n, stepping over whole runs of other lengths. In "`a`` b`"
    // the run at 0 has n = 1, the run of two at 2 is passed over, and the one at 6 closes the span
    // 0 to 7.
    for (size_t k = j; k < line.size();) {
      if (line[k] != '`') {
        ++k;
        continue;
      }
      size_t m = k;
      while (m < line.size() && line[m] == '`') ++m;
      if (m - k == n) {
        spans.push_back({static_cast<int64_t>(i), static_cast<int64_t>(m)});
        i = m;
        closed = true;
        break;
      }
      k = m;
    }
    // An unclosed run is skipped whole, so its tail cannot open a shorter span: "````" gives none.
    if (!closed) i = j;
  }
  return spans;
}

inline std::vector<Wikilink> ReferenceWikilinksIn(std::string_view line) {
  std::vector<Wikilink> links;
  const auto spans = ReferenceCodeSpans(line);
  size_t pos = 0;
  for (;;) {
    const size_t at = line.find("[[", pos);
    if (at == std::string_view::npos) break;
    const domain::ByteRange* holder = nullptr;
    for (const auto& s : spans) {
      // Spans never overlap, so at most one holds the "[[".
      if (static_cast<size_t>(s.Start) <= at && at < static_cast<size_t>(s.End)) holder = &s;
    }
    if (holder != nullptr) {
      pos = static_cast<size_t>(holder->End);
      continue;
    }
    const size_t close = line.find("]]", at + 2);
    if (close == std::string_view::npos) break;
    const std::string_view inside = line.substr(at + 2, close - at - 2);
    bool span_begins = false;
    for (const auto& s : spans) {
      // A span holding at was dealt with above, so only one starting past both opening brackets
      // matters. In "[[a`b]]`" the span starts at 3 and close is 5, so 3 < 7 rejects the link.
      if (static_cast<size_t>(s.Start) > at + 1 && static_cast<size_t>(s.Start) < close + 2) span_begins = true;
    }
    if (inside.find_first_of("[]") != std::string_view::npos || span_begins) {
      // One byte, not two: in "[[[Name]]" the try at 0 finds "[" inside, and the try at 1
      // succeeds.
      pos = at + 1;
      continue;
    }
    pos = close + 2;
    if (inside.empty()) continue;
    domain::Address target = domain::ParseAddress(inside);
    if (!target.Value.empty()) {
      links.push_back({static_cast<int64_t>(at), static_cast<int64_t>(close + 2), std::string(inside), target});
    }
  }
  return links;
}

}  // namespace quorl::shared::note::markdown::testing_reference
