// The one score a result is shown and ordered by, joining neighbouring
// passages of a file, and the orders of result lists.
#pragma once

#include <optional>
#include <vector>

#include "core/kernel/domain/searchquery/records.h"

namespace quorl::core::kernel::domain::searchquery {

// Order of two optional scores: negative when a comes first. A present score
// comes before an absent one; present scores are rounded to three decimals
// and the higher comes first.
int CompareScores(std::optional<double> a, std::optional<double> b);

// Sets every result's Score from the kind: absent, the meaning score, the word
// score, or reciprocal-rank fusion of both (1.0 for first in both lists).
void Fuse(std::vector<SearchResult>& results, ScoreKind kind);

// Joins the results of one file that overlap or lie at most gap bytes apart.
// Taken by value: a result that joins nothing is moved out whole.
std::vector<SearchResult> Merge(std::vector<SearchResult> results, int64_t gap);

// By score, then path, then start; stable.
void Sort(SearchResults& results);

// A copy ordered by the key (reversed when descending), then score, path and
// start; stable. The input is not changed.
SearchResults ApplySort(SortKey key, bool descending, const SearchResults& results);

}  // namespace quorl::core::kernel::domain::searchquery
