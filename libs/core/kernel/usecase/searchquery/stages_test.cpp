#include "core/kernel/usecase/searchquery/stages.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/testing/temp_tree.h"
#include "core/kernel/internal/adapter/filesystem/vaultreader/vaultreader.h"

namespace quorl::core::kernel::usecase::searchquery {
namespace {

namespace nd = shared::note::domain;
using ::testing::ElementsAreArray;

sq::SearchResult Result(std::string path, std::optional<double> score, std::string title = "", int64_t size = 0) {
  sq::SearchResult r;
  r.Document.Path = std::move(path);
  r.Document.Title = std::move(title);
  r.Document.SourceKind = nd::SourceKind("note");
  r.Document.Size = size;
  r.Score = score;
  return r;
}

std::vector<std::string> Paths(const sq::SearchResults& results) {
  std::vector<std::string> out;
  for (const auto& r : results.Results) out.push_back(r.Document.Path);
  return out;
}

sq::Stage Top(int count) {
  sq::Stage s;
  s.Kind = sq::StageKind::kTop;
  s.Count = count;
  return s;
}

sq::Stage SortBy(sq::SortKey key, bool descending) {
  sq::Stage s;
  s.Kind = sq::StageKind::kSortBy;
  s.Sort = {key, descending};
  return s;
}

TEST(ApplyStages, TopAndSortByRunInWrittenOrder) {
  struct Case {
    std::string name;
    std::vector<sq::Stage> stages;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"top keeps the first", {Top(2)}, {"c.md", "a.md"}},
      {"top larger than the list changes nothing", {Top(10)}, {"c.md", "a.md", "b.md"}},
      {"top equal to the list changes nothing", {Top(3)}, {"c.md", "a.md", "b.md"}},
      {"sortBy path ascending", {SortBy(sq::SortKey::kPath, false)}, {"a.md", "b.md", "c.md"}},
      {"sortBy size descending", {SortBy(sq::SortKey::kSize, true)}, {"b.md", "a.md", "c.md"}},
      {"top then sortBy", {Top(2), SortBy(sq::SortKey::kPath, true)}, {"c.md", "a.md"}},
      {"sortBy then top", {SortBy(sq::SortKey::kPath, true), Top(2)}, {"c.md", "b.md"}},
      {"no stages", {}, {"c.md", "a.md", "b.md"}},
  };
  internal::adapter::filesystem::vaultreader::Readers readers;
  const ApplyStages stages(Reranker(RerankerDeps{}), readers, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sq::SearchResults results;
    results.Results = {Result("c.md", 0.9, "C", 1), Result("a.md", 0.5, "A", 20), Result("b.md", 0.1, "B", 300)};
    results.Warnings = {"kept"};
    sq::Query query;
    query.Stages = c.stages;
    ASSERT_TRUE(stages.Execute(base::Context::Background(), nd::Vault{}, query, results, sq::Request{}));
    EXPECT_THAT(Paths(results), ElementsAreArray(c.want));
    EXPECT_THAT(results.Warnings, ElementsAreArray({"kept"}));
    EXPECT_TRUE(results.Reranks.empty());
  }
}

}  // namespace
}  // namespace quorl::core::kernel::usecase::searchquery
