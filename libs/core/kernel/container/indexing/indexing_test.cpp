/*
 * Checks the composed parts without a running worker. One test has an emitter read the generation
 * at the moment it is told of a change, which proves the order of the two steps. The OpenReading
 * tests open readings over a temporary index and run only the embedding stage, while CountedClaims
 * records which vaults a claim was sought for and can be made to fail. The last test counts
 * vectors through the embedding and looks at the model the window was given.
 */
#include "core/kernel/container/indexing/indexing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "base/testing/temp_tree.h"
#include "core/kernel/adapter/index/testing/temp_index.h"
#include "core/kernel/adapter/index/vector_index.h"
#include "core/kernel/container/indexing/testing/claims.h"
#include "core/kernel/domain/searchsource/testing/hashed_source.h"
#include "core/kernel/internal/adapter/filesystem/vaultreader/vaultreader.h"
#include "core/kernel/usecase/indexing/testing/window.h"

namespace quorl::core::kernel::container::indexing {
namespace {

using domain::searchsource::testing::HashedDescription;
using domain::searchsource::testing::HashedSource;
using usecase::indexing::testing::FakeWindow;

const base::Context kCtx = base::Context::Background();

TEST(IndexChangedTest, RaisesTheGenerationBeforeTellingThePlugins) {
  auto generations = std::make_shared<usecase::indexgeneration::Generations>();
  const Vault vault{shared::note::domain::VaultID("V1"), "one", "/v1"};
  const std::string before = generations->GetGeneration(vault.ID);

  // What the plugins would read when told.
  class Emitter : public port::window::IndexChangeEmitter {
   public:
    explicit Emitter(std::shared_ptr<usecase::indexgeneration::Generations> g) : g_(std::move(g)) {}
    // Keeps the generation as it stands during the call. Had the event come first, this would
    // record the old value and the comparison with before would fail.
    void EmitIndexChanged(const base::Context&, const Vault& v) override { seen.push_back(g_->GetGeneration(v.ID)); }
    std::vector<std::string> seen;

   private:
    std::shared_ptr<usecase::indexgeneration::Generations> g_;
  };
  auto emitter = std::make_shared<Emitter>(generations);
  NewIndexChanged(generations, emitter)->EmitIndexChanged(kCtx, vault);
  ASSERT_EQ(emitter->seen.size(), 1u);
  EXPECT_NE(emitter->seen[0], before);
  EXPECT_EQ(emitter->seen[0], generations->GetGeneration(vault.ID));

  auto window = std::make_shared<FakeWindow>();
  // With no generations the event must still reach the window, here a fresh one, so its list holds
  // exactly this event.
  NewIndexChanged(nullptr, window)->EmitIndexChanged(kCtx, vault);
  EXPECT_EQ(window->Emitted(), std::vector<std::string>{"onIndexChanged:V1"});
  NewIndexChanged(generations, nullptr)->EmitIndexChanged(kCtx, vault);  // raises only
  // seen still holds the value from the first call, so a difference here shows that the generation
  // rose again with nobody to tell.
  EXPECT_NE(generations->GetGeneration(vault.ID), emitter->seen[0]);
}


class OpenReadingTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(index_); }

  ReadingParts Parts() {
    ReadingParts parts;
    parts.index = index_.shared();
    parts.readers = std::make_shared<internal::adapter::filesystem::vaultreader::Readers>();
    // A vault without derived texts: its files are hashed, nothing more.
    parts.texts = std::make_shared<usecase::filetext::NoTextReaders>(parts.readers);
    // Empty ports are enough, because these tests check that the scan is bound and do not run it.
    parts.scan = std::make_shared<usecase::vault::scan::Scan>(usecase::vault::scan::Ports{}, domain::chunking::CutNotes{},
                                                              false, nullptr);
    parts.claim = claims_;
    return parts;
  }
  // The claims looked for so far, each of them the vault's.
  int Claims() const {
    const auto asked = claims_->Asked();
    // Checks the vaults on every call, so a claim sought for a wrong vault fails the test even
    // where the count is right.
    for (const Vault& v : asked) EXPECT_EQ(v, vault_);
    return static_cast<int>(asked.size());
  }

  base::testing::TempTree tree_;
  adapter::index::testing::TempIndex index_;
  // Reads tree_ in its initializer, so tree_ has to stay declared above it.
  Vault vault_{shared::note::domain::VaultID("V"), "v", tree_.Path().string()};
  std::shared_ptr<testing::CountedClaims> claims_ = std::make_shared<testing::CountedClaims>();
  base::Error claim_failure_;
};

