/*
 * Picks the passages to be scored and folds the returned scores back into the result list.
 * SelectRerankUnits and ApplyRerank each derive the window from the result order through
 * WindowDocuments, so both need the same window and the same list. A unit's ResultIndex is a
 * position in that list; reordering it between the two calls would give scores to the wrong
 * documents.
 */
#include "core/kernel/domain/searchquery/rerank.h"

#include <algorithm>
#include <numeric>
#include <optional>
#include <string>
#include <unordered_set>

#include "core/kernel/domain/searchquery/fusion.h"

namespace quorl::core::kernel::domain::searchquery {

namespace {

std::unordered_set<std::string> WindowDocuments(int window, const std::vector<SearchResult>& results) {
  std::unordered_set<std::string> paths;
  for (const SearchResult& r : results) {
    // Tested before the insert, so a window of 0 or less yields no documents. With window 2 and
    // paths a, a, b, c the set ends as a and b.
    if (static_cast<int64_t>(paths.size()) >= window) break;
    paths.insert(r.Document.Path);
  }
  return paths;
}

}  // namespace

std::vector<RerankUnit> SelectRerankUnits(int window, int most, const std::vector<SearchResult>& results) {
  const auto documents = WindowDocuments(window, results);
  std::vector<RerankUnit> units;
  for (size_t i = 0; i < results.size(); ++i) {
    const SearchResult& r = results[i];
    if (!documents.contains(r.Document.Path)) continue;
    const int index = static_cast<int>(i);
    if (r.Chunks.empty()) {
      units.push_back(RerankUnit{index, -1});
    } else {
      std::vector<int> order(r.Chunks.size());
      std::iota(order.begin(), order.end(), 0);
      // Sorts positions instead of chunks, so each unit keeps its index into r.Chunks.
      std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        return r.Chunks[static_cast<size_t>(a)].Start < r.Chunks[static_cast<size_t>(b)].Start;
      });
      for (int chunk : order) units.push_back(RerankUnit{index, chunk});
    }
    if (static_cast<int64_t>(units.size()) >= most) {
      // The last result may overshoot: with most 5 and 4 units held, 3 more chunks make 7, cut
      // back to 5. The max keeps a negative limit from becoming a huge size.
      units.resize(static_cast<size_t>(std::max(most, 0)));
      return units;
    }
  }
  return units;
}

SearchResults ApplyRerank(int window, std::span<const RerankUnit> units, std::span<const double> scores,
                          const SearchResults& results) {
  const auto documents = WindowDocuments(window, results.Results);
  std::vector<std::optional<double>> best(results.Results.size());
  for (size_t k = 0; k < units.size() && k < scores.size(); ++k) {
    const int index = units[k].ResultIndex;
    if (index < 0 || static_cast<size_t>(index) >= best.size()) continue;
    auto& b = best[static_cast<size_t>(index)];
    if (!b || scores[k] > *b) b = scores[k];
  }
  SearchResults out;
  out.ScoreKind = ScoreKind::kRerank;
  out.Floor = results.Floor;
  out.Candidates = results.Candidates;
  out.Warnings = results.Warnings;
  out.Reranks = results.Reranks;
  for (size_t i = 0; i < results.Results.size(); ++i) {
    // A window result whose units were cut off by the limit has no score and is dropped too.
    if (!best[i] || !documents.contains(results.Results[i].Document.Path)) continue;
    SearchResult r = results.Results[i];
    r.Score = best[i];
    r.RerankScore = best[i];
    out.Results.push_back(std::move(r));
  }
  Sort(out);
  return out;
}

}  // namespace quorl::core::kernel::domain::searchquery
