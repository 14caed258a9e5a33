// Search by meaning end to end: the real plugin host discovers the
// embedding engine in its plugin folder and runs it with the deterministic
// embedder; the editor indexes a vault through it, and a kept search in the
// query language finds notes by meaning. A start that rebuilds the index
// forgets the vectors of every other recipe; one that does not keeps them.
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/eventually.h"
#include "base/testing/scoped_env.h"
#include "core/kernel/adapter/index/open.h"
#include "core/kernel/container/editor/editor.h"
#include "core/kernel/container/editor/testing/harness.h"
#include "core/kernel/container/editor/testing/stages.h"
#include "core/kernel/container/editor/testing/host_home.h"
#include "core/kernel/container/host/host.h"
#include "core/kernel/container/host/plugin_host.h"

namespace quorl::core::kernel::container::testing::meaning {
namespace {

namespace fs = std::filesystem;
using base::Context;
using base::testing::Eventually;

constexpr char kEngine[] = "qx.quorl.engines.embeddings";
constexpr char kVaultID[] = "01HZX00000000000000000000M";
// A vector of a recipe no engine serves now, as an earlier model left it.
constexpr char kRetired[] = "retired|old-model|384|int8@0.4";

class MeaningSearch : public ::testing::Test {
 protected:
  MeaningSearch() {
    root_ = editor::testing::MakeHostHome(QUORL_BINARY_DIR, "meaning", env_);
    // The deterministic embedder; its runtime is a placeholder.
    env_.Set("QUORL_TEST_MOCK_ML", "true");
    editor::testing::InstallPluginFolder(root_, kEngine, QUORL_EMBEDDINGS_FOLDER, QUORL_EMBEDDINGS_PROGRAM,
                                         "engines-embeddings");
  }

  ~MeaningSearch() override {
    if (h_.IsOpen()) (void)h_.Close();
    if (host_) (void)host_->plugins().StopPlugins(Context::Background());
  }

  void SetUp() override {
    auto opened = editor::testing::OpenHostIn(root_);
    ASSERT_TRUE(opened) << opened.error().Message();
    host_ = std::move(*opened);
    host::PluginRoles* roles = host::RolesOf(host_->plugins());
    ASSERT_NE(roles, nullptr);
    h_.resources.chunks = std::make_shared<editor::ChunkTokens>();
    h_.resources.plugins.open_source = host::NewSourceOpener(*roles);
    h_.resources.plugins.lender = &roles->lender;
    h_.resources.plugins.run_lock = &roles->runLock;
    vault_ = editor::testing::MakeVault(
        h_.Path("notes"), kVaultID, "notes",
        {{"cars.md", "# Cars\n\nThe automobile drove along the long road past the old farm houses at dawn.\n"},
         {"fruit.md", "# Fruit\n\nApples and pears ripen in the orchard at the very end of the summer season.\n"},
         {"sea.md", "# Sea\n\nThe ship sailed across the ocean while the waves broke over the harbour wall.\n"}});
    h_.Register(vault_);
    h_.options.vault = "notes";
  }

  // The paths a kept search in the query language finds, best first, or
  // what went wrong.
  std::vector<std::string> Find(const std::string& query) {
    auto& runs = *editor::testing::EditorStages::Of(h_.editor()).search->runs;
    auto id = runs.Start.Execute(Context::Background(),
                                 domain::searchrun::Start{.Owner = "p1", .Vault = vault_, .Query = query});
    if (!id) return {"start: " + id.error().Message()};
    auto page = runs.Get.Execute(Context::Background(), {.Owner = "p1", .ID = *id, .Wait = std::chrono::seconds(30)});
    (void)runs.Remove.Execute(Context::Background(), "p1", *id);
    if (!page) return {"read: " + page.error().Message()};
    std::vector<std::string> paths;
    for (const auto& error : page->Record.Errors) paths.push_back("error: " + error.Message);
    if (page->Record.Results.ScoreKind != domain::searchquery::ScoreKind::kMeaning) paths.push_back("not by meaning");
    for (const auto& result : page->Record.Results.Results) paths.push_back(result.Document.Path);
    return paths;
  }

  // Whether meaning search comes to find the car note first (the engine
  // embeds the vault in the background), else what it found last.
  ::testing::AssertionResult FindsTheCarFirst() {
    std::vector<std::string> found;
    const bool first = Eventually(
        [&] {
          found = Find(R"(meaning("an automobile on the long road"))");
          return !found.empty() && found[0] == "cars.md";
        },
        std::chrono::seconds(60));
    if (first) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << ::testing::PrintToString(found);
  }

  int64_t Count(const std::string& sql) {
    int64_t n = -1;
    auto got = h_.index().read().QueryRowContext(Context::Background(), sql).Scan(n);
    EXPECT_TRUE(got) << sql << ": " << got.error().Message();
    return n;
  }

  bool HoldsNote(const std::string& path) {
    auto got = h_.index().NoteQueries().GetNotes(Context::Background(), vault_.ID, {path});
    EXPECT_TRUE(got) << got.error().Message();
    return got && got->contains(path);
  }

  base::testing::ScopedEnv env_;
  fs::path root_;
  std::unique_ptr<host::Host> host_;
  editor::testing::Harness h_;
  editor::Vault vault_;
};

TEST_F(MeaningSearch, FindsNotesByMeaningThroughTheQueryLanguage) {
  ASSERT_TRUE(h_.Open());
  ASSERT_TRUE(FindsTheCarFirst());
  // Meaning and the other conditions of the language together.
  const auto found = Find(R"(meaning("an automobile on the long road") && path.startsWith("sea"))");
  EXPECT_EQ(found, std::vector<std::string>{"sea.md"});
}

TEST_F(MeaningSearch, OnlyARebuildingStartForgetsOtherRecipesVectors) {
  ASSERT_TRUE(h_.Open());
  ASSERT_TRUE(Eventually([&] { return Count("SELECT count(*) FROM vectors") >= 3; }, std::chrono::seconds(60)));
  const std::string retired = std::string("SELECT count(*) FROM vectors WHERE recipe = '") + kRetired + "'";
  ASSERT_TRUE(h_.index().write().ExecContext(
      Context::Background(), "INSERT INTO vectors (hash, recipe, embedding) VALUES (x'01', ?, x'00')", {kRetired}));
  ASSERT_TRUE(h_.Close());

  // A plain start: the removed note goes with its pass, which fits the
  // vectors first, and the retired vector stays.
  fs::remove(fs::path(vault_.Path) / "fruit.md");
  ASSERT_TRUE(h_.Open());
  ASSERT_TRUE(Eventually([&] { return !HoldsNote("fruit.md"); }, std::chrono::seconds(60)));
  EXPECT_TRUE(HoldsNote("cars.md"));
  EXPECT_EQ(Count(retired), 1);
  ASSERT_TRUE(h_.Close());

  h_.config.should_rebuild_index = true;
  ASSERT_TRUE(h_.Open());
  EXPECT_TRUE(Eventually([&] { return Count(retired) == 0; }, std::chrono::seconds(60)));
  EXPECT_GE(Count("SELECT count(*) FROM vectors"), 2);
  EXPECT_FALSE(HoldsNote("fruit.md"));
  EXPECT_TRUE(FindsTheCarFirst());
}

}  // namespace
}  // namespace quorl::core::kernel::container::testing::meaning
