/*
 * Opens real scorers on small synthetic models served by a fake hub and holds their scores against
 * numpy's on the same token ids. The fixture owns what an open model may lean on: the environment,
 * the runtime library, a turn queue that counts grants and releases, and the repositories and hubs
 * made for each open. A test opens a variant, scores texts, then has the reference computed from
 * the scorer's own encoding, so a mismatch points at the model run; one test takes its ids from an
 * outside tokenizer instead and so covers the encoding too. The last three tests need no model.
 */
#include "engines-reranking/backend/internal/adapter/engine/engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/testing/scoped_env.h"
#include "base/testing/temp_tree.h"
#include "engines-reranking/backend/internal/adapter/engine/testing/repository.h"
#include "shared/onnx/testing/fake_hub.h"
#include "shared/onnx/testing/fixtures.h"
#include "shared/tokenizer/testing/oracle.h"

namespace quorl::plugins::engines_reranking::backend::internal::adapter::engine {
namespace {

namespace fs = std::filesystem;
namespace rt = backend::testing;
namespace host = plugin::sdk::host;

class ReturnedTurn final : public host::Turn {
 public:
  explicit ReturnedTurn(std::atomic<int>* released) : released_(released) {}
  base::Result<void> Release() override {
    // Only the first release counts. With that, equal grant and release counts mean that each turn
    // came back, not that one turn was released twice while another was kept.
    if (!done_) ++*released_;
    done_ = true;
    return base::Ok();
  }
  base::Signal WatchWaiting() const override { return waiting_; }

 private:
  // Points into the queue that granted the turn, so the queue must outlive its turns.
  std::atomic<int>* released_;
  bool done_ = false;
  base::Signal waiting_;
};

// A host queue that grants every turn at once and counts them.
struct CountingQueue final : host::TurnSource {
  // Grants without waiting or looking at the context, so these tests say nothing of queueing or
  // cancellation.
  base::Result<std::unique_ptr<host::Turn>> EnqueueWork(const base::Context&, host::Work work) const override {
    EXPECT_FALSE(work.IsUserStarted) << "a model opens on an ordinary turn";
    ++granted;
    return std::unique_ptr<host::Turn>(std::make_unique<ReturnedTurn>(&released));
  }
  // Mutable because EnqueueWork is const, yet has to count.
  mutable std::atomic<int> granted{0}, released{0};
  host::InferenceQueue queue = host::InferenceQueue::Of(*this);
};

// Scorers are locals of the test bodies, so they are destroyed before the library, queue and hubs
// held here. Hubs are declared after the repositories and so go first, before the folders they
// were built on.
class ScorerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tokenizer = rt::UnigramTokenizer();
    // A skip raised in SetUp keeps the test body from running, so the tests may use the tokenizer
    // without a null check.
    if (tokenizer.is_null()) GTEST_SKIP() << "sentencepiece did not train the Unigram test model";
    env.Set("QUORL_ONNX_RUNTIME_LIB", shared::onnx::testing::ProvisionedLibrary().string());
    // The cache goes to a temporary folder and the other settings are passed as absent, so that
    // values from the surrounding shell do not steer the test.
    env.Set("QUORL_SHARED_CACHE_DIR", std::nullopt);
    env.Set("QUORL_PLUGIN_CACHE_DIR", cache.Path().string());
    env.Set("HF_ENDPOINT", std::nullopt);
    env.Set("QUORL_ONNX_PROVIDER", std::nullopt);
  }

  // Each call adds a repository and a hub that stay until the test ends. They are held by pointer,
  // so growing the vectors does not move a hub that was handed out by reference.
  base::Result<std::unique_ptr<Scorer>> OpenVariant(const std::string& variant, const nlohmann::json& tok,
                                                    int64_t max_tokens = 512) {
    repos.push_back(std::make_unique<rt::Repository>(rt::MakeRepository("quorl/rerank-" + variant, variant, tok)));
    hubs.push_back(std::make_unique<shared::onnx::testing::FakeHub>(repos.back()->Root()));
    return Open(base::Context::Background(), library, *hubs.back(), queue.queue,
                repos.back()->Profile(max_tokens));
  }