TEST_F(OpenReadingTest, BindsTheStagesWithTheRebuildFlag) {
  // The index has to know the vault before an embedding run works on it.
  ASSERT_TRUE(index_.db().Vaults().Register(kCtx, vault_.ID));
  auto open = NewOpenReading(Parts());
  auto source = std::make_shared<HashedSource>(64);
  // Both rounds use one opener, so this also shows that the flag of one reading does not stick to
  // the next. The claim counts add up across the rounds: 0 then 1 without rebuild, 1 then 2 with
  // it.
  for (bool rebuild : {false, true}) {
    auto reading = open->Open(kCtx, source, vault_, rebuild);
    ASSERT_TRUE(reading) << reading.error().Message();
    ASSERT_TRUE(reading->Notes && reading->Texts && reading->Vectors);
    // The reading holds the text stage by its interface; the cast gets at the concrete index,
    // which can tell its rebuild flag.
    auto texts = std::dynamic_pointer_cast<const usecase::filetext::Index>(reading->Texts);
    ASSERT_TRUE(texts);
    EXPECT_EQ(texts->IsRebuildingIndex(), rebuild);
    // The claim is taken when a run starts, not when the reading opens.
    EXPECT_EQ(Claims(), rebuild ? 1 : 0);
    auto run = reading->Vectors->EmbedWithProgress(kCtx, vault_, nullptr, nullptr);
    EXPECT_FALSE(run.Err) << run.Err.Message();
    EXPECT_EQ(Claims(), rebuild ? 2 : 1);
  }
  // The vector index was fitted to the model.
  EXPECT_EQ(index_.Text("SELECT recipe FROM coarse_recipe"), source->Describe().Recipe());
}

TEST_F(OpenReadingTest, OnlyAnIndexThatCannotBeFittedFailsTheOpening) {
  auto open = NewOpenReading(Parts());
  {
    // Wider than the coarse index can be.
    auto too_wide = std::make_shared<HashedSource>(adapter::index::kMaxCoarseWidth + 8);
    // The fitting fails before any stage exists, so this opening adds nothing to the claims
    // counted at the end.
    EXPECT_FALSE(open->Open(kCtx, too_wide, vault_, false));
  }
  // A claim that cannot be found fails the embedding run, not the reading.
  claim_failure_ = base::NewError("no claim file");
  claims_->FailWith(claim_failure_);
  auto reading = open->Open(kCtx, std::make_shared<HashedSource>(64), vault_, false);
  ASSERT_TRUE(reading) << reading.error().Message();
  auto run = reading->Vectors->EmbedWithProgress(kCtx, vault_, nullptr, nullptr);
  // The run must give back the finder's own error, not one wrapped or replaced on the way.
  EXPECT_EQ(run.Err, claim_failure_);
  // Without a model nothing is embedded, so nothing is claimed.
  for (const auto& source : {std::shared_ptr<HashedSource>(), std::make_shared<HashedSource>(0)}) {
    // Covers both forms of a missing model: a null source and a source of width 0. Each must open
    // normally and give an empty result without an error.
    auto none = open->Open(kCtx, source, vault_, false);
    ASSERT_TRUE(none) << none.error().Message();
    auto nothing = none->Vectors->EmbedWithProgress(kCtx, vault_, nullptr, nullptr);
    EXPECT_FALSE(nothing.Err);
    EXPECT_EQ(nothing.Value, domain::vaultreading::EmbedResult{});
  }
  // The one request is that of the failed run above; the opening that failed and the two runs
  // without a model asked for none.
  EXPECT_EQ(Claims(), 1);
}

TEST(VectorCountsTest, CountsThroughTheEmbeddingAndRecordsTheModel) {
  adapter::index::testing::TempIndex index;
  ASSERT_TRUE(index);
  auto source = std::make_shared<HashedSource>(64);
  auto window = std::make_shared<FakeWindow>();
  const Vault vault{shared::note::domain::VaultID("V"), "v", "/v"};

  // Built straight over the index's chunk vectors, with no reading opened and no vault registered.
  usecase::indexing::Embedding embedding(source, nullptr,
                                         std::make_shared<adapter::index::chunk::Vectors>(index.db().ChunkVectors()));
  const usecase::indexing::VectorCounts counts(embedding, window);
  auto got = counts.Execute(kCtx, vault);
  ASSERT_TRUE(got) << got.error().Message();
  // The index is empty, so nothing is done and nothing is left to do, yet the model must still be
  // recorded in the window.
  EXPECT_EQ(*got, (port::indexing::VectorProgress{0, 0}));
  EXPECT_EQ(window->RecordedModel().Description, HashedDescription(64).String());
  EXPECT_EQ(window->RecordedModel().Recipe, HashedDescription(64).Recipe());

  // Without an index to count in, the worker embeds anyway.
  auto unknown =
      usecase::indexing::VectorCounts(usecase::indexing::Embedding(source, nullptr, nullptr), window).Execute(kCtx, vault);
  // Here the embedding has no vectors to count in. The caller has to tell this case by its error,
  // since a count of zero would look like a vault with nothing to embed.
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(base::Is(unknown.error(), usecase::indexing::ErrProgressUnknown()));
}

}  // namespace
}  // namespace quorl::core::kernel::container::indexing
