/*
 * Checks score fusion, the joining of passages, the list orders and the rerank steps on small
 * hand-made results. R, Doc and Chunked build the results, and Keys reduces a list to path@start
 * strings so that an order can be compared directly. The rerank tests cover two steps that work
 * together: SelectRerankUnits picks pairs of result index and chunk index, and ApplyRerank takes
 * such pairs with one score for each.
 */
#include "core/kernel/domain/searchquery/fusion.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/kernel/domain/searchquery/problems.h"
#include "core/kernel/domain/searchquery/rerank.h"

namespace quorl::core::kernel::domain::searchquery {
namespace {

// Builds a result with a single chunk that spans the same range, so the merge tests can tell from
// the chunks which passages were joined.
SearchResult R(std::string path, int64_t start, int64_t length, std::optional<double> score = std::nullopt) {
  SearchResult r;
  r.Document.Path = std::move(path);
  r.Start = start;
  r.Length = length;
  r.Score = score;
  // The path is read from the record because the parameter has already been moved from.
  r.Chunks = {ChunkRange{ChunkID(r.Document.Path + "#" + std::to_string(start)), start, length}};
  return r;
}

std::vector<std::string> Keys(const std::vector<SearchResult>& rs) {
  std::vector<std::string> out;
  for (const auto& r : rs) out.push_back(r.Document.Path + "@" + std::to_string(r.Start));
  return out;
}

TEST(Fuse, ReciprocalRanks) {
  std::vector<SearchResult> rs = {R("a", 0, 1), R("b", 0, 1), R("c", 0, 1), R("d", 0, 1)};
  rs[0].MeaningScore = 0.9;
  rs[0].WordScore = 1.0;  // A: first by meaning, second by words
  rs[1].MeaningScore = 0.8;
  rs[1].WordScore = 2.0;  // B: second by meaning, first by words
  rs[3].WordScore = 0.5;  // D: words only, third
  Fuse(rs, ScoreKind::kFused);
  // A and B each hold one first and one second place, so both get 1/61 + 1/62 over 2/61, about
  // 0.992, although their raw scores differ.
  const double crossing = (1.0 / 61 + 1.0 / 62) / (2.0 / 61);
  EXPECT_DOUBLE_EQ(*rs[0].Score, crossing);
  EXPECT_DOUBLE_EQ(*rs[1].Score, crossing);
  EXPECT_EQ(rs[2].Score, std::optional<double>(0.0));  // in neither list: present, 0
  // The word scores are 2.0, 1.0 and 0.5, so D ranks third, and with no meaning rank it gets about
  // 0.484.
  EXPECT_DOUBLE_EQ(*rs[3].Score, (1.0 / 63) / (2.0 / 61));

  std::vector<SearchResult> words_only = {R("x", 0, 1)};
  words_only[0].WordScore = 3;
  Fuse(words_only, ScoreKind::kFused);
  // First in one list and missing from the other gives exactly half. The raw word score of 3 plays
  // no part beyond the rank.
  EXPECT_DOUBLE_EQ(*words_only[0].Score, 0.5);

  std::vector<SearchResult> both_first = {R("x", 0, 1)};
  both_first[0].WordScore = 3;
  both_first[0].MeaningScore = 0.3;
  Fuse(both_first, ScoreKind::kFused);
  // An exact comparison works here: adding 1/61 to itself only doubles it, which is exact in
  // binary floating point and equals 2.0/61.
  EXPECT_EQ(*both_first[0].Score, 1.0);
}

TEST(Fuse, TiesRankByPathThenStart) {
  // All three scores are equal and the input runs against the expected order, so the ranks can
  // only come from path and start.
  std::vector<SearchResult> rs = {R("b", 0, 1), R("a", 50, 1), R("a", 10, 1)};
  for (auto& r : rs) r.MeaningScore = 0.7;
  Fuse(rs, ScoreKind::kFused);
  EXPECT_DOUBLE_EQ(*rs[2].Score, (1.0 / 61) / (2.0 / 61));  // a@10 first
  EXPECT_DOUBLE_EQ(*rs[1].Score, (1.0 / 62) / (2.0 / 61));
  EXPECT_DOUBLE_EQ(*rs[0].Score, (1.0 / 63) / (2.0 / 61));
}

TEST(Fuse, SingleKinds) {
  // The starting score of 0.1 must be overwritten by the first call.
  std::vector<SearchResult> rs = {R("a", 0, 1, 0.1)};
  rs[0].MeaningScore = 0.4;
  rs[0].WordScore = 7;
  Fuse(rs, ScoreKind::kMeaning);
  EXPECT_EQ(rs[0].Score, std::optional<double>(0.4));
  Fuse(rs, ScoreKind::kWords);
  EXPECT_EQ(rs[0].Score, std::optional<double>(7));
  // This kind leaves Score alone, so the 7 from the previous call is still there. The calls in
  // this test build on each other.
  Fuse(rs, ScoreKind::kRerank);
  EXPECT_EQ(rs[0].Score, std::optional<double>(7));
  Fuse(rs, ScoreKind::kNone);
  EXPECT_FALSE(rs[0].Score.has_value());
}

TEST(Merge, GapJoinsNeighbours) {
  // Given from last to first, so Merge has to sort by start before it can join.
  const std::vector<SearchResult> rs = {R("f", 500, 10), R("f", 250, 50), R("f", 0, 100)};
  // The passages cover 0 to 100, 250 to 300 and 500 to 510. The gaps are 150 and exactly 200, and
  // a gap equal to the limit still joins.
  const auto merged = Merge(rs, 200);
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_EQ(merged[0].Start, 0);
  // Measured from the first start to the last end, so the bytes between the passages count too.
  EXPECT_EQ(merged[0].Length, 510);
  ASSERT_EQ(merged[0].Chunks.size(), 3u);
  EXPECT_EQ(merged[0].Chunks[0].Start, 0);
  EXPECT_EQ(merged[0].Chunks[2].Start, 500);

  // The same passages, but the last starts at 501, which is 201 past the end at 300 and so stays
  // separate.
  const auto split = Merge({R("f", 0, 100), R("f", 250, 50), R("f", 501, 10)}, 200);
  ASSERT_EQ(split.size(), 2u);
  EXPECT_EQ(split[0].Start, 0);
  EXPECT_EQ(split[0].Length, 300);
  EXPECT_EQ(split[1].Start, 501);

  // A gap of 0 joins only touching or overlapping passages.
  EXPECT_EQ(Merge({R("f", 0, 10), R("f", 10, 10), R("f", 21, 1)}, 0).size(), 2u);
  EXPECT_TRUE(Merge({}, 200).empty());
}

TEST(Merge, BaseAndScores) {
  SearchResult first = R("f", 0, 10, 0.80);
  first.Text = "first";
  first.MeaningScore = 0.5;
  SearchResult second = R("f", 20, 10, 0.8004);
  second.Text = "second";
  // Each member has one score that the other lacks, so the joined result must take the meaning
  // score from one and the word score from the other.
  second.WordScore = 3;
  // The later passage is passed first, to show that the tie for the base goes by position in the
  // file and not by input order.
  const auto merged = Merge({second, first}, 200);
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_EQ(merged[0].Text, "first");  // equal after rounding: the earlier stays base
  EXPECT_EQ(merged[0].Score, std::optional<double>(0.8004));
  EXPECT_EQ(merged[0].MeaningScore, std::optional<double>(0.5));
  EXPECT_EQ(merged[0].WordScore, std::optional<double>(3));

  SearchResult better = R("f", 20, 10, 0.9);
  better.Text = "better";
  // 0.9 and 0.80 still differ after rounding, so the later passage becomes the base and its text
  // is kept.
  EXPECT_EQ(Merge({first, better}, 200)[0].Text, "better");
  // A lone result comes back unchanged.
  EXPECT_EQ(Merge({first}, 200)[0], first);
}

TEST(Sort, ByScorePathStart) {
  SearchResults rs;
  // 0.1234 and 0.1231 both round to 0.123, so path decides and "a" comes before "b" despite its
  // lower raw score. The result without a score goes last.
  rs.Results = {R("z", 0, 1), R("b", 0, 1, 0.1234), R("a", 5, 1, 0.1231), R("a", 1, 1, 0.1231), R("c", 0, 1, 0.9)};
  Sort(rs);
  EXPECT_THAT(Keys(rs.Results), ::testing::ElementsAre("c@0", "a@1", "a@5", "b@0", "z@0"));
}

SearchResult Doc(std::string path, std::string title, int64_t modified, std::optional<double> score) {
  SearchResult r = R(std::move(path), 0, 1, score);
  r.Document.Title = std::move(title);
  r.Document.ModifiedAt = base::Time::FromUnixNanos(modified);
  // Derived from the time, so documents with equal times also tie on size.
  r.Document.Size = modified * 10;
  return r;
}

TEST(ApplySort, Orders) {
  SearchResults in;
  in.Results = {Doc("p1", "apple", 5, 0.2), Doc("p2", "Zebra", 9, std::nullopt), Doc("p3", "mango", 9, 0.7),
                Doc("p4", "kiwi", 1, 0.5)};
  const SearchResults before = in;
  // Titles compare by character code, so "Zebra" comes before "apple". By score, p2 has none and
  // comes first ascending, last descending. p2 and p3 tie on time and size, and p3 leads in both
  // directions because the tie-break is not reversed. Key 9 matches nothing, which leaves plain
  // score order.
  struct Row {
    SortKey key;
    bool descending;
    std::vector<std::string> want;
  } rows[] = {
      {SortKey::kTitle, false, {"p2@0", "p1@0", "p4@0", "p3@0"}},
      {SortKey::kScore, false, {"p2@0", "p1@0", "p4@0", "p3@0"}},
      {SortKey::kScore, true, {"p3@0", "p4@0", "p1@0", "p2@0"}},
      {SortKey::kModified, true, {"p3@0", "p2@0", "p1@0", "p4@0"}},
      {SortKey::kSize, false, {"p4@0", "p1@0", "p3@0", "p2@0"}},
      {SortKey::kPath, true, {"p4@0", "p3@0", "p2@0", "p1@0"}},
      {static_cast<SortKey>(9), false, {"p3@0", "p4@0", "p1@0", "p2@0"}},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(Keys(ApplySort(row.key, row.descending, in).Results), row.want) << static_cast<int>(row.key);
  }
  EXPECT_EQ(in, before);
}

// ---- Rerank selection and application.

SearchResult Chunked(std::string path, std::vector<int64_t> starts) {
  SearchResult r;
  r.Document.Path = std::move(path);
  // Chunks keep the order in which the starts are given, even unsorted, because rerank units refer
  // to them by index.
  for (int64_t s : starts) r.Chunks.push_back(ChunkRange{ChunkID("c" + std::to_string(s)), s, 1});
  return r;
}

TEST(SelectRerankUnits, Table) {
  const std::vector<SearchResult> aabc = {Chunked("A", {0}), Chunked("A", {5}), Chunked("B", {}), Chunked("C", {0})};
  const std::vector<SearchResult> five = {Chunked("A", {40, 10, 30, 20, 0}), Chunked("B", {0})};
  // A unit is {result index, chunk index}, with -1 for a result without chunks. The window counts
  // documents, not results: two documents of aabc take both results of A and then B. Chunks go by
  // start but keep their index, so starts 30, 10, 20 give indexes 1, 2, 0. With at most three
  // units, the chunks of A at 0, 10 and 20 use them up and B gets none.
  struct Row {
    std::string name;
    int window;
    int most;
    std::vector<SearchResult> results;
    std::vector<RerankUnit> want;
  } rows[] = {
      {"window of two", 2, 300, aabc, {{0, 0}, {1, 0}, {2, -1}}},
      {"window beyond the documents", 10, 300, aabc, {{0, 0}, {1, 0}, {2, -1}, {3, 0}}},
      {"chunks by start", 5, 300, {Chunked("A", {30, 10, 20})}, {{0, 1}, {0, 2}, {0, 0}}},
      {"cut at the most", 5, 3, five, {{0, 4}, {0, 1}, {0, 3}}},
      {"cut only after a result", 5, 2, aabc, {{0, 0}, {1, 0}}},
  };
  for (const Row& row : rows) EXPECT_EQ(SelectRerankUnits(row.window, row.most, row.results), row.want) << row.name;
}

TEST(ApplyRerank, ScoresAndDrops) {
  SearchResults in;
  in.Results = {Chunked("A", {0, 10}), Chunked("B", {}), Chunked("A", {50}), Chunked("C", {0})};
  in.Floor = 0.3;
  in.Candidates = 12;
  in.Warnings = {"w"};
  in.ScoreKind = ScoreKind::kFused;
  // A@0 and A@10 score 0.2 and 0.9; B scores 0.5; the third result of A
  // fell beyond the most units; C is beyond the window of 2.
  const std::vector<RerankUnit> units = {{0, 0}, {0, 1}, {1, -1}};
  // Parallel to units: the score at each position belongs to the unit at the same position.
  const std::vector<double> scores = {0.2, 0.9, 0.5};
  const SearchResults out = ApplyRerank(2, units, scores, in);
  ASSERT_EQ(out.Results.size(), 2u);
  EXPECT_EQ(out.Results[0].Document.Path, "A");
  // A result takes the best score of its chunks, here the larger of 0.2 and 0.9.
  EXPECT_EQ(out.Results[0].Score, std::optional<double>(0.9));
  EXPECT_EQ(out.Results[0].RerankScore, std::optional<double>(0.9));
  EXPECT_EQ(out.Results[1].Document.Path, "B");
  EXPECT_EQ(out.ScoreKind, ScoreKind::kRerank);
  // Apart from the results and the score kind, the fields of the input list are carried over.
  EXPECT_EQ(out.Floor, 0.3);
  EXPECT_EQ(out.Candidates, 12);
  EXPECT_EQ(out.Warnings, std::vector<std::string>{"w"});

  // Ordered by the new scores.
  const SearchResults flipped = ApplyRerank(2, units, std::vector<double>{0.2, 0.3, 0.5}, in);
  ASSERT_EQ(flipped.Results.size(), 2u);
  // The best chunk of A now has only 0.3 against 0.5 for B, so the two change places.
  EXPECT_EQ(flipped.Results[0].Document.Path, "B");
}

TEST(RerankError, Text) {
  // Services appear in the order given, each as name and reason, separated by semicolons.
  EXPECT_EQ(NewRerankError({{"Local", "unavailable"}, {"Cloud", "rate limited"}}).Message(),
            "no reranking service answered: Local: unavailable; Cloud: rate limited");
}

}  // namespace
}  // namespace quorl::core::kernel::domain::searchquery
