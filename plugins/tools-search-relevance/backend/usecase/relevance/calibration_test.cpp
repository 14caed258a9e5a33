/*
 * Checks the calibration in two layers: the plain functions against numbers worked by hand, then
 * whole Calibrate runs against a fake note lookup, a fake index and a fake clock. The fake index
 * gives the same four similarities in each row, so the floor of a run is known in advance. Its
 * public fields let a test bend one answer at a time: the recipes, the passage and source counts,
 * empty vectors, missing rows. Its count of sampling calls shows how far a run got before it
 * ended.
 */
#include "tools-search-relevance/backend/usecase/relevance/calibration.h"

#include <cmath>
#include <limits>
#include <map>

#include <gtest/gtest.h>

#include "base/testing/fake_clock.h"

namespace {

namespace host = quorl::plugin::sdk::host;
namespace relevance = quorl::plugins::tools_search_relevance::backend::usecase::relevance;
using quorl::base::Context;
using quorl::base::Result;

TEST(Calibration, SummarizeOfFourSamples) {
  // The quartiles lie at ranks 0.75 and 2.25 of the sorted samples, so they are 0.35 and 0.65 and
  // the spread is 0.3 / 1.349. The floor is then 0.5 + 2 * 0.2223869.
  auto s = relevance::Summarize({0.8, 0.2, 0.6, 0.4});
  EXPECT_DOUBLE_EQ(s.Median, 0.5);
  EXPECT_NEAR(s.Spread, 0.3 / 1.349, 1e-15);
  EXPECT_NEAR(s.Spread, 0.2223869, 1e-7);
  EXPECT_NEAR(s.Floor, 0.9447739, 1e-7);
  // Twenty bins of 0.05 each: 0.2 falls in bin 4, 0.4 in 8, 0.6 in 12 and 0.8 in 16, each at the
  // lower edge of its bin.
  for (size_t b = 0; b < 20; ++b) EXPECT_EQ(s.Histogram[b], (b == 4 || b == 8 || b == 12 || b == 16) ? 1 : 0) << b;
}

TEST(Calibration, SummarizeLimitsAndOddSamples) {
  // Equal samples have no spread, which is raised to 0.01, so 0.5 gives 0.5 + 2 * 0.01 = 0.52.
  // Around 0.02 the sum is 0.04 and is lifted to the lowest floor, 0.1; no samples at all meet the
  // same two limits.
  struct Case {
    std::vector<double> samples;
    double median, spread, floor;
  } cases[] = {
      {{}, 0, 0.01, 0.1},
      {{0.5, 0.5, 0.5}, 0.5, 0.01, 0.52},
      {{0.02, 0.02}, 0.02, 0.01, 0.1},
      {{0.9, 0.9, 0.9, 0.9, 0.9}, 0.9, 0.01, 0.92},
  };
  for (const auto& c : cases) {
    auto s = relevance::Summarize(c.samples);
    EXPECT_NEAR(s.Median, c.median, 1e-12);
    EXPECT_NEAR(s.Spread, c.spread, 1e-12);
    EXPECT_NEAR(s.Floor, c.floor, 1e-12);
  }
  // Values outside the bins are counted, not dropped: 1.0 goes to the last bin, the negative one
  // and the NaN to the first.
  auto edges = relevance::Summarize({1.0, -0.2, std::numeric_limits<double>::quiet_NaN()});
  EXPECT_EQ(edges.Histogram[19], 1);
  EXPECT_EQ(edges.Histogram[0], 2);
  // A quartile that is not a number leaves spread and floor not numbers.
  EXPECT_TRUE(std::isnan(edges.Spread));
  EXPECT_TRUE(std::isnan(edges.Floor));
}

// The linear quantiles of numpy's percentile, worked by hand for ten values.
TEST(Calibration, SummarizeInterpolatesBetweenRanks) {
  // The samples are out of order, so the ranks below hold only if Summarize sorts them.
  std::vector<double> samples = {0.1, 0.9, 0.3, 0.7, 0.5, 0.2, 0.8, 0.4, 0.6, 0.0};
  auto s = relevance::Summarize(samples);
  // Sorted 0.0..0.9: q(0.5) at h=4.5 -> 0.45; q(0.25) at 2.25 -> 0.225; q(0.75) at 6.75 -> 0.675.
  EXPECT_NEAR(s.Median, 0.45, 1e-12);
  EXPECT_NEAR(s.Spread, (0.675 - 0.225) / 1.349, 1e-12);
}

TEST(Calibration, TitlesAreCutAtACharacterBoundary) {
  std::string ascii(9000, 'a');
  EXPECT_EQ(relevance::CutTitle(ascii).size(), 8192u);
  // The three-byte character takes bytes 8191 to 8193, so a cut at 8192 would keep only its first
  // byte. The whole character has to go, which leaves 8191 bytes.
  std::string wide = std::string(8191, 'a') + "\xE2\x82\xAC" + std::string(806, 'b');
  ASSERT_EQ(wide.size(), 9000u);
  EXPECT_EQ(relevance::CutTitle(wide), std::string(8191, 'a'));
  EXPECT_EQ(relevance::CutTitle("short"), "short");
}

class FakeLookup final : public host::NoteLookup {
 public:
  std::map<std::string, std::string> titles;  // path -> title
  Result<std::vector<std::string>> GetNamedPaths(const Context&, std::string_view) const override { return {}; }
  Result<std::map<std::string, host::domain::NoteRef>> GetNotes(const Context&,
                                                                std::vector<std::string> paths) const override {
    std::map<std::string, host::domain::NoteRef> out;
    for (const auto& p : paths) {
      // A path without a title is left out of the answer instead of getting an empty note, so the
      // caller must cope with fewer notes than paths.
      if (auto it = titles.find(p); it != titles.end()) out[p] = {.Path = p, .Title = it->second, .ID = ""};
    }
    return out;
  }
  Result<std::vector<std::string>> GetPathsOfType(const Context&, const host::domain::NoteType&) const override {
    std::vector<std::string> out;
    for (const auto& [p, t] : titles) out.push_back(p);
    out.push_back("zz-unknown.md");  // a path the lookup does not answer for
    return out;
  }
  Result<std::map<std::string, host::domain::NoteType>> GetTypes(const Context&,
                                                                 std::vector<std::string>) const override {
    return {};
  }
};

class FakeIndex final : public host::SearchIndex {
 public:
  std::string recipe = "r1";
  std::string answerRecipe = "r1";
  int64_t chunks = 60, sources = 3;
  size_t emptyVectors = 0;
  int rowsShort = 0;
  mutable int samples = 0;

