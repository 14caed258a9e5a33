/*
 * Checks EmbedTexts at and beyond its limits and against a source that fails, miscounts or changes
 * its model, and FitIndex against a fake index that records its calls. The hashed source answers
 * predictable vectors and counts its calls, so the tests can tell a refusal made before the source
 * was asked from one made after.
 */
#include "core/kernel/usecase/vectors/queries.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/format.h"
#include "core/kernel/domain/searchsource/testing/hashed_source.h"
#include "core/kernel/port/indexing/testing/compaction.h"

namespace quorl::core::kernel::usecase::vectors {
namespace {

using domain::searchsource::Description;
using domain::searchsource::testing::HashedDescription;
using domain::searchsource::testing::HashedSource;
using domain::searchsource::testing::HashedVector;

const base::Context kQueriesCtx = base::Context::Background();

// The members depend on their order: queries is built from source, so source comes first. describe
// captures this, so a Fixture has to stay where it was made; a copy would go on asking the first
// one.
struct Fixture {
  std::shared_ptr<HashedSource> source = std::make_shared<HashedSource>(64);
  EmbedQueries queries{source};
  std::function<Description()> describe = [this] { return source->Describe(); };
};

TEST(EmbedTextsTest, AnswersTheSourcesVectorsUnderTheRecipe) {
  Fixture f;
  // Both limits are met exactly, 256 texts of 8192 bytes each, which must still pass.
  auto got = f.queries.EmbedTexts(kQueriesCtx, f.describe, std::vector<std::string>(256, std::string(8192, 'a')));
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->Recipe, HashedDescription(64).Recipe());
  EXPECT_EQ(got->Vectors.size(), 256u);

  auto one = f.queries.EmbedTexts(kQueriesCtx, f.describe, {"Hello world"});
  ASSERT_TRUE(one);
  // The text sent and the one hashed here differ only in case, so the expected vector relies on
  // the hashing to ignore case.
  EXPECT_EQ(one->Vectors[0], HashedVector("hello WORLD", 64));

  // Taken before the empty call, as the source has already been called above.
  const int64_t calls = f.source->Calls();
  auto none = f.queries.EmbedTexts(kQueriesCtx, f.describe, {});
  ASSERT_TRUE(none);
  EXPECT_EQ(none->Recipe, HashedDescription(64).Recipe());
  EXPECT_TRUE(none->Vectors.empty());
  EXPECT_EQ(f.source->Calls(), calls);
}

TEST(EmbedTextsTest, Failures) {
  struct Case {
    std::string name;
    std::vector<std::string> texts;
    std::function<void(Fixture&)> setup;
    const base::Error* sentinel;
    std::string want;
  };
  // Texts 4 and 5 are both too long, at 8193 and 9000 bytes; the error must name the first of
  // them.
  std::vector<std::string> long_at_4(6, "x");
  long_at_4[4] = std::string(8193, 'y');
  long_at_4[5] = std::string(9000, 'y');
  // In the first case each text is too long as well, so its message shows that the number of texts
  // is checked before their lengths.
  const std::vector<Case> cases = {
      {"too many", std::vector<std::string>(257, std::string(9000, 'z')), nullptr, &ErrOverLimits(),
       "the call exceeds the limits of one call: 257 texts, at most 256"},
      {"too long", long_at_4, nullptr, &ErrOverLimits(),
       "the call exceeds the limits of one call: text 4 holds 8193 bytes, at most 8192"},
      {"count", {"a", "b", "c"}, [](Fixture& f) { f.source->AnswerCountOff(1); }, &ErrModelFailed(),
       "the embedding model could not answer: 2 vectors for 3 texts"},
      {"failure", {"a"}, [](Fixture& f) { f.source->FailEveryCall(base::NewError("boom")); }, &ErrModelFailed(),
       "the embedding model could not answer: boom"},
      {"model changed",
       {"a"},
       [](Fixture& f) {
         // The model changes while the source answers, between the two reads of the recipe. The
         // callback holds a plain pointer, since a shared one kept inside the source would make
         // the source own itself.
         f.source->OnAnswer([s = f.source.get()] { s->SetDescription(HashedDescription(128)); });
       },
       &ErrRecipeChanged(),
       "the recipe is not the one of the model in use: the search source changed while the texts were embedded"},
  };
  for (const Case& c : cases) {
    Fixture f;
    if (c.setup) c.setup(f);
    auto got = f.queries.EmbedTexts(kQueriesCtx, f.describe, c.texts);
    ASSERT_FALSE(got) << c.name;
    EXPECT_TRUE(base::Is(got.error(), *c.sentinel)) << c.name;
    EXPECT_EQ(got.error().Message(), c.want) << c.name;
    if (c.sentinel == &ErrOverLimits()) {
      EXPECT_EQ(f.source->Calls(), 0) << c.name;
    }
  }
}

TEST(EmbedTextsTest, TheCallersCancellationWinsOverTheSourcesAnswer) {
  for (bool source_fails : {false, true}) {
    Fixture f;
    // The source is set to answer despite the cancelled context, so the error has to come from the
    // check in EmbedTexts after the call; the single call counted below shows that the source was
    // reached.
    f.source->AnswerAfterCancel(true);
    if (source_fails) f.source->FailEveryCall(base::NewError("boom"));
    auto [ctx, cancel] = base::WithCancel(kQueriesCtx);
    cancel();
    auto got = f.queries.EmbedTexts(ctx, f.describe, {"a"});
    ASSERT_FALSE(got);
    EXPECT_TRUE(base::Is(got.error(), base::ErrCanceled())) << got.error().Message();
    EXPECT_FALSE(base::Is(got.error(), ErrModelFailed()));
    EXPECT_EQ(f.source->Calls(), 1);
  }
}

// Records the calls of the index's vector upkeep.
class FakeVectorIndex : public port::vault::VectorIndex {
 public:
  std::vector<std::string> calls;
  // Empty by default, and then Compact succeeds.
  base::Error compact_failure;

