/*
 * Gives search results one score, orders result lists and joins neighbouring passages of a file.
 * Fuse writes Score from the meaning and word scores or from their ranks; Merge, Sort and
 * ApplySort read that Score, so it has to be set before they run. Merge compares no paths, so a
 * call must hold the results of a single file. Sort and ApplySort share CompareTail as their final
 * tie-break, and reordering goes through StableOrder.
 */
#include "core/kernel/domain/searchquery/fusion.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace quorl::core::kernel::domain::searchquery {

namespace {

// Added to the 1-based rank before taking the reciprocal, which keeps neighbouring ranks close:
// 1/61 for the first, 1/62 for the second.
constexpr double kRankOffset = 60;

// Scores that agree to three decimals count as equal: 0.1234 and 0.1231 both become 0.123.
// Rounding each score by itself, rather than testing whether two are close, keeps the comparison
// transitive, as the sorts require.
double Rounded(double score) { return std::round(score * 1000) / 1000; }

template <typename T>
int Order(const T& a, const T& b) {
  return a < b ? -1 : b < a ? 1 : 0;
}

// Score, then path, then start: the tail of every order here.
int CompareTail(const SearchResult& a, const SearchResult& b) {
  if (int c = CompareScores(a.Score, b.Score)) return c;
  if (int c = Order(a.Document.Path, b.Document.Path)) return c;
  return Order(a.Start, b.Start);
}

// Adds 1/(60 + rank) for each result that has the given score; the others keep their sum. Indexes
// are sorted instead of results, so sums stays parallel to results for the second call.
void AddRanks(std::vector<SearchResult>& results, std::vector<double>& sums,
              std::optional<double> SearchResult::*score) {
  std::vector<size_t> ranked;
  for (size_t i = 0; i < results.size(); ++i) {
    if ((results[i].*score).has_value()) ranked.push_back(i);
  }
  std::stable_sort(ranked.begin(), ranked.end(), [&](size_t x, size_t y) {
    const SearchResult& a = results[x];
    const SearchResult& b = results[y];
    // Ranks compare the unrounded scores, unlike CompareScores. Equal scores still get different
    // ranks, settled by path and start.
    if (*(a.*score) != *(b.*score)) return *(a.*score) > *(b.*score);
    if (a.Document.Path != b.Document.Path) return a.Document.Path < b.Document.Path;
    return a.Start < b.Start;
  });
  for (size_t r = 0; r < ranked.size(); ++r) sums[ranked[r]] += 1.0 / (kRankOffset + static_cast<double>(r + 1));
}

// Absent only when both are absent; a present score is never lost to a missing one.
std::optional<double> Largest(std::optional<double> a, std::optional<double> b) {
  if (!a) return b;
  if (!b) return a;
  return std::max(*a, *b);
}

// Takes the group's members: the joined result is the best one moved, with
// the chunks, the range and the best scores of all.
SearchResult Join(std::vector<SearchResult>& group) {
  // The group must not be empty. A lone member leaves with its chunk order and fields untouched.
  if (group.size() == 1) return std::move(group[0]);
  // The first member that no other beats: scores compare as a total order,
  // so that is the first of the best.
  size_t base = 0;
  for (size_t i = 1; i < group.size(); ++i) {
    if (CompareScores(group[i].Score, group[base].Score) < 0) base = i;
  }
  std::vector<ChunkRange> chunks;
  std::optional<double> score;
  std::optional<double> meaning;
  std::optional<double> words;
  int64_t start = group[0].Start;
  int64_t end = group[0].Start + group[0].Length;
  for (const SearchResult& member : group) {
    chunks.insert(chunks.end(), member.Chunks.begin(), member.Chunks.end());
    score = Largest(score, member.Score);
    meaning = Largest(meaning, member.MeaningScore);
    words = Largest(words, member.WordScore);
    start = std::min(start, member.Start);
    end = std::max(end, member.Start + member.Length);
  }
  std::stable_sort(chunks.begin(), chunks.end(), [](const ChunkRange& a, const ChunkRange& b) { return a.Start < b.Start; });
  // Moving the base out has to wait until the loop above has read every member, the base included.
  SearchResult joined = std::move(group[base]);
  joined.Chunks = std::move(chunks);
  // The best score may come from another member than the base: 0.80 and 0.8004 tie after rounding,
  // so the earlier one is the base, yet 0.8004 is kept.
  joined.Score = score;
  joined.MeaningScore = meaning;
  joined.WordScore = words;
  joined.Start = start;
  // The range also covers the gaps between members: 0 to 100 joined with 250 to 300 gives a length
  // of 300.
  joined.Length = end - start;
  return joined;
}

int CompareKey(SortKey key, const SearchResult& a, const SearchResult& b) {
  switch (key) {
    // CompareScores puts the higher score first, so it is negated to make this key ascend like the
    // others. Absent scores then come first.
    case SortKey::kScore: return -CompareScores(a.Score, b.Score);
    case SortKey::kPath: return Order(a.Document.Path, b.Document.Path);
    case SortKey::kTitle: return Order(a.Document.Title, b.Document.Title);
    case SortKey::kModified: return Order(a.Document.ModifiedAt, b.Document.ModifiedAt);
    case SortKey::kSize: return Order(a.Document.Size, b.Document.Size);
  }
  // A key outside the enumerators compares everything as equal, which leaves the order to
  // CompareTail.
  return 0;
}

// Orders a list stably by sorting indexes first, so each result (a large
// record) moves once rather than at every step of the sort. A list already
// in order (a listing by path, mostly) does not move at all.
template <typename Less>
void StableOrder(std::vector<SearchResult>& results, Less less) {
  if (std::is_sorted(results.begin(), results.end(), less)) return;
  std::vector<size_t> order(results.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return less(results[a], results[b]); });
  std::vector<SearchResult> sorted;
  sorted.reserve(results.size());
  // Results may be moved from only now, since less reads them throughout the sort above.
  for (size_t i : order) sorted.push_back(std::move(results[i]));
  results = std::move(sorted);
}

}  // namespace