  // The pairs as the scorer runs them, and numpy's scores for them.
  std::vector<double> Reference(const Scorer& scorer, const std::string& variant, const std::string& query,
                                const std::vector<std::string>& docs) {
    std::vector<rt::Pair> pairs;
    for (const auto& d : docs) {
      // The ids come from the scorer itself, so wrong encoding would go unnoticed here: both sides
      // would score the same wrong ids. A failed encoding drops its pair, which leaves the
      // reference one score short, and ExpectScores then fails on the size.
      auto e = scorer.Encode(query, d);
      EXPECT_TRUE(e) << e.error().Message();
      if (e) pairs.push_back({e->IDs, e->TypeIDs});
    }
    auto want = rt::ReferenceScores(variant, pairs);
    EXPECT_TRUE(want) << want.error().Message();
    return want ? *want : std::vector<double>{};
  }

  base::testing::ScopedEnv env;
  base::testing::TempTree cache;
  nlohmann::json tokenizer;
  shared::onnx::Library library;
  CountingQueue queue;
  std::vector<std::unique_ptr<rt::Repository>> repos;
  std::vector<std::unique_ptr<shared::onnx::testing::FakeHub>> hubs;
};

void ExpectScores(const std::vector<float>& got, const std::vector<double>& want, const std::string& label) {
  // The sizes must match before the loop indexes both vectors. This assertion leaves only the
  // helper: the calling test goes on after a failure here.
  ASSERT_EQ(got.size(), want.size()) << label;
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_NEAR(got[i], want[i], 1e-6) << label << " document " << i;
  }
}

// Nine texts, one more than kPairsPerBatch, so a run needs two batches. Their lengths go up and
// down, with the empty text at index 3 and the longest at index 7, so scores returned in length
// order rather than document order would not match the reference.
const std::vector<std::string> kDocuments = {
    "the quick brown fox jumps over the lazy dog",
    "a",
    "Reranking orders search results by meaning.",
    "",
    "notes, cards and presets live in one vault",
    "the quick brown fox",
    "model files come through the host by digest",
    "one more passage that is a little longer than the others around it, to sort last",
    "the ninth document starts a second batch",
};

TEST_F(ScorerTest, ScoresInDocumentOrderAsNumpyDoes) {
  auto scorer = OpenVariant("one", tokenizer);
  ASSERT_TRUE(scorer) << scorer.error().Message();
  EXPECT_EQ(queue.granted, 1) << "the open holds one turn";
  EXPECT_EQ(queue.released, 1);

  auto none = (*scorer)->ScorePairs(base::Context::Background(), "q", {});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  EXPECT_EQ((*scorer)->Runs(), 1) << "the warm-up ran once, no documents ran nothing";
  // Adds two batches to the warm-up's one: eight pairs fill the first and the ninth takes the
  // second, so Runs goes from 1 to 3.
  auto got = (*scorer)->ScorePairs(base::Context::Background(), "what orders search results?", kDocuments);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ((*scorer)->Runs(), 3) << "nine pairs run as eight and one";
  ExpectScores(*got, Reference(**scorer, "one", "what orders search results?", kDocuments), "one");
  // Each pair's score stands alone: the batch it ran in changes nothing.
  for (size_t i : {0u, 3u, 8u}) {
    // A lone pair has no longer neighbour in its batch, so any effect of the other pairs on a
    // score shows as a difference. Index 3 is the empty text and 8 the last document.
    auto alone = (*scorer)->ScorePairs(base::Context::Background(), "what orders search results?", {kDocuments[i]});
    ASSERT_TRUE(alone);
    EXPECT_NEAR((*alone)[0], (*got)[i], 1e-6) << i;
  }
  auto instructionless = (*scorer)->ScorePairs(base::Context::Background(), "", {""});
  ASSERT_TRUE(instructionless);
  ExpectScores(*instructionless, Reference(**scorer, "one", "", {""}), "empty pair");
}

