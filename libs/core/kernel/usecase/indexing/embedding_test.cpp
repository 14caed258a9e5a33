/*
 * Tests Embedding and VectorCounts with fakes that keep what they were asked. The fake source also
 * serves as the watcher: a test registers through OnModelChange, then calls Change, which runs the
 * listeners on the test's own thread, so results can be checked right after it. The other tests
 * leave out one or more parts and check the empty model, the error or the silence that follows.
 */
#include "core/kernel/usecase/indexing/embedding.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace quorl::core::kernel::usecase::indexing {
namespace {

namespace searchsource = domain::searchsource;
using shared::note::domain::Vault;
using shared::note::domain::VaultID;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Source and watcher in one object, so tests pass the same pointer for both roles.
class FakeSource final : public searchsource::Source, public DescriptionWatcher {
 public:
  searchsource::Description description;
  std::vector<std::function<void()>> listeners;

  searchsource::Description Describe() const override { return description; }
  base::Result<searchsource::Vectors> IndexTexts(const base::Context&, const searchsource::Place&,
                                                 const std::vector<searchsource::Text>&) override {
    return searchsource::Vectors{};
  }
  base::Result<searchsource::Vectors> EmbedQueries(const base::Context&, const std::vector<std::string>&) override {
    return searchsource::Vectors{};
  }
  void OnDescriptionChange(std::function<void()> listener) override { listeners.push_back(std::move(listener)); }

  void Change(searchsource::Description d) {
    // Set before the listeners run, because they call Describe to read the new value.
    description = std::move(d);
    for (auto& l : listeners) l();
  }
};

// Notes the vault and recipe of each question and answers fixed counts, so that a test can see
// both what was asked and that the answer came through unchanged.
class FakeProgress final : public IndexProgress {
 public:
  std::vector<std::pair<std::string, std::string>> calls;  // vault, recipe
  base::Result<VectorProgress> GetProgress(const base::Context&, const VaultID& vault,
                                           std::string_view recipe) override {
    calls.emplace_back(vault.str(), std::string(recipe));
    return VectorProgress{10, 4};
  }
};

// Keeps every call in order, so that a test can also see that none was made.
class FakeRecorder final : public ModelRecorder {
 public:
  std::vector<std::pair<std::string, std::string>> models;
  void RecordModel(std::string_view description, std::string_view recipe) override {
    models.emplace_back(std::string(description), std::string(recipe));
  }
};

const searchsource::Description kModel{.Name = "mini", .SourceRecipe = "onnx:mini", .Width = 384, .ChunkTokens = 256};
const Vault kVault{VaultID("01HZX5V3K9M2Q7W8E4R6T1Y0ZP"), "Notes", "/tmp/notes"};

TEST(EmbeddingTest, DescribeNamesTheModelOnlyWhenDescribed) {
  EXPECT_EQ(Embedding().Describe(), Model{});
  auto source = std::make_shared<FakeSource>();
  const Embedding e(source, nullptr, nullptr);
  EXPECT_EQ(e.Describe(), Model{});  // width 0
  source->description = kModel;
  // The name and the width join to mini@384; the recipe is the source's own with a suffix that
  // Description adds.
  EXPECT_EQ(e.Describe(), (Model{"mini@384", "onnx:mini|int8@0.4"}));
  EXPECT_EQ(e.GetSource(), source);
}

TEST(EmbeddingTest, CountProgressWithoutIndexIsUnknown) {
  const Embedding e;
  EXPECT_FALSE(e.HasProgress());
  // The recipe given here has no effect: the missing index is found before it is used.
  const auto got = e.CountProgress(base::Context::Background(), kVault.ID, "r");
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(base::Is(got.error(), ErrProgressUnknown()));
  EXPECT_EQ(got.error().Message(), "index progress is unknown");
}

TEST(VectorCountsTest, RecordsTheModelAndCountsUnderItsRecipe) {
  auto source = std::make_shared<FakeSource>();
  source->description = kModel;
  auto progress = std::make_shared<FakeProgress>();
  auto recorder = std::make_shared<FakeRecorder>();
  const VectorCounts counts(Embedding(source, source, progress), recorder);
  const auto got = counts.Execute(base::Context::Background(), kVault);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, (VectorProgress{10, 4}));
  using P = std::pair<std::string, std::string>;
  EXPECT_THAT(recorder->models, ElementsAre(P{"mini@384", "onnx:mini|int8@0.4"}));
  // The recipe counted under must equal the one recorded, or the window would name one model and
  // count the vectors of another.
  EXPECT_THAT(progress->calls, ElementsAre(P{kVault.ID.str(), "onnx:mini|int8@0.4"}));
}

// The source is described and a recorder is present, so only the missing index can keep the record
// empty.
TEST(VectorCountsTest, WithoutIndexFailsAndRecordsNothing) {
  auto source = std::make_shared<FakeSource>();
  source->description = kModel;
  auto recorder = std::make_shared<FakeRecorder>();
  const VectorCounts counts(Embedding(source, source, nullptr), recorder);
  const auto got = counts.Execute(base::Context::Background(), kVault);
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(base::Is(got.error(), ErrProgressUnknown()));
  EXPECT_THAT(recorder->models, IsEmpty());
}

TEST(EmbeddingTest, ModelChangeTellsWhetherChunkTokensChanged) {
  auto source = std::make_shared<FakeSource>();
  source->description = kModel;
  const Embedding e(source, source, nullptr);
  std::vector<bool> calls;
  // The chunk tokens at this point, 256, are what the first change is compared with.
  e.OnModelChange([&](bool changed) { calls.push_back(changed); });
  ASSERT_EQ(source->listeners.size(), 1u);

  auto other = kModel;
  other.Name = "other";
  // The four changes in turn: 256 to 256 gives false though the name differs, 256 to 512 gives
  // true, 512 again gives false, and back to 256 gives true.
  source->Change(other);  // same chunk tokens
  other.ChunkTokens = 512;
  source->Change(other);
  source->Change(other);
  other.ChunkTokens = 256;
  source->Change(other);
  EXPECT_THAT(calls, ElementsAre(false, true, false, true));
}

// With either part missing nothing is registered, so the change at the end has no function to
// call.
TEST(EmbeddingTest, ModelChangeNeedsSourceAndWatcher) {
  auto source = std::make_shared<FakeSource>();
  bool called = false;
  Embedding(source, nullptr, nullptr).OnModelChange([&](bool) { called = true; });
  Embedding(nullptr, source, nullptr).OnModelChange([&](bool) { called = true; });
  EXPECT_THAT(source->listeners, IsEmpty());
  source->Change(kModel);
  EXPECT_FALSE(called);
}

}  // namespace
}  // namespace quorl::core::kernel::usecase::indexing
