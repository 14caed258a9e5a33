// Where the text of a version comes from in its source (a page of a PDF,
// an EPUB position, a time in a recording), and the passage address agents
// link to. Offsets and lengths count bytes of UTF-8 text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "agents-tools-vault/backend/ports/ports.h"
#include "base/result.h"

namespace quorl::plugins::agents_tools_vault::backend::textplace {

struct Selector {
  int64_t Page = 0;  // from 1; 0 for none
  std::string CFI;
  std::vector<double> T;  // seconds: start, and end when given
  bool IsEmpty() const { return Page == 0 && CFI.empty() && T.empty(); }
};

// [Start, End) of one segment in the whole text.
struct Span {
  int64_t Start = 0;
  int64_t End = 0;
  textplace::Selector Selector;
};

struct Range {
  int64_t Start = 0;
  int64_t Length = 0;
  textplace::Selector Selector;
};

// The empty text is the empty selector; other texts are a JSON object with
// "page", "cfi" and "t" (other keys ignored).
base::Result<Selector> ParseSelector(std::string_view text);
// As ParseSelector, the empty selector for a text that does not decode.
Selector GetSelector(std::string_view text);
// The spans of segments laid end to end from offset.
base::Result<std::vector<Span>> GetSpans(const std::vector<ports::TextSegment>& segments, int64_t offset);
// [start, end) of a page: from its first span to its last.
base::Result<std::pair<int64_t, int64_t>> FindPage(int64_t page, const std::vector<Span>& spans);
// The places of the window [from, to): spans of one page in a row make one range.
std::vector<Range> GetRanges(const std::vector<Span>& spans, int64_t from, int64_t to);
base::Result<void> CheckStart(int64_t start, int64_t size);
base::Result<void> CheckRead(int64_t page, int64_t start, int64_t length);
// The path escaped as one URL path segment.
std::string EscapeSegment(std::string_view path);
// "quorl:<path as one segment>?start=<start>&length=<length>"
std::string FormatAddress(std::string_view path, int64_t start, int64_t length);

}  // namespace quorl::plugins::agents_tools_vault::backend::textplace