// The reference tokenizer package pairs each line with its reverse; numpy
// scores its ids, and the scorer must give the same scores for the same
// texts, from its own encoding.
TEST_F(ScorerTest, ScoresMatchNumpyOnTheReferencePackagesPairIds) {
  if (!shared::tokenizer::testing::OracleAvailable()) GTEST_SKIP() << "node or the oracle packages are missing";
  // The typed variant is used with a tokenizer that puts the document in segment 1, so wrong type
  // ids can change a score as well as wrong token ids.
  auto scorer = OpenVariant("typed", rt::WithSecondSegment(tokenizer));
  ASSERT_TRUE(scorer) << scorer.error().Message();
  const std::vector<std::string> lines = {"the quick brown fox", "Reranking orders results by meaning.",
                                          "notes, cards and presets", "a"};
  base::testing::TempTree tree;
  {
    // The inner block ends this stream's life, which flushes and closes the file before the oracle
    // reads it.
    std::ofstream out(tree.Path("lines.txt"));
    for (const auto& l : lines) out << l << "\n";
    std::ofstream(tree.Path("tokenizer.json")) << rt::WithSecondSegment(tokenizer).dump();
  }
  auto oracle = shared::tokenizer::testing::RunOracle("pair", tree.Path("tokenizer.json").string(),
                                                      tree.Path("lines.txt").string());
  ASSERT_TRUE(oracle) << oracle.error().Message();
  // The oracle's answers are matched to the lines by position alone, so a missing or extra one
  // would compare scores of different texts.
  ASSERT_EQ(oracle->size(), lines.size());
  std::vector<rt::Pair> pairs;
  for (const auto& line : *oracle) {
    auto j = nlohmann::json::parse(line);
    pairs.push_back({j["ids"].get<std::vector<int64_t>>(), j["types"].get<std::vector<int64_t>>()});
  }
  auto want = rt::ReferenceScores("typed", pairs);
  ASSERT_TRUE(want) << want.error().Message();
  for (size_t i = 0; i < lines.size(); ++i) {
    // The reversal goes byte by byte. A multi-byte character would be torn apart and the document
    // would no longer be the text the oracle paired with the line.
    const std::string reversed(lines[i].rbegin(), lines[i].rend());  // ASCII lines
    auto got = (*scorer)->ScorePairs(base::Context::Background(), lines[i], {reversed});
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_NEAR((*got)[0], (*want)[i], 1e-6) << lines[i];
  }
}

TEST_F(ScorerTest, TypedModelsGetTheSecondSegment) {
  auto scorer = OpenVariant("typed", rt::WithSecondSegment(tokenizer));
  ASSERT_TRUE(scorer) << scorer.error().Message();
  auto e = (*scorer)->Encode("query", "document");
  ASSERT_TRUE(e);
  ASSERT_FALSE(e->TypeIDs.empty());
  EXPECT_EQ(e->TypeIDs.back(), 1) << "the fixture's template puts the document in segment 1";
  auto got = (*scorer)->ScorePairs(base::Context::Background(), "query", kDocuments);
  ASSERT_TRUE(got) << got.error().Message();
  ExpectScores(*got, Reference(**scorer, "typed", "query", kDocuments), "typed");
}

TEST_F(ScorerTest, WordPieceModelsWorkThroughTheirPairTemplate) {
  // The graph is the one used with the Unigram tokenizer; only the ids differ. What counts is that
  // scorer and numpy agree on them, not that the scores mean anything.
  auto scorer = OpenVariant("one", rt::WordPieceTokenizer());
  ASSERT_TRUE(scorer) << scorer.error().Message();
  auto got = (*scorer)->ScorePairs(base::Context::Background(), "fox", {"the quick brown fox", "notes"});
  ASSERT_TRUE(got) << got.error().Message();
  ExpectScores(*got, Reference(**scorer, "one", "fox", {"the quick brown fox", "notes"}), "wordpiece");
}

TEST_F(ScorerTest, ALongPassageIsCutToTheBudget) {
  auto scorer = OpenVariant("one", tokenizer);
  ASSERT_TRUE(scorer) << scorer.error().Message();
  std::string passage;
  // Two thousand words run far past the default budget of 512 tokens, so the pair has to be cut.
  for (int i = 0; i < 2000; ++i) passage += "word" + std::to_string(i % 97) + " ";
  const std::string query = "a short query";
  // The query paired with an empty document shows the query's uncut ids. Its last two ids close
  // the pair and are left out of the comparison below, because the long pair carries on with the
  // passage where this one ends.
  auto full = (*scorer)->Encode(query, "");
  auto e = (*scorer)->Encode(query, passage);
  ASSERT_TRUE(e && full);
  EXPECT_EQ(e->IDs.size(), 512u);
  // Longest first: the query keeps every one of its ids.
  EXPECT_TRUE(std::equal(full->IDs.begin(), full->IDs.end() - 2, e->IDs.begin())) << "query kept whole";
  auto got = (*scorer)->ScorePairs(base::Context::Background(), query, {passage, "short"});
  ASSERT_TRUE(got) << got.error().Message();
  ExpectScores(*got, Reference(**scorer, "one", query, {passage, "short"}), "long");
}