  Result<host::EmbeddedTexts> EmbedTexts(const Context&, std::vector<std::string> texts) const override {
    host::EmbeddedTexts out{answerRecipe, {}};
    // The first emptyVectors texts get a vector without elements. The answer names answerRecipe,
    // which a test can set apart from the recipe being calibrated.
    for (size_t i = 0; i < texts.size(); ++i) out.Vectors.push_back(i < emptyVectors ? host::Vector{} : host::Vector{1, 0});
    return out;
  }
  Result<double> GetBestSimilarity(const Context&, std::string_view, const host::Vector&) const override { return 0; }
  Result<host::EmbeddingState> GetEmbeddingState(const Context&) const override { return host::EmbeddingState{}; }
  Result<host::IndexStats> GetIndexStats(const Context&) const override { return host::IndexStats{}; }
  Result<host::SimilaritySample> SampleSimilarities(const Context&, std::string_view r,
                                                    const std::vector<host::SimilarityQuery>& queries) const override {
    ++samples;
    if (r != recipe) return quorl::base::Fail(host::ErrRecipeMismatch());
    host::SimilaritySample out{chunks, sources, {}};
    // With rowsShort added on the left, nothing wraps below zero when there are fewer queries than
    // rows to leave out.
    for (size_t i = 0; i + rowsShort < queries.size(); ++i) out.Rows.push_back({0.2, 0.4, 0.6, 0.8});
    return out;
  }
};

// Gives n notes with titles and one whose title is only white space, which must not count as a
// query.
FakeLookup Titled(int n) {
  FakeLookup lookup;
  for (int i = 0; i < n; ++i) lookup.titles[quorl::base::Sprintf("n%03d.md", i)] = "Title " + std::to_string(i);
  lookup.titles["blank.md"] = "  \t";
  return lookup;
}

TEST(Calibration, CalibratesFromTheTitlesAndSamples) {
  quorl::base::testing::FakeClock clock;
  relevance::Calibrator calibrator(clock);
  FakeIndex index;
  auto lookup = Titled(25);
  auto got = calibrator.Calibrate(Context::Background(), index, lookup, {.Recipe = "r1"});
  ASSERT_TRUE(got) << got.error().Message();
  ASSERT_EQ(got->first, relevance::Outcome::kCalibrated);
  EXPECT_EQ(got->second.QueryCount, 25);
  EXPECT_EQ(got->second.ChunkCount, 60);
  // The 25 rows pool to 100 samples, 25 of each value. Their quartile ranks, 24.75 and 74.25,
  // again fall between 0.2 and 0.4 and between 0.6 and 0.8, so the floor equals that of the four
  // samples alone.
  EXPECT_NEAR(got->second.Floor, 0.9447739, 1e-7);
  EXPECT_EQ(got->second.Histogram[4], 25);
  EXPECT_EQ(got->second.CalibratedTime, clock.Now());
}

TEST(Calibration, TooFewEndsWithoutError) {
  quorl::base::testing::FakeClock clock;
  relevance::Calibrator calibrator(clock);
  {
    FakeIndex index;
    // One title below the minimum of 20: the run has to end before the index is sampled.
    auto lookup = Titled(19);
    auto got = calibrator.Calibrate(Context::Background(), index, lookup, {.Recipe = "r1"});
    ASSERT_TRUE(got);
    EXPECT_EQ(got->first, relevance::Outcome::kTooFew);
    EXPECT_EQ(index.samples, 0);
  }
  // Each case breaks one limit alone: 49 passages where 50 are needed, one source note where two
  // are, and 6 empty vectors that leave 19 usable titles of 25.
  struct Case {
    int64_t chunks, sources;
    size_t empty;
  } cases[] = {{49, 3, 0}, {60, 1, 0}, {60, 3, 6}};
  for (const auto& c : cases) {
    FakeIndex index;
    index.chunks = c.chunks;
    index.sources = c.sources;
    index.emptyVectors = c.empty;
    auto lookup = Titled(25);
    auto got = calibrator.Calibrate(Context::Background(), index, lookup, {.Recipe = "r1"});
    ASSERT_TRUE(got);
    EXPECT_EQ(got->first, relevance::Outcome::kTooFew) << c.chunks << " " << c.sources << " " << c.empty;
  }  {  // no passage has its vector: said apart, before any title is embedded
    FakeIndex index;
    index.chunks = 0;
    index.sources = 0;
    index.answerRecipe = "another";  // an embedding would fail the calibration
    auto lookup = Titled(25);
    auto got = calibrator.Calibrate(Context::Background(), index, lookup, {.Recipe = "r1"});
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(got->first, relevance::Outcome::kNoVectors);
    // The one call is the look at the passages; the sampling with title vectors is not reached.
    EXPECT_EQ(index.samples, 1);
  }
  {  // the embedding state says none of the passages has one: so even with
     // too few notes, and nothing is asked
    FakeIndex index;
    auto lookup = Titled(5);
    auto got = calibrator.Calibrate(Context::Background(), index, lookup,
                                    {.Recipe = "r1", .ChunkCount = 60, .EmbeddedCount = 0});
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(got->first, relevance::Outcome::kNoVectors);
    EXPECT_EQ(index.samples, 0);
  }
}

TEST(Calibration, FailuresKeepTheirCauses) {
  quorl::base::testing::FakeClock clock;
  relevance::Calibrator calibrator(clock);
  auto lookup = Titled(25);
  {
    FakeIndex index;
    // One row fewer than queries must fail the run, not give a floor from the 24 that came.
    index.rowsShort = 1;
    auto got = calibrator.Calibrate(Context::Background(), index, lookup, {.Recipe = "r1"});
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message(), "sample the similarities: 24 rows for 25 queries");
  }
  {
    FakeIndex index;
    // The vectors come back under another recipe than the one being calibrated, as when the model
    // changes in the middle of a run.
    index.answerRecipe = "r2";
    auto got = calibrator.Calibrate(Context::Background(), index, lookup, {.Recipe = "r1"});
    ASSERT_FALSE(got);
    EXPECT_TRUE(quorl::base::Is(got.error(), relevance::ErrModelChanged()));
  }
  {
    FakeIndex index;
    // Here the first sampling call already meets the mismatch, so the message speaks of the
    // passages and not of the similarities.
    index.recipe = "other";
    auto got = calibrator.Calibrate(Context::Background(), index, lookup, {.Recipe = "r1"});
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().Message().starts_with("sample the passages: ")) << got.error().Message();
  }
}

}  // namespace
