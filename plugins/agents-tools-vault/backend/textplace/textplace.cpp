/*
 * Ties byte positions in a text to places in its source. GetSpans parses the selector of each
 * segment and lays the segments end to end. Its spans then feed FindPage, which turns a page into
 * a byte interval, and GetRanges, which turns a byte window into source places. The checks judge a
 * caller's numbers, and the last two functions build the link text. Nothing here keeps state, and
 * bad input comes back as an error with a message, except in GetSelector.
 */
#include "agents-tools-vault/backend/textplace/textplace.h"

#include <algorithm>
#include <cmath>

#include "base/format.h"
#include "shared/note/domain/url.h"
#include "shared/note/yaml/literal_json.h"

namespace quorl::plugins::agents_tools_vault::backend::textplace {

namespace yaml = shared::note::yaml;

namespace {

bool IsNumber(const yaml::Value& v) { return v.is_int() || v.is_float(); }
// Call only after IsNumber, since whatever is not an int is read as a float.
double NumberOf(const yaml::Value& v) { return v.is_int() ? static_cast<double>(v.int_value()) : v.float_value(); }

}  // namespace

base::Result<Selector> ParseSelector(std::string_view text) {
  Selector out;
  if (text.empty()) return out;
  QUORL_ASSIGN_OR_RETURN(yaml::Value value, yaml::ReadLiteralJson(text));
  if (!value.is_map()) return base::Fail(base::NewError("a selector is a JSON object"));
  // A key that is missing or null leaves its field at the default.
  if (const yaml::Value* page = value.Find("page"); page && !page->is_null()) {
    if (page->is_int() && page->fits_int64()) {
      out.Page = page->int_value();
    } else if (page->is_float() && page->float_value() == std::floor(page->float_value()) &&
               std::fabs(page->float_value()) < 9e15) {
      // A whole float such as 3.0 is taken as page 3, while 3.5 is refused. The bound keeps the
      // cast within int64 and in the range where a double holds whole numbers exactly; it also
      // stops infinity, which equals its own floor.
      out.Page = static_cast<int64_t>(page->float_value());
    } else {
      return base::Fail(base::NewError("the page of a selector is a whole number"));
    }
  }
  if (const yaml::Value* cfi = value.Find("cfi"); cfi && !cfi->is_null()) {
    if (!cfi->is_string()) return base::Fail(base::NewError("the cfi of a selector is a text"));
    out.CFI = cfi->string_value();
  }
  if (const yaml::Value* t = value.Find("t"); t && !t->is_null()) {
    if (!t->is_list()) return base::Fail(base::NewError("the t of a selector is a list of numbers"));
    for (const yaml::Value& item : t->items()) {
      // One item that is not a number refuses the whole selector.
      if (!IsNumber(item)) return base::Fail(base::NewError("the t of a selector is a list of numbers"));
      out.T.push_back(NumberOf(item));
    }
  }
  return out;
}

Selector GetSelector(std::string_view text) {
  auto parsed = ParseSelector(text);
  return parsed ? *parsed : Selector{};
}

base::Result<std::vector<Span>> GetSpans(const std::vector<ports::TextSegment>& segments, int64_t offset) {
  std::vector<Span> out;
  out.reserve(segments.size());
  for (const ports::TextSegment& segment : segments) {
    auto selector = ParseSelector(segment.Selector);
    if (!selector) {
      // The offset moves only at the end of a pass, so here it is still the start of the failing
      // segment.
      return base::Fail(base::Errorf("segment at byte %d has an invalid selector %q: %w", offset, segment.Selector,
                                     selector.error()));
    }
    const int64_t end = offset + static_cast<int64_t>(segment.Text.size());
    out.push_back({offset, end, std::move(*selector)});
    offset = end;
  }
  return out;
}

// Tracks the lowest and highest page along the way for the error message. Page 0 means no page and
// is skipped, so lowest stays 0 only when no span has one.
base::Result<std::pair<int64_t, int64_t>> FindPage(int64_t page, const std::vector<Span>& spans) {
  int64_t lowest = 0, highest = 0;
  bool found = false;
  int64_t start = 0, end = 0;
  for (const Span& span : spans) {
    const int64_t p = span.Selector.Page;
    if (p == 0) continue;
    lowest = lowest == 0 ? p : std::min(lowest, p);
    highest = std::max(highest, p);
    if (p == page) {
      // The first match fixes the start and each later one moves the end. With pages 4, 5, 4 on
      // [0,2), [2,4), [4,6), page 4 gives [0,6), page 5's bytes included.
      if (!found) start = span.Start;
      end = span.End;
      found = true;
    }
  }
  if (lowest == 0) return base::Fail(base::NewError("the text has no pages; read it by start and length"));
  if (!found) {
    return base::Fail(base::Errorf("the text has no page %d: its pages are %d to %d", page, lowest, highest));
  }
  return std::pair{start, end};
}

std::vector<Range> GetRanges(const std::vector<Span>& spans, int64_t from, int64_t to) {
  std::vector<Range> out;
  for (const Span& span : spans) {
    const int64_t start = std::max(span.Start, from);
    const int64_t end = std::min(span.End, to);
    // Drops spans outside the window, those of no length and those without a place.
    if (start >= end || span.Selector.IsEmpty()) continue;
    // Compares with the last range made, not the previous span, so a span without a selector does
    // not break a run. Requiring page 1 or more keeps times and CFIs, whose page is 0, apart.
    if (span.Selector.Page >= 1 && !out.empty() && out.back().Selector.Page == span.Selector.Page) {
      // Measured from the range's own start, so skipped bytes inside the run count too.
      out.back().Length = end - out.back().Start;
      continue;
    }
    out.push_back({start, end - start, span.Selector});
  }
  return out;
}

// Start 0 of an empty text passes, so an empty text can be read. Otherwise the start must lie
// before the end: for 500 bytes, 499 passes and 500 fails.
base::Result<void> CheckStart(int64_t start, int64_t size) {
  if (start < size || (start == size && size == 0)) return base::Ok();
  return base::Fail(base::Errorf("start %d is past the end of the text, which is %d bytes long", start, size));
}

base::Result<void> CheckRead(int64_t page, int64_t start, int64_t length) {
  // The order decides which value is named when several are negative.
  const std::pair<const char*, int64_t> values[] = {{"page", page}, {"start", start}, {"length", length}};
  for (const auto& [name, value] : values) {
    if (value < 0) return base::Fail(base::Errorf("%s is %d: give a number of zero or more", name, value));
  }
  // Zero counts as not given, so a page together with a length is accepted.
  if (page > 0 && start > 0) {
    return base::Fail(base::NewError("give a page, or a start and a length, not a page and a start"));
  }
  return base::Ok();
}

std::string EscapeSegment(std::string_view path) {
  return ::quorl::shared::note::domain::PercentEncode(path, ::quorl::shared::note::domain::kNoteSegmentKept);
}

std::string FormatAddress(std::string_view path, int64_t start, int64_t length) {
  return ::quorl::shared::note::domain::FormatPassageAddress(path, start, length);
}

}  // namespace quorl::plugins::agents_tools_vault::backend::textplace
