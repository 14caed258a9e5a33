/*
 * Finds where a query's words occur in a text and cuts a short piece around the first match.
 * CutSnippet decodes a byte window around the offset and searches only that window. From there
 * positions are UTF-16 units counted from the window's start, and the tables built while decoding
 * turn them back into bytes for the cut. Ranges are rebased to the snippet last, once both ends
 * lie on character boundaries.
 */
#include "core/kernel/domain/snippet/snippet.h"

#include <algorithm>

#include "base/unicode.h"

namespace quorl::core::kernel::domain::snippet {

namespace {

constexpr int64_t kSideBytes = 1920;
constexpr int64_t kSnippetUnits = 240;
constexpr int64_t kLeadUnits = 60;
// One UTF-16 unit long, which CutSnippet relies on when it moves the ranges by one for a leading
// mark.
constexpr char kEllipsis[] = "\u2026";

bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

bool IsWordRune(char32_t r) { return base::IsLetterOrDigit(r) && !base::IsCJK(r); }

// A text as characters, with the byte and UTF-16 offsets where each begins
// and, last, those of the end.
struct Decoded {
  std::u32string runes;  // as they are
  std::vector<size_t> bytes;
  std::vector<int64_t> units;
};

Decoded Decode(std::string_view text) {
  Decoded d;
  int64_t units = 0;
  for (size_t i = 0; i < text.size();) {
    const base::DecodedRune r = base::DecodeRune(text, i);
    d.runes.push_back(r.rune);
    d.bytes.push_back(i);
    d.units.push_back(units);
    units += r.rune > 0xFFFF ? 2 : 1;
    i += r.size;
  }
  // The closing entry makes both tables one longer than runes, so a match that ends with the text
  // can still look up its end.
  d.bytes.push_back(text.size());
  d.units.push_back(units);
  return d;
}

std::vector<std::u32string> Words(std::string_view query) {
  std::vector<std::u32string> words;
  std::u32string word;
  for (size_t i = 0; i < query.size();) {
    const base::DecodedRune r = base::DecodeRune(query, i);
    i += r.size;
    if (base::IsSpace(r.rune)) {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
      continue;
    }
    word.push_back(base::ToLowerRune(r.rune));
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

std::vector<UnitRange> SpansOf(const Decoded& d, std::string_view query) {
  const std::vector<std::u32string> words = Words(query);
  std::vector<UnitRange> ranges;
  if (words.empty() || d.runes.empty()) return ranges;
  std::u32string lowered = d.runes;
  // Lowering maps one rune to one rune, so an index found in lowered also fits d.runes and
  // d.units.
  for (char32_t& r : lowered) r = base::ToLowerRune(r);
  const size_t n = lowered.size();
  for (size_t w = 0; w < words.size(); ++w) {
    const std::u32string& word = words[w];
    const bool last = w + 1 == words.size();
    // Stepping by one rune finds overlapping occurrences too: 京京 in 京京京 is found at 0 and 1, and
    // the merge below makes {0,3} of them.
    for (size_t k = lowered.find(word); k != std::u32string::npos; k = lowered.find(word, k + 1)) {
      if (k > 0 && IsWordRune(d.runes[k - 1])) continue;
      const size_t end = k + word.size();
      if (!last && end < n && IsWordRune(d.runes[end])) continue;
      ranges.push_back(UnitRange{d.units[k], d.units[end]});
    }
  }
  std::sort(ranges.begin(), ranges.end(),
            [](const UnitRange& a, const UnitRange& b) { return a.Start < b.Start || (a.Start == b.Start && a.End > b.End); });
  std::vector<UnitRange> merged;
  for (const UnitRange& r : ranges) {
    // Starts are in order, so only the last merged range can meet the next one: {0,3} and {3,5}
    // become {0,5}.
    if (!merged.empty() && r.Start <= merged.back().End) {
      merged.back().End = std::max(merged.back().End, r.End);
    } else {
      merged.push_back(r);
    }
  }
  return merged;
}

}  // namespace

std::vector<UnitRange> Spans(std::string_view text, std::string_view query) { return SpansOf(Decode(text), query); }

std::pair<std::string, std::vector<UnitRange>> CutSnippet(std::string_view text, int64_t offset,
                                                          std::string_view query) {
  const auto size = static_cast<int64_t>(text.size());
  offset = std::clamp<int64_t>(offset, 0, size);
  int64_t from = std::max<int64_t>(offset - kSideBytes, 0);
  int64_t to = std::min(offset + kSideBytes, size);
  while (from > 0 && IsContinuation(text[static_cast<size_t>(from)])) --from;
  while (to < size && IsContinuation(text[static_cast<size_t>(to)])) ++to;
  const std::string_view window = text.substr(static_cast<size_t>(from), static_cast<size_t>(to - from));
  const Decoded d = Decode(window);
  std::vector<UnitRange> ranges = SpansOf(d, query);

  const int64_t total = d.units.back();
  // A window that leaves text out holds at least 1920 bytes, and UTF-8 takes at most three bytes a
  // unit, so it has 640 units or more. What returns here is the whole text and needs no marks.
  if (total <= kSnippetUnits) return {std::string(window), std::move(ranges)};

  // The units before the offset: the offset is at a character boundary or
  // inside a character, which then counts as before it.
  const auto offset_byte = static_cast<size_t>(std::min(offset - from, to - from));
  const int64_t anchor = d.units[static_cast<size_t>(
      std::lower_bound(d.bytes.begin(), d.bytes.end(), offset_byte) - d.bytes.begin())];
  const int64_t point = ranges.empty() ? anchor : ranges.front().Start;
  int64_t begin = point <= kLeadUnits ? 0 : point - kLeadUnits;
  int64_t end = std::min(begin + kSnippetUnits, total);
  // The character holding begin, and the first boundary at or after end.
  auto at_or_before = std::upper_bound(d.units.begin(), d.units.end(), begin) - 1;
  // The units table starts with 0 and ends with total, so neither search can miss. End was
  // computed before this rounding, so the cut can gain a unit on each side and reach 242.
  begin = *at_or_before;
  auto at_or_after = std::lower_bound(d.units.begin(), d.units.end(), end);
  end = *at_or_after;
  const size_t begin_byte = d.bytes[static_cast<size_t>(at_or_before - d.units.begin())];
  const size_t end_byte = d.bytes[static_cast<size_t>(at_or_after - d.units.begin())];

  std::string snippet;
  const int64_t shift = begin > 0 ? 1 : 0;
  if (begin > 0) snippet += kEllipsis;
  snippet += window.substr(begin_byte, end_byte - begin_byte);
  if (end < total) snippet += kEllipsis;
  std::vector<UnitRange> inside;
  for (const UnitRange& r : ranges) {
    const int64_t s = std::max(r.Start, begin);
    const int64_t e = std::min(r.End, end);
    if (s >= e) continue;
    // A range that crosses an edge has been clipped to it. With begin at 340 and a leading mark, a
    // match at {400,405} becomes {61,66}.
    inside.push_back(UnitRange{s - begin + shift, e - begin + shift});
  }
  return {std::move(snippet), std::move(inside)};
}

}  // namespace quorl::core::kernel::domain::snippet
