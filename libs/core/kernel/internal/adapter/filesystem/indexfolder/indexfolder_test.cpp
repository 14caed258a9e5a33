#include "core/kernel/internal/adapter/filesystem/indexfolder/indexfolder.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/testing/temp_tree.h"

namespace quorl::core::kernel::internal::adapter::filesystem::indexfolder {
namespace {

using base::testing::File;
using base::testing::TempTree;

TEST(PrepareTest, MakesTheFolderAndGivesThePathBack) {
  TempTree tree({File("blocker", "a file")});
  const std::string path = tree.Path("a/b/index.db").string();
  EXPECT_EQ(Prepare(path).value(), path);
  EXPECT_TRUE(std::filesystem::is_directory(tree.Path("a/b")));
  EXPECT_EQ(Prepare(path).value(), path);  // an existing folder changes nothing
  EXPECT_FALSE(std::filesystem::exists(tree.Path("a/b/index.db")));
  EXPECT_FALSE(Prepare(tree.Path("blocker/index.db").string()));

  auto empty = Prepare("");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().Message(), "the configuration names no index database: the application sets IndexPath");
}

}  // namespace
}  // namespace quorl::core::kernel::internal::adapter::filesystem::indexfolder
