// The in-memory rules of the query language: matching one passage and one
// document, fusing, merging and sorting a result list, normalising a query at
// every limit, and the catalog revision.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/kernel/domain/searchquery/catalog.h"
#include "core/kernel/domain/searchquery/fusion.h"
#include "core/kernel/domain/searchquery/match.h"
#include "core/kernel/domain/searchquery/normalize.h"

namespace {

namespace sq = quorl::core::kernel::domain::searchquery;

// Gives every leaf the same position and leaves the other fields at their defaults; callers fill
// in just those their kind needs.
sq::RawNode RawLeafNode(sq::LeafKind kind) {
  sq::RawNode n;
  n.Leaf.Kind = kind;
  n.Leaf.Position = {1, 1};
  return n;
}

// 16 conditions, 16 sets, 8 prefixes and 8 stages: every limit reached.
sq::RawNode FullRawTree() {
  // The root is an AND of 18 children: one OR of conditions, one OR of prefixes and the 16 sets.
  // The counts have to stay within the default sq::Limits, since FullQuery stops the program when
  // Normalize refuses the tree.
  sq::RawNode root;
  root.Operator = sq::Operator::kAnd;
  sq::RawNode passages;
  passages.Operator = sq::Operator::kOr;
  for (int i = 0; i < 16; ++i) {
    // Even conditions go by meaning and odd ones by words, eight of each, every one with its own
    // text.
    sq::RawNode leaf = RawLeafNode(i % 2 ? sq::LeafKind::kWords : sq::LeafKind::kMeaning);
    leaf.Leaf.Text = "condition text " + std::to_string(i);
    passages.Children.push_back(leaf);
  }
  root.Children.push_back(passages);
  sq::RawNode prefixes;
  prefixes.Operator = sq::Operator::kOr;
  for (int i = 0; i < 8; ++i) {
    sq::RawNode leaf = RawLeafNode(sq::LeafKind::kPathPrefix);
    leaf.Leaf.Prefix = "folder" + std::to_string(i) + "/";
    prefixes.Children.push_back(leaf);
  }
  root.Children.push_back(prefixes);
  for (int i = 0; i < 16; ++i) {
    sq::RawNode leaf = RawLeafNode(sq::LeafKind::kSet);
    leaf.Leaf.Function = "property";
    leaf.Leaf.Key = "key" + std::to_string(i);
    leaf.Leaf.Comparison = sq::Comparison::kLess;
    sq::Value date;
    date.Kind = sq::ValueKind::kDate;
    // The day runs from 1 to 9 and starts over, so the fixed 0 before it always makes two digits:
    // i = 8 gives 2026-01-09 and i = 9 gives 2026-01-01.
    date.Text = "2026-01-0" + std::to_string(1 + i % 9) + "T12:00";
    leaf.Leaf.Operands = {date};
    sq::RawNode negated;
    // Each third set, from key0 to key15, is wrapped in a NOT, six in all. For the other ten the
    // wrapper is built but the bare leaf is added, so its kAnd never reaches the tree.
    negated.Operator = i % 3 == 0 ? sq::Operator::kNot : sq::Operator::kAnd;
    negated.Children = {leaf};
    root.Children.push_back(i % 3 == 0 ? negated : leaf);
  }
  for (int i = 0; i < 8; ++i) {
    // Stages alternate between sortBy at even and top at odd places, four of each. The argument of
    // top is the number 10 with its flag set to true, that of sortBy a name with the flag false.
    sq::RawStage stage{i % 2 ? "top" : "sortBy", {}, {1, 1}};
    if (i % 2) {
      stage.Args = {sq::RawArg{"", 10, true, {1, 1}}};
    } else {
      stage.Args = {sq::RawArg{"modified", 0, false, {1, 1}}};
    }
    root.Stages.push_back(stage);
  }
  return root;
}

// Aborts when the tree is refused, so a benchmark can't go on to measure an empty query.
sq::Query FullQuery() {
  auto q = sq::Normalize(FullRawTree(), sq::Limits{}, sq::Zone());
  if (!q) std::abort();
  return *q;
}

void BM_Normalize(benchmark::State& state) {
  // The raw tree is built once and left unchanged, so each iteration normalises the same input
  // from scratch.
  const sq::RawNode raw = FullRawTree();
  for (auto _ : state) benchmark::DoNotOptimize(sq::Normalize(raw, sq::Limits{}, sq::Zone()));
}
BENCHMARK(BM_Normalize)->Unit(benchmark::kMicrosecond);

void BM_Evaluate(benchmark::State& state) {
  const sq::Query q = FullQuery();
  // Sized from the normalised query, as Evaluate is given the scores beside the conditions they
  // belong to.
  std::vector<sq::ConditionScore> scores(q.Conditions.size());
  for (size_t i = 0; i < scores.size(); ++i) {
    // With 16 conditions the similarities run from 0.30 to 0.45, so they lie on both sides of the
    // 0.35 passed to Evaluate.
    scores[i].Similarity = 0.3 + 0.01 * static_cast<double>(i);
    scores[i].IsMatch = i % 3 == 0;
    scores[i].WordScore = 1.0 + static_cast<double>(i);
  }
  sq::Document doc;
  // Of the eight prefixes only the last, folder7/, fits this path, so a check that goes through
  // them in order has to try them all.
  doc.Path = "folder7/notes/a.md";
  doc.IsInSet.assign(q.Sets.size(), true);
  for (auto _ : state) benchmark::DoNotOptimize(sq::Evaluate(q.Conditions, scores, 0.35, q.Root, doc));
}
BENCHMARK(BM_Evaluate)->Unit(benchmark::kNanosecond);

void BM_IsDocumentMatch(benchmark::State& state) {
  const sq::Query q = FullQuery();
  sq::Document doc;
  doc.Path = "folder7/notes/a.md";
  // One flag for each set of the normalised query; the size is taken from there and not written as
  // 16, so it follows changes to the tree.
  doc.IsInSet.assign(q.Sets.size(), true);
  for (auto _ : state) benchmark::DoNotOptimize(sq::IsDocumentMatch(q.Root, doc));
}
BENCHMARK(BM_IsDocumentMatch)->Unit(benchmark::kNanosecond);

std::vector<sq::SearchResult> ThousandResults() {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> score(0, 1);
  std::vector<sq::SearchResult> out;
  for (int i = 0; i < 1000; ++i) {
    sq::SearchResult r;
    // Spreads the results over 100 files of ten each, so Merge has several passages to look at in
    // every file.
    r.Document.Path = "folder/file" + std::to_string(i % 100) + ".md";
    // Ten passages of length 300 start anywhere below 20000, so some in a file may overlap.
    // Positions and scores come from one generator, and an added draw changes all that follow.
    r.Start = static_cast<int64_t>(rng() % 20000);
    r.Length = 300;
    r.Chunks = {sq::ChunkRange{sq::ChunkID("c" + std::to_string(i)), r.Start, r.Length}};
    // Leaves scores out to cover each mix: result 1 has both, 2 only meaning, 3 only words and 6
    // neither. Word scores reach up to 10 and meaning scores up to 1, so the two aren't on one
    // scale when they are fused.
    if (i % 3) r.MeaningScore = score(rng);
    if (i % 2) r.WordScore = score(rng) * 10;
    out.push_back(std::move(r));
  }
  return out;
}

// Fuse, then one Merge per file (paths in byte order), then Sort.
void BM_FuseMergeSort(benchmark::State& state) {
  const std::vector<sq::SearchResult> input = ThousandResults();
  for (auto _ : state) {
    // Fuse works in place and the results are moved away afterwards, so each iteration needs a
    // fresh copy; its cost is part of the time.
    std::vector<sq::SearchResult> results = input;
    sq::Fuse(results, sq::ScoreKind::kFused);
    std::map<std::string, std::vector<sq::SearchResult>> by_path;
    // The path is looked up, and copied as the key if new, before push_back moves the result away.
    for (auto& r : results) by_path[r.Document.Path].push_back(std::move(r));
    sq::SearchResults merged;
    for (const auto& [path, file] : by_path) {
      for (auto& r : sq::Merge(file, 200)) merged.Results.push_back(std::move(r));
    }
    sq::Sort(merged);
    benchmark::DoNotOptimize(merged);
  }
}
BENCHMARK(BM_FuseMergeSort)->Unit(benchmark::kMicrosecond);

// The floor to compare with: std::stable_sort of the same 1,000 scores.
void BM_StableSortScores(benchmark::State& state) {
  std::vector<double> input;
  // A missing meaning score counts as 0, which gives 334 equal values among the 1,000.
  for (const auto& r : ThousandResults()) input.push_back(r.MeaningScore.value_or(0));
  for (auto _ : state) {
    // Without the copy every iteration after the first would sort a list already in order.
    std::vector<double> scores = input;
    std::stable_sort(scores.begin(), scores.end(), std::greater<>());
    benchmark::DoNotOptimize(scores);
  }
}
BENCHMARK(BM_StableSortScores)->Unit(benchmark::kMicrosecond);

void BM_GetCatalogRevision(benchmark::State& state) {
  // The catalog is fetched before the loop, so only the computing of its revision is timed.
  const auto catalog = sq::GetBuiltinCatalog();
  for (auto _ : state) benchmark::DoNotOptimize(sq::GetCatalogRevision(catalog));
}
BENCHMARK(BM_GetCatalogRevision)->Unit(benchmark::kMicrosecond);

}  // namespace
