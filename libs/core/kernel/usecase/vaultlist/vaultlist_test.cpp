/*
 * Tests the vault list operations over an in-memory registry with real folders on disk, and the
 * folder pickers over a fake dialog. The registry is shared by the finder, lister, adder and
 * renamer, so a change made through one of them is seen by the others and can be read back
 * directly. The picker tests need no vaults and stand outside the fixture.
 */
#include "core/kernel/usecase/vaultlist/vaultlist.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include "base/format.h"
#include "base/testing/eventually.h"
#include "base/testing/fake_clock.h"
#include "base/testing/temp_tree.h"
#include "core/kernel/adapter/index/testing/temp_index.h"
#include "core/kernel/internal/adapter/filesystem/vaultreader/vaultreader.h"
#include "core/kernel/port/vault/testing/folder_dialog.h"
#include "core/kernel/port/vault/testing/registry.h"

namespace quorl::core::kernel::usecase::vaultlist {
namespace {

namespace fs = std::filesystem;
namespace vaultreader = internal::adapter::filesystem::vaultreader;
using base::testing::Eventually;
using base::testing::Folder;
using base::testing::TempTree;
using port::vault::testing::FakeFolderDialog;
using port::vault::testing::MemoryRegistry;
using shared::note::domain::Vault;
using shared::note::domain::VaultID;

// Records the vaults it is asked to show and fails on demand. The vault is recorded before err is
// looked at, so a failing call is recorded too.
class Shower final : public port::vault::VaultShower {
 public:
  base::Result<void> ShowVault(const base::Context&, const Vault& vault) const override {
    shown.push_back(vault);
    if (err) return base::Fail(err);
    return base::Ok();
  }
  mutable std::vector<Vault> shown;
  // Empty by default, which makes ShowVault succeed.
  base::Error err;
};

class VaultListTest : public ::testing::Test {
 protected:
  vaultregistry::FolderCheck Checker() const { return vaultregistry::FolderCheck(std::make_shared<vaultreader::Readers>()); }
  vaultregistry::Find Finder() const { return vaultregistry::Find(registry_); }

  const base::Context ctx_ = base::Context::Background();
  // Declared before the vaults, whose paths are taken from it.
  TempTree tree_{{Folder("Work"), Folder("Home"), Folder("New")}};
  Vault work_{.ID = VaultID("01HV000000000000000000WORK"), .Name = "Work", .Path = tree_.Path("Work").string()};
  Vault home_{.ID = VaultID("01HV000000000000000000HOME"), .Name = "Home", .Path = tree_.Path("Home").string()};
  std::shared_ptr<MemoryRegistry> registry_ = std::make_shared<MemoryRegistry>(port::vault::Vaults{work_, home_});
  adapter::index::testing::TempIndex db_;
};

TEST_F(VaultListTest, MissingFoldersAreFlaggedAndRenamingOneStillWorks) {
  // Only the folder goes; the vault stays registered, which is what being missing means here.
  fs::remove_all(tree_.Path("Home"));
  auto listed = ListVaults(vaultregistry::List(registry_), Checker()).Execute();
  ASSERT_TRUE(listed) << listed.error().Message();
  EXPECT_EQ(*listed, (std::vector<Listed>{{work_, false}, {home_, true}}));

  adapter::index::vault::Repository index(db_.db().Vaults());
  // One registry fills both of the renamer's registry roles, and the index is a real one on a
  // temporary database.
  auto renamer = std::make_shared<vaultmanage::Rename>(*registry_, *registry_, index);
  // The lower-case text finds the vault named Home.
  auto renamed = RenameVault(Finder(), renamer, Checker()).Execute(ctx_, "home", "House");
  ASSERT_TRUE(renamed) << renamed.error().Message();
  EXPECT_EQ(renamed->Vault.Name, "House");
  // Renaming does not need the folder, and the flag in the answer is checked afresh.
  EXPECT_TRUE(renamed->IsMissing);
  // The renamed vault keeps its place in the registry.
  EXPECT_EQ(registry_->vaults()[1].Name, "House");

  auto unknown = RenameVault(Finder(), renamer, Checker()).Execute(ctx_, "Garden", "Yard");
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(base::Is(unknown.error(), vaultregistry::ErrNotListed()));

  // Left to the end, because the registry fails from here on. The lister must pass the message
  // through unchanged.
  registry_->Fail(base::NewError("vaults.json cannot be read"));
  auto failed = ListVaults(vaultregistry::List(registry_), Checker()).Execute();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "vaults.json cannot be read");
}

TEST_F(VaultListTest, AddingAFolderListsIt) {
  const vaultreader::Identity identity;
  base::testing::FakeClock clock;
  // The same registry serves three of the adder's arguments, so the new vault can be counted in it
  // below.
  auto adder = std::make_shared<vaultmanage::Add>(identity, *registry_, *registry_, *registry_, clock);
  auto added = AddVault(adder, Checker()).Execute(tree_.Path("New").string(), "Fresh");
  ASSERT_TRUE(added) << added.error().Message();
  EXPECT_EQ(added->Vault.Name, "Fresh");
  EXPECT_FALSE(added->IsMissing);
  // Work and Home were there already, and New makes three.
  EXPECT_EQ(registry_->vaults().size(), 3u);

  // No folder named Gone was made in the tree, so the adder has nothing to read.
  auto refused = AddVault(adder, Checker()).Execute(tree_.Path("Gone").string(), "");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(base::Is(refused.error(), vaultmanage::ErrUnreadable()));
}

TEST_F(VaultListTest, OpeningShowsTheVaultFound) {
  Shower shower;
  ASSERT_TRUE(OpenVault(Finder(), shower).Execute(ctx_, "work"));
  EXPECT_EQ(shower.shown, std::vector<Vault>{work_});

  // An empty text has an error of its own, distinct from the one for a name that matches no vault.
  auto unnamed = OpenVault(Finder(), shower).Execute(ctx_, "");
  ASSERT_FALSE(unnamed);
  EXPECT_EQ(unnamed.error(), vaultregistry::ErrNoVaultNamed());

  shower.err = base::NewError("the window is flushing pending writes");
  // The vault is found, so the error can only be the shower's, and it must arrive unaltered.
  auto busy = OpenVault(Finder(), shower).Execute(ctx_, "home");
  EXPECT_EQ(busy.error(), shower.err);
}

TEST(FolderPickerTest, OnePickerAtATimeTitledForAVault) {
  auto dialog = std::make_shared<FakeFolderDialog>();
  const base::Context ctx = base::Context::Background();
  // The call blocks until the dialog is answered, so it needs its own thread.
  auto first = std::async(std::launch::async, [&] { return ChooseFolder(dialog).GetPickFolder().Execute(ctx); });
  // Without this wait the second call might open the dialog first and then block this thread,
  // which is the one that has to answer.
  ASSERT_TRUE(Eventually([&] { return dialog->IsOpen(); }));

  auto second = ChooseFolder(dialog).Execute(ctx, "Pick", "/home");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().Message(), "a folder picker is already open");
  EXPECT_TRUE(IsFolderDialogUnavailable(second.error()));