int CompareScores(std::optional<double> a, std::optional<double> b) {
  if (!a || !b) return a ? -1 : b ? 1 : 0;
  const double ra = Rounded(*a);
  const double rb = Rounded(*b);
  return ra > rb ? -1 : ra < rb ? 1 : 0;
}

void Fuse(std::vector<SearchResult>& results, ScoreKind kind) {
  switch (kind) {
    case ScoreKind::kNone:
      for (SearchResult& r : results) r.Score.reset();
      return;
    case ScoreKind::kMeaning:
      // Copies the optional itself, so a result without a meaning score ends up without a Score.
      for (SearchResult& r : results) r.Score = r.MeaningScore;
      return;
    case ScoreKind::kWords:
      for (SearchResult& r : results) r.Score = r.WordScore;
      return;
    case ScoreKind::kFused: {
      std::vector<double> sums(results.size(), 0);
      AddRanks(results, sums, &SearchResult::MeaningScore);
      AddRanks(results, sums, &SearchResult::WordScore);
      // 2/61 is the sum for first place in both lists, so scores end at 1.0. First place in one
      // list alone gives 0.5, and a result in neither gets a present 0.
      for (size_t i = 0; i < results.size(); ++i) results[i].Score = sums[i] / (2.0 / (kRankOffset + 1));
      return;
    }
    // Other kinds, kRerank among them, keep the Score they already have.
    default: return;
  }
}

std::vector<SearchResult> Merge(std::vector<SearchResult> results, int64_t gap) {
  if (results.size() <= 1) return results;  // nothing to join
  std::vector<SearchResult> sorted = std::move(results);
  StableOrder(sorted, [](const SearchResult& a, const SearchResult& b) {
    if (a.Start != b.Start) return a.Start < b.Start;
    return a.Length < b.Length;
  });
  std::vector<SearchResult> out;
  std::vector<SearchResult> group;
  int64_t end = 0;
  for (SearchResult& r : sorted) {
    // With an end of 300 and a gap of 200, a start of 500 still joins and 501 opens a new group.
    // Because the list is sorted by start, no later passage can reach back into a closed group.
    if (!group.empty() && r.Start > end + gap) {
      out.push_back(Join(group));
      group.clear();
    }
    // A long passage can contain a later, shorter one, so the end must not shrink: 0 to 100
    // followed by 10 to 20 keeps 100.
    end = group.empty() ? r.Start + r.Length : std::max(end, r.Start + r.Length);
    group.push_back(std::move(r));
  }
  if (!group.empty()) out.push_back(Join(group));
  return out;
}

void Sort(SearchResults& results) {
  StableOrder(results.Results, [](const SearchResult& a, const SearchResult& b) { return CompareTail(a, b) < 0; });
}

SearchResults ApplySort(SortKey key, bool descending, const SearchResults& results) {
  SearchResults out = results;
  StableOrder(out.Results, [&](const SearchResult& a, const SearchResult& b) {
    int c = CompareKey(key, a, b);
    // Only the key is reversed; ties keep the best score first and paths ascending.
    if (descending) c = -c;
    if (c != 0) return c < 0;
    return CompareTail(a, b) < 0;
  });
  return out;
}

}  // namespace quorl::core::kernel::domain::searchquery
