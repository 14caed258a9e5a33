/*
 * Checks what a window's composition derives from the shared chunk count and the settings file,
 * and how it passes on background failures and note moves. The cut tests change the count in
 * memory. The settings tests point at one path in a temporary tree and remove or rewrite the file
 * before each read, so an expected value has to come from the disk at that moment. Callbacks
 * append to local vectors, which lets a test count the reports as well as compare results.
 */
#include "core/kernel/container/editor/config.h"
#include "core/kernel/container/editor/editor.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/testing/temp_tree.h"
#include "core/kernel/usecase/windowsession/testing/fakes.h"

namespace quorl::core::kernel::container::editor {
namespace {

TEST(NoteCut, FollowsTheSharedChunkCount) {
  struct Case {
    int64_t tokens;
    int64_t limit;
    bool recut;
  };
  // A count above 0 is doubled, so 300 gives 600 and 384 gives 768. Both 0 and -5 fall back to
  // 1000 and leave notes of another recipe alone, since no source has described itself.
  const std::vector<Case> cases = {{0, 1000, false}, {-5, 1000, false}, {300, 600, true}, {384, 768, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tokens);
    ChunkTokens chunks;
    chunks.Set(c.tokens);
    NoteCut cut = CurrentNoteCut(&chunks, nullptr);
    EXPECT_EQ(cut.cut.Sizes.Limit, c.limit);
    EXPECT_EQ(cut.should_recut, c.recut);
  }
  // Without a shared count the cut is that of 0, not an error.
  EXPECT_EQ(CurrentNoteCut(nullptr, nullptr).cut.Sizes.Limit, 1000);
}

TEST(NoteCut, AWiringKeepsItsCutButReadsTheCountAnew) {
  Resources resources;
  resources.chunks = std::make_shared<ChunkTokens>();
  Config config;
  // The count is still 0 here, which fixes cut_notes at a limit of 1000. Setting 384 afterwards
  // reaches only current_cut, which shares the count and doubles it to 768 when asked.
  VaultSearch built = BuildVaultSearch(config, resources);
  resources.chunks->Set(384);
  EXPECT_EQ(built.wiring.cut_notes.Sizes.Limit, 1000);
  NoteCut now = built.wiring.current_cut.Now();
  EXPECT_EQ(now.cut.Sizes.Limit, 768);
  EXPECT_TRUE(now.should_recut);
}

TEST(ErrorHandler, LogsBackgroundFailuresBesideTheIndexThenPassesThemOn) {
  base::testing::TempTree tree;
  const std::string index_path = tree.Path("data/index.db").string();
  std::vector<std::string> told;
  Resources resources;
  resources.error_handler = [&told](const base::Error& err) { told.push_back(err.Message()); };
  auto handle = NewErrorHandler(NewRecordLog(index_path, resources), resources);
  handle(base::NewError("disk \"full\""));

  EXPECT_EQ(told, std::vector<std::string>{"disk \"full\""});
  std::string lines;
  // The log file's name is not spelled out; the folder beside the index is listed instead. Each
  // file replaces the text of the one before, so the check relies on the single entry being in the
  // last file listed.
  for (const auto& entry : std::filesystem::directory_iterator(tree.Path("data/logs"))) {
    std::ifstream in(entry.path());
    lines.assign(std::istreambuf_iterator<char>(in), {});
  }
  // The quotes around full must be escaped in the log line, while the handler above receives the
  // message unescaped.
  EXPECT_NE(lines.find(R"("level":"error","source":"core","message":"Background operation failed",)"
                       R"("properties":{"error":"disk \"full\""}})"),
            std::string::npos)
      << lines;
}

