/*
 * Checks the path search on a real folder tree, with one file of the same name in two folders, of
 * which only the second may be run.
 */
#include "plugin/agents/process/lookpath.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "base/testing/temp_tree.h"

namespace quorl::plugin::agents::process {
namespace {

TEST(LookPathTest, SearchesAbsoluteFoldersInOrder) {
  base::testing::TempTree tree;
  std::string a = tree.Path().string() + "/a", b = tree.Path().string() + "/b";
  std::filesystem::create_directories(a);
  std::filesystem::create_directories(b);
  auto make = [](const std::string& path, int mode) {
    std::ofstream(path) << "#!/bin/sh\n";
    ::chmod(path.c_str(), mode);
  };
  make(a + "/agent", 0644);  // not executable: skipped
  make(b + "/agent", 0755);
  // A folder usually has its execute bits set, so only the check for a regular file keeps it out.
  std::filesystem::create_directories(b + "/folder");
  // The entries ".", the empty one and "relative" must all be passed over before a and b are
  // tried.
  std::string path = ".::relative:" + a + ":" + b;
  auto found = LookPathIn("agent", path);
  ASSERT_TRUE(found) << found.error().Message();
  EXPECT_EQ(*found, b + "/agent");
  EXPECT_FALSE(LookPathIn("folder", path));
  EXPECT_FALSE(LookPathIn("missing", path));
  EXPECT_FALSE(LookPathIn("", path));
  // A name with a slash never uses the path variable, so an empty one does no harm.
  EXPECT_EQ(LookPathIn(b + "/agent", "").value_or(""), b + "/agent");
  EXPECT_FALSE(LookPathIn(a + "/agent", ""));
}

}  // namespace
}  // namespace quorl::plugin::agents::process
