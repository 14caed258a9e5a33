#include "core/kernel/domain/chunking/chunking.h"

#include <algorithm>
#include <utility>

#include "core/kernel/domain/chunking/words.h"

namespace quorl::core::kernel::domain::chunking {
namespace {

using internal::CharsOfRange;
using internal::IsRangeLegible;
using internal::SplitWords;
using internal::Word;

constexpr int64_t kDefaultLarge = 200;
constexpr int64_t kDefaultSmall = 50;
constexpr int64_t kDefaultLargeOverlap = 40;
constexpr int64_t kDefaultSmallOverlap = 10;
constexpr int64_t kDefaultLimit = 1000;

// One titled part of the text.
struct Division {
  int64_t from = 0;
  int64_t to = 0;
  std::string_view location;
};

std::vector<Division> DivideText(std::string_view text, std::span<const PartStart> parts) {
  const auto length = static_cast<int64_t>(text.size());
  std::vector<const PartStart*> kept;
  kept.reserve(parts.size());
  for (const PartStart& p : parts) {
    if (p.Offset >= 0 && p.Offset < length) kept.push_back(&p);
  }
  std::stable_sort(kept.begin(), kept.end(),
                   [](const PartStart* a, const PartStart* b) { return a->Offset < b->Offset; });

  std::vector<Division> divisions;
  divisions.reserve(kept.size() + 1);
  int64_t position = 0;
  std::string_view title;
  for (const PartStart* p : kept) {
    if (position < p->Offset) divisions.push_back({position, p->Offset, title});
    position = p->Offset;
    title = p->Title;
  }
  divisions.push_back({position, length, title});
  return divisions;
}

// Calls f(s, e) for each window [s, e) of size words over n words, each
// starting `size - overlap` words after the one before, until one reaches the
// last word. Sizes are resolved, so the step is at least 1.
template <typename F>
void ForEachWindow(size_t n, int64_t size, int64_t overlap, F&& f) {
  if (n == 0) return;
  const auto width = static_cast<size_t>(size);
  const auto step = static_cast<size_t>(std::max<int64_t>(1, size - overlap));
  for (size_t s = 0;; s += step) {
    const size_t e = std::min(s + width, n);
    f(s, e);
    if (e == n) return;
  }
}

Chunk MakeChunk(const std::vector<Word>& words, size_t a, size_t b, std::string_view location) {
  Chunk c;
  c.Start = words[a].start;
  c.Length = words[b - 1].end - words[a].start;
  c.Location = std::string(location);
  return c;
}

// Small windows over words[a, b), each split where it would pass the
// character limit; pieces over the limit (one long word, or long white space
// between words) and illegible pieces are dropped.
void CreateSmallChunks(const std::vector<Word>& words, size_t a, size_t b, std::string_view location,
                       const Sizes& sizes, Legibility legibility, std::vector<Chunk>& out) {
  auto emit = [&](size_t p, size_t q) {
    if (CharsOfRange(words, p, q) <= sizes.Limit && IsRangeLegible(words, p, q, legibility)) {
      out.push_back(MakeChunk(words, p, q, location));
    }
  };
  ForEachWindow(b - a, sizes.Small, sizes.SmallOverlap, [&](size_t s, size_t e) {
    s += a;
    e += a;
    if (CharsOfRange(words, s, e) <= sizes.Limit) {
      emit(s, e);
      return;
    }
    int64_t sum = 0;
    size_t piece = s;
    for (size_t k = s; k < e; ++k) {
      if (k != piece && sum + words[k].chars + 1 > sizes.Limit) {
        emit(piece, k);
        piece = k;
        sum = 0;
      }
      sum += words[k].chars + 1;
    }
    emit(piece, e);
  });
}

// Nests each small chunk into the large chunk that holds its middle: the first
// such one that holds it wholly, else the first that holds the middle. A small
// chunk whose middle falls in a gap between large chunks, or after the last,
// is dropped.
void Enclose(std::vector<Chunk>& smalls, std::vector<Chunk>& larges) {
  size_t j = 0;
  for (Chunk& small : smalls) {
    const int64_t middle = small.ComputeMiddle();
    while (j < larges.size() && middle >= larges[j].End()) ++j;
    if (j >= larges.size()) return;
    if (larges[j].Start > middle) continue;
    size_t chosen = j;
    for (size_t k = j; k < larges.size() && larges[k].Start <= middle; ++k) {
      if (larges[k].Start <= small.Start && larges[k].End() >= small.End()) {
        chosen = k;
        break;
      }
    }
    larges[chosen].Small.push_back(std::move(small));
  }
}

void SplitDivision(std::string_view text, const Division& division, const Sizes& sizes, Legibility legibility,
                   std::vector<Word>& words, std::vector<Chunk>& out) {
  words.clear();
  SplitWords(text, division.from, division.to, words);
  if (words.empty()) return;

  std::vector<Chunk> larges;
  ForEachWindow(words.size(), sizes.Large, sizes.LargeOverlap, [&](size_t s, size_t e) {
    if (IsRangeLegible(words, s, e, legibility)) larges.push_back(MakeChunk(words, s, e, division.location));
  });
  std::vector<Chunk> smalls;
  CreateSmallChunks(words, 0, words.size(), division.location, sizes, legibility, smalls);
  Enclose(smalls, larges);
  for (Chunk& c : larges) out.push_back(std::move(c));
}

std::vector<Chunk> CreateWholeTextChunks(std::string_view text, const std::vector<Division>& divisions,
                                         const Sizes& sizes, Legibility legibility) {
  std::vector<Word> words;
  SplitWords(text, 0, static_cast<int64_t>(text.size()), words);
  if (words.empty()) return {};

  std::vector<Chunk> smalls;
  for (const Division& d : divisions) {
    // The words wholly inside the division; a word across its bounds belongs
    // to no small chunk.
    const auto first = std::partition_point(words.begin(), words.end(),
                                            [&](const Word& w) { return w.start < d.from; });
    const auto last = std::partition_point(first, words.end(), [&](const Word& w) { return w.end <= d.to; });
    if (first == last) continue;
    CreateSmallChunks(words, static_cast<size_t>(first - words.begin()), static_cast<size_t>(last - words.begin()),
                      d.location, sizes, legibility, smalls);
  }
  // A note of prose with a blob in it is still a note of prose: the whole
  // chunk stays when any of its sections reads as prose.
  if (smalls.empty() && !IsRangeLegible(words, 0, words.size(), legibility)) return {};
  std::vector<Chunk> whole{MakeChunk(words, 0, words.size(), {})};
  Enclose(smalls, whole);
  return whole;
}

}  // namespace

Sizes Sizes::Resolve() const {
  Sizes s = *this;
  if (s.Large == 0) s.Large = kDefaultLarge;
  if (s.Small <= 0) s.Small = kDefaultSmall;
  if (s.LargeOverlap == 0) s.LargeOverlap = kDefaultLargeOverlap;
  if (s.SmallOverlap == 0) s.SmallOverlap = kDefaultSmallOverlap;
  if (s.Limit <= 0) s.Limit = kDefaultLimit;
  if (s.Large < 0) s.Large = -1;
  if (s.LargeOverlap < 0) {
    s.LargeOverlap = 0;
  } else if (s.Large > 0 && s.LargeOverlap >= s.Large) {
    s.LargeOverlap = s.Large - 1;
  }
  if (s.SmallOverlap < 0) {
    s.SmallOverlap = 0;
  } else if (s.SmallOverlap >= s.Small) {
    s.SmallOverlap = s.Small - 1;
  }
  return s;
}

std::string_view Chunk::ExtractText(std::string_view text) const {
  if (Start < 0 || Length < 0 || static_cast<uint64_t>(Start) > text.size()) return {};
  return text.substr(static_cast<size_t>(Start), static_cast<size_t>(Length));
}

std::vector<Chunk> Cut(std::string_view text, std::span<const PartStart> parts, Sizes sizes, Legibility legibility) {
  sizes = sizes.Resolve();
  legibility = internal::ResolveLegibility(legibility);
  const std::vector<Division> divisions = DivideText(text, parts);
  if (sizes.Large < 0) return CreateWholeTextChunks(text, divisions, sizes, legibility);

  std::vector<Chunk> out;
  std::vector<Word> words;
  for (const Division& d : divisions) SplitDivision(text, d, sizes, legibility, words, out);
  return out;
}

std::vector<shared::note::domain::Chunk> Chunks(std::string_view text, std::span<const PartStart> parts, Sizes sizes,
                                                Legibility legibility, const ConvertFunc& convert) {
  const std::vector<Chunk> cuts = Cut(text, parts, sizes, legibility);
  std::vector<shared::note::domain::Chunk> out;
  out.reserve(cuts.size());
  for (const Chunk& large : cuts) {
    shared::note::domain::Chunk converted = convert(large, true);
    converted.Small.reserve(converted.Small.size() + large.Small.size());
    for (const Chunk& small : large.Small) converted.Small.push_back(convert(small, false));
    out.push_back(std::move(converted));
  }
  return out;
}

bool IsLegible(std::string_view text, Legibility legibility) {
  std::vector<Word> words;
  SplitWords(text, 0, static_cast<int64_t>(text.size()), words);
  if (words.empty()) return false;
  return IsRangeLegible(words, 0, words.size(), internal::ResolveLegibility(legibility));
}

}  // namespace quorl::core::kernel::domain::chunking
