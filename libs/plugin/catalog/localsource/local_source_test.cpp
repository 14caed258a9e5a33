/*
 * Runs the local source against temporary plugin folders on the real disk and checks what a
 * listing and a lookup return. The first test puts an enabled, a disabled and an undecodable
 * plugin side by side, then asks the same source for single plugins and repeats both calls with a
 * cancelled context. The second adds a plugin between two listings of one source.
 */
#include "plugin/catalog/localsource/local_source.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/format.h"
#include "base/testing/temp_tree.h"
#include "plugin/catalog/localsource/testing/enabled.h"

namespace quorl::plugin::catalog::localsource {
namespace {

using base::testing::File;

// The extra text lands inside the object right after the version, so it has to begin with a comma
// to keep the JSON valid.
std::string Manifest(std::string_view id, std::string_view extra = "") {
  return base::Sprintf(R"({"id":"%s","name":"P","version":"1.0.0"%s})", id, extra);
}

TEST(LocalSourceTest, StatesFromTheEnabledAnswerAndProblemsPerFolder) {
  base::testing::TempTree tree({
      File("plugins/a/manifest.json", Manifest("x.a")),
      File("plugins/b/manifest.json", Manifest("x.b")),
      File("plugins/c/manifest.json", "{not json"),
  });
  const std::string dir = tree.Path("plugins").string();
  const testing::AllBut enabled(std::set<std::string, std::less<>>{"x.b"});
  Source source({dir}, &enabled);
  EXPECT_EQ(source.Name(), "local");
  catalog::SourceListing got = source.List(base::Context::Background());
  ASSERT_EQ(got.Value.size(), 2u);
  EXPECT_EQ(got.Value[0].ID, "x.a");
  EXPECT_EQ(got.Value[0].State, catalog::kInstalled);
  EXPECT_EQ(got.Value[0].Source, "local");
  EXPECT_EQ(got.Value[1].State, catalog::kDisabled);
  ASSERT_TRUE(got.Err);
  // The text after this prefix comes from the JSON decoder, so only the folder, the manifest path
  // and the stage are pinned.
  EXPECT_TRUE(got.Err.Message().starts_with(dir + "/c: read manifest " + dir + "/c/manifest.json: decode manifest: "))
      << got.Err.Message();

  catalog::Lookup b = source.Get(base::Context::Background(), "x.b");
  ASSERT_TRUE(b.Value);
  EXPECT_EQ(b.Value->State, catalog::kDisabled);
  EXPECT_EQ(b.Err.Message(), got.Err.Message());  // the listing's error comes along
  // Ids are compared with case: "X.A" does not find "x.a".
  catalog::Lookup none = source.Get(base::Context::Background(), "X.A");
  EXPECT_FALSE(none.Value);
  EXPECT_TRUE(base::Is(none.Err, catalog::ErrNotInCatalog()));
  EXPECT_TRUE(none.Err.Message().starts_with("plugin \"X.A\": not found in the catalog\n"));

  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  cancel();
  catalog::SourceListing ended = source.List(ctx);
  EXPECT_TRUE(ended.Value.empty());
  EXPECT_EQ(ended.Err, base::ErrCanceled());
  EXPECT_TRUE(base::Is(source.Get(ctx, "x.a").Err, base::ErrCanceled()));
}

TEST(LocalSourceTest, EachListingReadsTheDiskAfresh) {
  base::testing::TempTree tree({File("plugins/a/manifest.json", Manifest("x.a"))});
  Source source({tree.Path("plugins").string()}, nullptr);
  EXPECT_EQ(source.List(base::Context::Background()).Value.size(), 1u);
  std::filesystem::create_directories(tree.Path("plugins/b"));
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the next listing reads the file.
  std::ofstream(tree.Path("plugins/b/manifest.json")) << Manifest("x.b");
  EXPECT_EQ(source.List(base::Context::Background()).Value.size(), 2u);
}

}  // namespace
}  // namespace quorl::plugin::catalog::localsource