TEST_F(ScorerTest, AnOutputOfAnotherNameIsReadWhenItIsTheOnlyOne) {
  auto scorer = OpenVariant("named", tokenizer);
  ASSERT_TRUE(scorer) << scorer.error().Message();
  auto got = (*scorer)->ScorePairs(base::Context::Background(), "q", {"d"});
  ASSERT_TRUE(got) << got.error().Message();
  // Only the range is checked, not the value. A float logistic stays strictly below 1 until the
  // logit passes about 17, where it rounds to 1.
  EXPECT_GT((*got)[0], 0.0f);
  EXPECT_LT((*got)[0], 1.0f);
}

TEST_F(ScorerTest, ModelsThatCannotScoreNeverOpen) {
  nlohmann::json no_pair = tokenizer;
  // Edits a copy; the fixture's tokenizer keeps its pair template for the other cases.
  no_pair["post_processor"].erase("pair");
  struct Case {
    std::string name, variant;
    nlohmann::json tok;
    int64_t max_tokens;
    std::string want;  // the whole message, or its end after the tokenizer's path
    // Set for tokenizer failures, null for model failures. It also decides whether the runtime
    // path is broken for the case and whether the message is compared by its end or as a whole.
    const base::Error* cause = nullptr;
  };
  const Case cases[] = {
      {"two logits", "two", tokenizer, 512,
       "quorl/rerank-two: the model answers logits of shape [1 2], expected one logit per pair"},
      {"position ids", "positioned", tokenizer, 512,
       "quorl/rerank-positioned requires an unsupported input: position_ids"},
      {"no pair template", "one", no_pair, 512,
       ": tokenizer.json has no pair template: tokenizer has no pair template", &shared::tokenizer::ErrNoPairTemplate()},
      {"budget below the specials", "one", tokenizer, 3,
       ": maxTokens is below the special tokens of the pair template", &shared::tokenizer::ErrBelowPairSpecials()},
  };
  for (const auto& c : cases) {
    // The queue is shared by all cases, so each one is measured from the count it starts with.
    const int before = queue.granted;
    // A tokenizer is refused before any runtime is loaded: a missing one
    // would otherwise be the failure.
    if (c.cause) env.Set("QUORL_ONNX_RUNTIME_LIB", (cache.Path() / "no-such-library").string());
    // A new library for each case, so that a runtime loaded for an earlier one cannot hide the
    // missing path.
    shared::onnx::Library fresh;
    repos.push_back(std::make_unique<rt::Repository>(rt::MakeRepository("quorl/rerank-" + c.variant, c.variant, c.tok)));
    hubs.push_back(std::make_unique<shared::onnx::testing::FakeHub>(repos.back()->Root()));
    auto got = Open(base::Context::Background(), fresh, *hubs.back(), queue.queue,
                    repos.back()->Profile(c.max_tokens));
    // Restored before the first assertion, since the next model case needs a runtime that loads.
    env.Set("QUORL_ONNX_RUNTIME_LIB", shared::onnx::testing::ProvisionedLibrary().string());
    ASSERT_FALSE(got) << c.name;
    const std::string msg = got.error().Message();
    if (c.cause) {
      EXPECT_TRUE(msg.ends_with(c.want)) << c.name << ": " << msg;
      EXPECT_TRUE(msg.starts_with("/")) << c.name << ": the tokenizer's path first: " << msg;
      EXPECT_TRUE(base::Is(got.error(), *c.cause)) << msg;
    } else {
      EXPECT_EQ(msg, c.want) << c.name;
    }
    // A refused model still costs one turn, because the tokenizer and the graph are opened while
    // holding it.
    EXPECT_EQ(queue.granted, before + 1) << c.name;
    EXPECT_EQ(queue.released, queue.granted) << c.name << ": the turn is given back";
  }
}

