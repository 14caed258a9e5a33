/*
 * Runs WarmSource against a fixed index count and a fixed source, and checks both the answer and
 * whether Prepare was called, since an answer such as kNoVectors is only right if the model was
 * left alone.
 */
#include "core/kernel/usecase/vectors/warm.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/kernel/domain/searchsource/testing/hashed_source.h"

namespace quorl::core::kernel::usecase::vectors {
namespace {

using domain::searchsource::Description;
using domain::searchsource::testing::HashedDescription;
using shared::note::domain::VaultID;

// The vault's counts, or a failure, and the recipes asked about.
class Progress final : public port::indexing::IndexProgress {
 public:
  explicit Progress(base::Result<port::indexing::VectorProgress> answer) : answer_(std::move(answer)) {}
  base::Result<port::indexing::VectorProgress> GetProgress(const base::Context&, const VaultID&,
                                                           std::string_view recipe) override {
    recipes.emplace_back(recipe);
    return answer_;
  }
  // One entry per question, so a test sees both the recipe asked about and how often.
  std::vector<std::string> recipes;

 private:
  base::Result<port::indexing::VectorProgress> answer_;
};

// Answers Prepare as told and counts the calls.
class Preparer final : public domain::searchsource::Preparer {
 public:
  // The answer may be true, false or an error: ready, gave way or failed.
  Preparer(Description model, base::Result<bool> answer) : model_(std::move(model)), answer_(std::move(answer)) {}
  Description Describe() const override { return model_; }
  base::Result<bool> Prepare(const base::Context&) override {
    ++calls;
    return answer_;
  }
  int calls = 0;

 private:
  Description model_;
  base::Result<bool> answer_;
};

TEST(WarmSourceTest, PreparesTheSourceOnceOnlyWhereTheVaultHoldsItsVectors) {
  struct Case {
    std::string name;
    Description model;
    base::Result<port::indexing::VectorProgress> progress;
    base::Result<bool> prepared;
    std::optional<Warmed> want;  // none: an error
    int want_calls;
  };
  // Done is 2 and Held is 3: a vault that is only partly embedded is enough, as Execute looks for
  // a Done above 0.
  const port::indexing::VectorProgress some{.Held = 3, .Done = 2};
  // The last two cases part the failures by their place: an index error comes before Prepare, so 0
  // calls, while a failed Prepare counts 1, which shows it is not retried.
  const std::vector<Case> cases = {
      {"vectors of the model", HashedDescription(8), some, true, Warmed::kReady, 1},
      {"a call came first", HashedDescription(8), some, false, Warmed::kGaveWay, 1},
      {"no vectors yet", HashedDescription(8), port::indexing::VectorProgress{.Held = 3, .Done = 0}, true,
       Warmed::kNoVectors, 0},
      {"no model", HashedDescription(0), some, true, Warmed::kNoModel, 0},
      {"the index fails", HashedDescription(8), base::Fail(base::NewError("disk gone")), true, std::nullopt, 0},
      {"the model is missing", HashedDescription(8), some, base::Fail(base::NewError("not on this machine")),
       std::nullopt, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto source = std::make_shared<Preparer>(c.model, c.prepared);
    auto progress = std::make_shared<Progress>(c.progress);
    const WarmSource warm(source, progress);
    auto got = warm.Execute(base::Context::Background(), VaultID("01HZX0000000000000000000WS"));
    if (c.want) {
      ASSERT_TRUE(got) << got.error().Message();
      EXPECT_EQ(*got, *c.want);
    } else {
      EXPECT_FALSE(got);
    }
    EXPECT_EQ(source->calls, c.want_calls);
    // The index must be asked once, under the model's own recipe. Without a model Execute returns
    // before asking for the progress, so there is no recipe to compare.
    if (c.model.IsDescribed()) {
      EXPECT_EQ(progress->recipes, std::vector<std::string>{c.model.Recipe()});
    }
  }
}

}  // namespace
}  // namespace quorl::core::kernel::usecase::vectors
