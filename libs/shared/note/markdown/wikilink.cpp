#include "shared/note/markdown/wikilink.h"

#include <algorithm>

#include "base/unicode.h"
#include "shared/note/markdown/fence.h"
#include "shared/note/markdown/lines.h"

namespace quorl::shared::note::markdown {
namespace {

constexpr size_t kNone = std::string_view::npos;

// The first position at or after a start where something is found, for a
// walk whose starts never go back. An answer stays right for every later start
// up to it, so each byte is searched at most once and the walk stays linear
// however often it asks.
template <typename Find>
class Forward {
 public:
  explicit Forward(Find find) : find_(find) {}

  size_t At(size_t start) {
    if (!known_ || at_ < start) {
      at_ = find_(start);
      known_ = true;
    }
    return at_;
  }

 private:
  Find find_;
  size_t at_ = kNone;
  bool known_ = false;
};

}  // namespace

std::vector<domain::ByteRange> CodeSpans(std::string_view line) {
  std::vector<domain::ByteRange> spans;
  if (line.find('`') == kNone) return spans;

  // Maximal runs of backticks, in order.
  struct Run {
    size_t start;
    size_t len;
  };
  std::vector<Run> runs;
  size_t longest = 0;
  for (size_t i = line.find('`'); i != kNone; i = line.find('`', i)) {
    size_t j = i;
    while (j < line.size() && line[j] == '`') ++j;
    runs.push_back({i, j - i});
    longest = std::max(longest, j - i);
    i = j;
  }

  // For each run, the next run of the same length. Looking each closing run up
  // by length, instead of scanning ahead from every opening run, keeps long
  // lines of unclosed runs linear.
  std::vector<size_t> next_same(runs.size(), kNone);
  std::vector<size_t> latest(longest + 1, kNone);
  for (size_t r = runs.size(); r-- > 0;) {
    next_same[r] = latest[runs[r].len];
    latest[runs[r].len] = r;
  }

  for (size_t r = 0; r < runs.size();) {
    const size_t close = next_same[r];
    if (close == kNone) {
      ++r;  // never closed: no span, the search goes on after this run
      continue;
    }
    spans.push_back({static_cast<int64_t>(runs[r].start),
                     static_cast<int64_t>(runs[close].start + runs[close].len)});
    r = close + 1;
  }
  return spans;
}

namespace {

// Calls found(at, close, target) for each wikilink of line: "[[" at at, "]]"
// at close, the target as views into line.
template <typename Found>
void ScanWikilinks(std::string_view line, Found&& found) {
  size_t pos = line.find("[[");
  if (pos == kNone) return;

  const std::vector<domain::ByteRange> spans = CodeSpans(line);
  size_t span = 0;  // the first span that does not end at or before the current "[["

  // Every start below moves forward only, so each search reuses its last answer.
  Forward next_close([line](size_t from) { return line.find("]]", from); });
  Forward next_bracket([line](size_t from) { return line.find_first_of("[]", from); });

  while ((pos = line.find("[[", pos)) != kNone) {
    const size_t at = pos;
    while (span < spans.size() && static_cast<size_t>(spans[span].End) <= at) ++span;
    const bool in_span = span < spans.size();
    if (in_span && static_cast<size_t>(spans[span].Start) <= at) {
      pos = static_cast<size_t>(spans[span].End);
      continue;
    }
    const size_t close = next_close.At(at + 2);
    if (close == kNone) break;  // unclosed: nothing later on this line is a link
    // spans[span] is the first span starting after this "[[" (an earlier one
    // ended before it), so one look tells whether a span begins inside.
    const bool span_inside = in_span && static_cast<size_t>(spans[span].Start) < close + 2;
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
