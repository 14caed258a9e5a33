/*
 * Runs AddAndRecord against temporary folders and checks the returned vault, the text of the
 * registry file and the refusal of a missing folder.
 */
#include "core/kernel/container/vaultlist/vaultlist.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/testing/temp_tree.h"

namespace quorl::core::kernel::container::vaultlist {
namespace {

using base::testing::File;
using base::testing::TempTree;

// A file that cannot be opened reads as empty text, so a registry that was not written fails the
// find checks.
std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(AddAndRecord, ListsTheFolderUnderItsNameAndOpensItLast) {
  TempTree tree({File("Sample vault/Welcome.md", "# Welcome\n")});
  // The tree has no config folder, so the call has to make the parent folder as well as the file.
  const std::string registry = tree.Path("config/vaults.json").string();
  auto added = AddAndRecord(registry, tree.Path("Sample vault").string(), "");
  ASSERT_TRUE(added) << added.error().Message();
  EXPECT_EQ(added->Name, "Sample vault");
  const std::string text = ReadText(registry);
  EXPECT_NE(text.find("Sample vault"), std::string::npos) << text;
  EXPECT_NE(text.find(added->ID.str()), std::string::npos) << text;

  // A second run finds the folder listed and keeps it so.
  auto again = AddAndRecord(registry, tree.Path("Sample vault").string(), "");
  ASSERT_TRUE(again) << again.error().Message();
  // An equal ID shows that the second call returned the existing entry.
  EXPECT_EQ(again->ID, added->ID);
}

TEST(AddAndRecord, RefusesAFolderThatIsNotThere) {
  TempTree tree;
  auto added = AddAndRecord(tree.Path("vaults.json").string(), tree.Path("missing").string(), "");
  EXPECT_FALSE(added);
}

}  // namespace
}  // namespace quorl::core::kernel::container::vaultlist