  base::Result<void> FitVectors(const base::Context&, int64_t dimensions, std::string_view recipe) override {
    calls.push_back(base::Sprintf("fit %d %s", dimensions, std::string(recipe)));
    return base::Ok();
  }
  base::Result<int64_t> ApplyMinChunkLength(const base::Context&, int64_t length) override {
    calls.push_back(base::Sprintf("min %d", length));
    return 0;
  }
  base::Result<int64_t> DeleteVectorsOfOtherRecipes(const base::Context&, std::string_view recipe) override {
    calls.push_back("delete others of " + std::string(recipe));
    return 0;
  }
  base::Result<void> Compact(const base::Context&) override {
    calls.push_back("compact");
    if (compact_failure) return base::Fail(compact_failure);
    return base::Ok();
  }
};

TEST(FitIndexTest, FitsTheModelAndOnARebuildForgetsOtherRecipes) {
  Description d = HashedDescription(64);
  d.MinTextLength = 12;
  HashedSource source(d);
  const std::string r = d.Recipe();

  auto index = std::make_shared<FakeVectorIndex>();
  ASSERT_TRUE(FitIndex(index, false).Execute(kQueriesCtx, &source));
  EXPECT_EQ(index->calls, (std::vector<std::string>{"fit 64 " + r, "min 12"}));

  index = std::make_shared<FakeVectorIndex>();
  index->compact_failure = base::NewError("disk full");
  const port::indexing::testing::RecordedCompaction reported;
  // The compaction fails, yet Execute succeeds and the failure reaches only the reporter.
  ASSERT_TRUE(FitIndex(index, true, &reported).Execute(kQueriesCtx, &source));
  EXPECT_EQ(index->calls, (std::vector<std::string>{"fit 64 " + r, "min 12", "delete others of " + r, "compact"}));
  EXPECT_EQ(reported.reported, index->compact_failure);

  // Neither width describes a model. The rebuild flag is set, so an untouched index shows that the
  // check comes before the deletion too.
  for (int64_t width : {0, -1}) {
    index = std::make_shared<FakeVectorIndex>();
    Description none = d;
    none.Width = width;
    HashedSource null_source(none);
    ASSERT_TRUE(FitIndex(index, true).Execute(kQueriesCtx, &null_source));
    ASSERT_TRUE(FitIndex(index, true).Execute(kQueriesCtx, nullptr));
    EXPECT_TRUE(index->calls.empty());
  }
}

}  // namespace
}  // namespace quorl::core::kernel::usecase::vectors