TEST_F(ScorerTest, ClosedScorerRefusesRuns) {
  auto scorer = OpenVariant("one", tokenizer);
  ASSERT_TRUE(scorer) << scorer.error().Message();
  ASSERT_TRUE((*scorer)->Close());
  ASSERT_TRUE((*scorer)->Close()) << "a second close does nothing more";
  // One document is passed so that the call has work to refuse; an empty list is answered with an
  // empty result on an open scorer.
  auto got = (*scorer)->ScorePairs(base::Context::Background(), "q", {"d"});
  ASSERT_FALSE(got);
  EXPECT_TRUE(base::Is(got.error(), ErrClosed())) << got.error().Message();
  EXPECT_EQ(got.error().Message(), "the model is closed");
}

TEST(ScorerRulesTest, ScoresAndShapes) {
  EXPECT_EQ(GetScore(0.0f), 0.5f);
  // Exact equality works because the logistic is computed in double and narrowed to float once, on
  // both sides. For 2 it is about 0.8808.
  EXPECT_EQ(GetScore(2.0f), static_cast<float>(1.0 / (1.0 + std::exp(-2.0))));
  struct Case {
    std::vector<float> data;
    std::vector<int64_t> shape;
    std::string error;
  };
  // The shape is judged apart from the amount of data: two values are right for [2, 1] but refused
  // as [1, 2] or [2]. The last case has a valid shape whose two rows are not backed by the single
  // value.
  const Case cases[] = {
      {{0, 1}, {2, 1}, ""},
      {{0, 1}, {1, 2}, "the model answers logits of shape [1 2], expected one logit per pair"},
      {{0, 1}, {2}, "the model answers logits of shape [2], expected one logit per pair"},
      {{0}, {2, 1}, "the model answers 1 logits for 2 pairs"},
  };
  for (const auto& c : cases) {
    auto got = ReadScores(c.data, c.shape);
    if (c.error.empty()) {
      ASSERT_TRUE(got);
      EXPECT_EQ(got->size(), c.data.size());
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Message(), c.error);
    }
  }
}

TEST(ScorerRulesTest, InputsAndOutputs) {
  EXPECT_EQ(CheckInputs("m", {"input_ids", "attention_mask"}).value(), false);
  // The order in which a model lists its inputs does not matter.
  EXPECT_EQ(CheckInputs("m", {"attention_mask", "token_type_ids", "input_ids"}).value(), true);
  EXPECT_EQ(CheckInputs("m", {"input_ids"}).error().Message(), "m takes [input_ids], expected tokens and mask");
  EXPECT_EQ(CheckInputs("m", {"input_ids", "attention_mask", "position_ids"}).error().Message(),
            "m requires an unsupported input: position_ids");
  // The name wins over the position; with several outputs and none called logits, nothing is
  // guessed.
  EXPECT_EQ(ChooseOutput({"a", "logits"}).value(), "logits");
  EXPECT_EQ(ChooseOutput({"scores"}).value(), "scores");
  EXPECT_EQ(ChooseOutput({"a", "b"}).error().Message(), "answers with [a b], expected logits");
}

TEST(ScorerLocateTest, BuiltInsNameTheirPinnedFilesAndOthersAskTheHub) {
  auto shipped = domain::profile::Profiles::Shipped();
  ASSERT_FALSE(shipped.Err);
  const auto p = shipped.Value.GetCurated().front();
  auto files = GetShippedFiles(p.id, p.revision, p.onnx_file);
  ASSERT_TRUE(files);
  EXPECT_EQ(*files, (std::vector<std::string>{"onnx/model_quantized.onnx", "tokenizer.json"}));
  // A profile that does not match is no error: the call succeeds with an empty list. Id and
  // revision must both match, as each is changed alone here.
  EXPECT_TRUE(GetShippedFiles(p.id, "another", p.onnx_file)->empty());
  EXPECT_TRUE(GetShippedFiles("me/model", p.revision, p.onnx_file)->empty());
}

}  // namespace
}  // namespace quorl::plugins::engines_reranking::backend::internal::adapter::engine