TEST(SyncSetting, ReadsTheSettingsFileAtEachCall) {
  base::testing::TempTree tree;
  Paths paths;
  paths.settings_path = tree.Path("quorl.json").string();
  std::vector<std::string> failures;
  // One reader serves all the cases below, so a value remembered from an earlier case would fail a
  // later one.
  auto sync = NewSyncSetting(paths, nullptr, [&](const base::Error& err) { failures.push_back(err.Message()); });
  struct Case {
    std::string name;
    std::optional<std::string> text;  // none: no file
    bool want;
    bool fails;
  };
  const std::vector<Case> cases = {
      {"no file", std::nullopt, true, false},
      {"unset", R"({"v":1,"app":{"naming":{}}})", true, false},
      {"off", R"({"v":1,"app":{"naming":{"syncTitleAndFilename":false}}})", false, false},
      {"on", R"({"v":1,"app":{"naming":{"syncTitleAndFilename":true}}})", true, false},
      {"not an object", "[1,2", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The callback keeps appending to this one vector, so it is emptied for the count to cover a
    // single case.
    failures.clear();
    std::filesystem::remove(paths.settings_path);
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // setting is read.
    if (c.text) std::ofstream(paths.settings_path) << *c.text;
    EXPECT_EQ(sync->IsTitleSynced(), c.want);
    // Stops the test on a wrong count, as failures[0] below needs an element.
    ASSERT_EQ(failures.size(), c.fails ? 1u : 0u);
    if (c.fails) {
      EXPECT_TRUE(failures[0].starts_with("read settings: ")) << failures[0];
    }
  }
}

TEST(SearchLimits, ComeFromTheSettingsWithinTheirBounds) {
  base::testing::TempTree tree;
  Paths paths;
  paths.settings_path = tree.Path("quorl.json").string();
  struct Case {
    std::string name;
    std::optional<std::string> text;  // none: no file
    int default_limit, max_limit, window, reranked, bytes, merge_gap;
    size_t failures;
  };
  // Each key is judged alone: maxLimit 250 leaves the other five at their defaults. A
  // mergeGapBytes of 0 is a value in its own right and does not bring back 200. Only the
  // unreadable file reports an error, and just one for all six limits.
  const std::vector<Case> cases = {
      {"no file", std::nullopt, 20, 100, 60, 300, 4096, 200, 0},
      {"no search keys", R"({"v":1,"app":{}})", 20, 100, 60, 300, 4096, 200, 0},
      {"a larger most", R"({"v":1,"app":{"search":{"maxLimit":250}}})", 20, 250, 60, 300, 4096, 200, 0},
      {"every key", R"({"v":1,"app":{"search":{"defaultLimit":5,"maxLimit":7,"rerankWindow":9,"maxReranked":11,)"
                    R"("maxRerankedBytes":512,"mergeGapBytes":0}}})",
       5, 7, 9, 11, 512, 0, 0},
      // Outside the bounds is the settings' own error: never a limit in force.
      {"beyond the bounds", R"({"v":1,"app":{"search":{"maxLimit":5000,"rerankWindow":0,"maxRerankedBytes":3}}})",
       20, 100, 60, 300, 4096, 200, 0},
      {"not an object", "[1,2", 20, 100, 60, 300, 4096, 200, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(paths.settings_path);
    if (c.text) std::ofstream(paths.settings_path) << *c.text;
    std::vector<std::string> failures;
    const auto limits = ReadSearchLimits(paths, [&](const base::Error& err) { failures.push_back(err.Message()); });
    EXPECT_EQ(limits.Query.DefaultLimit, c.default_limit);
    EXPECT_EQ(limits.Query.MaxLimit, c.max_limit);
    EXPECT_EQ(limits.Query.MergeGapBytes, c.merge_gap);
    EXPECT_EQ(limits.Stage.RerankWindow, c.window);
    EXPECT_EQ(limits.Stage.MaxReranked, c.reranked);
    EXPECT_EQ(limits.Stage.MaxRerankedBytes, c.bytes);
    EXPECT_EQ(failures.size(), c.failures);
  }
}

TEST(MoveTeller, ShowsOnlyMovesInTheShownVault) {
  std::vector<domain::window::Change> shown;
  usecase::windowsession::testing::FakeNotices notices(
      [&shown](const domain::window::Change& change) { shown.push_back(change); });
  // The view is given the address of notices, which is declared first and so is destroyed after
  // the local view and teller.
  auto view = std::make_shared<usecase::windowsession::View>(&notices);
  const Vault alpha{shared::note::domain::VaultID("01HV0000000000000000000001"), "alpha", "/a"};
  const Vault beta{shared::note::domain::VaultID("01HV0000000000000000000002"), "beta", "/b"};
  auto tell = NewMoveTeller([&alpha] { return alpha; }, view);
  // A move in a vault that is not shown still succeeds; it just draws nothing.
  ASSERT_TRUE(tell->TellMove(base::Context::Background(), beta, {"x.md", "y.md"}));
  EXPECT_TRUE(shown.empty());
  ASSERT_TRUE(tell->TellMove(base::Context::Background(), alpha, {"x.md", "y.md"}));
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].Renamed, (std::vector<shared::note::domain::Move>{{"x.md", "y.md"}}));
}

}  // namespace
}  // namespace quorl::core::kernel::container::editor
