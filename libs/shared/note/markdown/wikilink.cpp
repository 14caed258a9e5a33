#include "shared/note/markdown/wikilink.h"

#include <algorithm>
#include <array>
#include <optional>
#include <unordered_map>

#include "base/unicode.h"
#include "shared/note/markdown/fence.h"
#include "shared/note/markdown/lines.h"

namespace quorl::shared::note::markdown {
namespace {

constexpr size_t kNone = std::string_view::npos;

// The code spans of a line one after another from the left. A run of
// backticks opens a span that the next run of the same length closes; a run
// no later run matches is text, and the search goes on after it. Only the
// last start of each run length is kept (a line of n bytes holds fewer than
// sqrt(2n) lengths), so neither the runs nor the spans take room as many as
// they are, and each run is read twice at most: once to find the lengths,
// once in the walk, inside a span or not.
class CodeSpanWalk {
 public:
  explicit CodeSpanWalk(std::string_view line) : line_(line) {
    short_.fill(kNone);
    next_ = line.find('`');
    for (size_t i = next_; i != kNone;) {
      const size_t end = RunEnd(i);
      Last(end - i) = i;
      i = line.find('`', end);
    }
  }

  std::optional<domain::ByteRange> Next() {
    while (next_ != kNone) {
      const size_t open = next_;
      const size_t length = RunEnd(open) - open;
      next_ = line_.find('`', open + length);
      if (Last(length) == open) continue;  // never closed
      // A later run has this length: the first of them closes the span.
      for (size_t i = next_;;) {
        const size_t end = RunEnd(i);
        if (end - i == length) {
          next_ = line_.find('`', end);
          return domain::ByteRange{static_cast<int64_t>(open), static_cast<int64_t>(end)};
        }
        i = line_.find('`', end);
      }
    }
    return std::nullopt;
  }

 private:
  // The start of the last run of length seen so far; the short lengths of
  // everyday lines need no allocation.
  size_t& Last(size_t length) { return length < short_.size() ? short_[length] : long_[length]; }

  size_t RunEnd(size_t start) const {
    size_t end = start;
    while (end < line_.size() && line_[end] == '`') ++end;
    return end;
  }

  std::string_view line_;
  std::array<size_t, 16> short_;               // by run length, the start of its last run
  std::unordered_map<size_t, size_t> long_;    // the same for longer runs
  size_t next_ = kNone;  // where the walk reads the next run
};

}  // namespace

std::vector<domain::ByteRange> CodeSpans(std::string_view line) {
  std::vector<domain::ByteRange> spans;
  CodeSpanWalk walk(line);
  while (const auto span = walk.Next()) spans.push_back(*span);
  return spans;
}

namespace {

// Calls found(at, close, target) for each wikilink of line: "[[" at at, "]]"
// at close, the target as views into line.
template <typename Found>
void ScanWikilinks(std::string_view line, Found&& found) {
  size_t pos = line.find("[[");
  if (pos == kNone) return;

  // Spans are read as the "[[" move on: the first one that does not end at
  // or before the current "[[".
  CodeSpanWalk spans(line);
  std::optional<domain::ByteRange> span = spans.Next();

  // Every start below moves forward only, so each search reuses its last answer.
  Forward next_close([line](size_t from) { return line.find("]]", from); });
  // A loop of its own: find_first_of asks memchr of the set for every byte.
  Forward next_bracket([line](size_t from) {
    for (size_t i = from; i < line.size(); ++i) {
      if (line[i] == '[' || line[i] == ']') return i;
    }
    return kNone;
  });

  while ((pos = line.find("[[", pos)) != kNone) {
    const size_t at = pos;
    while (span && static_cast<size_t>(span->End) <= at) span = spans.Next();
    const bool in_span = span.has_value();
    if (in_span && static_cast<size_t>(span->Start) <= at) {
      pos = static_cast<size_t>(span->End);
      continue;
    }
    const size_t close = next_close.At(at + 2);
    if (close == kNone) break;  // unclosed: nothing later on this line is a link
    // span is the first span starting after this "[[" (an earlier one ended
    // before it), so one look tells whether a span begins inside.
    const bool span_inside = in_span && static_cast<size_t>(span->Start) < close + 2;
    if (span_inside || next_bracket.At(at + 2) < close) {
      pos = at + 1;
      continue;
    }
    pos = close + 2;
    if (close == at + 2) continue;  // "[[]]"
    const domain::AddressView target = domain::ParseAddressView(line.substr(at + 2, close - at - 2));
    if (target.Value.empty()) continue;
    found(at, close, target);
  }
}

}  // namespace

std::vector<Wikilink> WikilinksIn(std::string_view line) {
  std::vector<Wikilink> links;
  ScanWikilinks(line, [&](size_t at, size_t close, domain::AddressView target) {
    links.push_back(Wikilink{static_cast<int64_t>(at), static_cast<int64_t>(close + 2),
                             std::string(line.substr(at + 2, close - at - 2)),
                             domain::Address{std::string(target.Scheme), std::string(target.Value)}});
  });
  return links;
}

void ForEachWikilinkTarget(std::string_view line, const std::function<void(domain::AddressView)>& found) {
  ScanWikilinks(line, [&](size_t, size_t, domain::AddressView target) { found(target); });
}

std::vector<Wikilink> WikilinksInText(std::string_view text) {
  std::vector<Wikilink> links;
  Fence fence;
  ForEachLine(text, [&](std::string_view line, size_t start, size_t) {
    line = base::TrimRight(line, "\r");
    if (fence.IsCrossedBy(line) || fence.IsInside()) return;
    if (line.find("[[") == kNone) return;
    for (Wikilink& link : WikilinksIn(line)) {
      link.At += static_cast<int64_t>(start);
      link.To += static_cast<int64_t>(start);
      links.push_back(std::move(link));
    }
  });
  return links;
}

}  // namespace quorl::shared::note::markdown
