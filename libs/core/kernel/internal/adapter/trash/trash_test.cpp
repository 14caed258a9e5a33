/*
 * Runs the recycle bin against the real GIO trash on temporary folders, and checks the returned
 * errors and the state of the disk. The suite first points XDG_DATA_HOME at a temporary tree, so
 * that trashed items land under its data/Trash instead of the user's own trash. Each case then
 * builds a source tree of its own, calls Trash on paths in it, and judges the outcome by the file
 * system or by the error text.
 */
#include "core/kernel/internal/adapter/trash/trash.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "base/testing/temp_tree.h"

namespace quorl::core::kernel::internal::adapter::trash {
namespace {

namespace fs = std::filesystem;
using base::testing::File;
using base::testing::Folder;
using base::testing::TempTree;

// The user data folder is read once per process, so every case here shares
// one, set before the first trash call.
class TrashTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Held by pointer so that the tree outlives each single case: the environment variable set
    // below names a folder inside it until the suite ends.
    data_ = new TempTree({Folder("data")});
    ::setenv("XDG_DATA_HOME", data_->Path("data").c_str(), 1);
  }
  static void TearDownTestSuite() {
    delete data_;
    data_ = nullptr;
  }

  static TempTree* data_;
};

TempTree* TrashTest::data_ = nullptr;

TEST_F(TrashTest, AVaultFolderGoesWholeIntoTheTrashWithItsRecord) {
  TempTree vaults({File("My Vault/notes/a.md", "# A\n"), File("My Vault/.quorl/config.json", "{}")});
  const fs::path vault = vaults.Path("My Vault");
  RecycleBin bin;
  auto trashed = bin.Trash(vault.string());
  ASSERT_TRUE(trashed) << trashed.error().Message();
  EXPECT_FALSE(fs::exists(vault));

  // The trash keeps two parallel folders: files/ holds the moved item under its own name, and
  // info/ holds a record of the same name plus ".trashinfo", from which a restore learns the old
  // path.
  const fs::path trash = data_->Path("data/Trash");
  std::ifstream note(trash / "files/My Vault/notes/a.md");
  std::string content((std::istreambuf_iterator<char>(note)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "# A\n");
  EXPECT_TRUE(fs::exists(trash / "files/My Vault/.quorl/config.json"));
  std::ifstream info(trash / "info/My Vault.trashinfo");
  std::string record((std::istreambuf_iterator<char>(info)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(record.starts_with("[Trash Info]\n")) << record;
  EXPECT_NE(record.find("Path="), std::string::npos) << record;
  EXPECT_NE(record.find("DeletionDate="), std::string::npos) << record;
}

TEST_F(TrashTest, AMissingPathIsRefusedWithTheFixedText) {
  TempTree tree;
  const std::string missing = tree.Path("none.md").string();
  auto trashed = RecycleBin().Trash(missing);
  ASSERT_FALSE(trashed);
  EXPECT_TRUE(trashed.error().Message().starts_with(missing + ": the shell would not delete it (0x"))
      << trashed.error().Message();
  // The explicit length 3 keeps the NUL inside the string; built from the literal alone it would
  // end at "a". Trash refuses this path before it makes any GIO call.
  EXPECT_FALSE(RecycleBin().Trash(std::string("a\0b", 3)));
}

// GIO keeps no trash for system mounts such as /dev/shm: the refusal is the
// machine having no trash, and the folder stays where it was.
TEST_F(TrashTest, AFolderOnAMountWithoutATrashIsRefusedAsNoTrash) {
  if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "this machine has no /dev/shm";
  TempTree vaults({File("v/a.md", "# A\n")}, {.under = "/dev/shm"});
  const fs::path vault = vaults.Path("v");
  auto trashed = RecycleBin().Trash(vault.string());
  ASSERT_FALSE(trashed);
  EXPECT_TRUE(base::Is(trashed.error(), port::vaultport::ErrNoTrash())) << trashed.error().Message();
  // The text is path, then ErrNoTrash, then the system's cause; the closing ": " shows that a
  // cause was joined on.
  EXPECT_TRUE(trashed.error().Message().starts_with(vault.string() + ": this machine has no trash: "))
      << trashed.error().Message();
  EXPECT_EQ(vaults.Read("v/a.md"), "# A\n");

  // A missing path is not the lack of a trash.
  auto missing = RecycleBin().Trash(vaults.Path("none").string());
  ASSERT_FALSE(missing);
  EXPECT_FALSE(base::Is(missing.error(), port::vaultport::ErrNoTrash())) << missing.error().Message();
}

}  // namespace
}  // namespace quorl::core::kernel::internal::adapter::trash