  // Answers the first caller; its get() below would not return before this.
  dialog->Answer(port::vault::ChosenFolder{"/data/Notes", true});
  auto picked = first.get();
  ASSERT_TRUE(picked) << picked.error().Message();
  EXPECT_EQ(*picked, (PickedFolder{"/data/Notes", true}));
  // A single entry shows that the refused second call never asked the dialog, and that PickFolder
  // supplies its own title with no starting folder.
  EXPECT_EQ(dialog->asked(), (std::vector<FakeFolderDialog::Asked>{{"Choose a folder for a vault", ""}}));
}

TEST(FolderPickerTest, ClosedWithoutAChoiceAndOtherFailures) {
  auto dialog = std::make_shared<FakeFolderDialog>();
  const base::Context ctx = base::Context::Background();
  // The answer is given ahead of the question, so the call returns at once and no second thread is
  // needed.
  dialog->Answer(port::vault::ChosenFolder{});
  auto closed = ChooseFolder(dialog).Execute(ctx, "", "/start");
  ASSERT_TRUE(closed);
  // A default PickedFolder has IsChosen false, which is how a closed dialog differs from a
  // failure.
  EXPECT_EQ(*closed, PickedFolder{});
  EXPECT_EQ(dialog->asked(), (std::vector<FakeFolderDialog::Asked>{{"Choose a folder", "/start"}}));

  dialog->Answer(base::Fail(port::vault::ErrNoPicker()));
  auto none = PickFolder(dialog).Execute(ctx);
  ASSERT_FALSE(none);
  EXPECT_TRUE(IsFolderDialogUnavailable(none.error()));
  // The wrapped error still counts, while the next line shows that an error with merely the same
  // words does not: the match goes by identity, not by text.
  EXPECT_TRUE(IsFolderDialogUnavailable(base::Errorf("show: %w", port::vault::ErrPickerOpen())));
  EXPECT_FALSE(IsFolderDialogUnavailable(base::NewError("a folder picker is already open")));
  // An empty error is no failure, so it does not mean that the dialog is unavailable.
  EXPECT_FALSE(IsFolderDialogUnavailable(base::Error()));
}

}  // namespace
}  // namespace quorl::core::kernel::usecase::vaultlist
