/*
 * Checks how vaults are found, which one is shown at start and when a folder counts as missing.
 * The vaults have real folders in a temporary tree, while the list itself is an in-memory registry
 * that plays the lookup, the list and the last opened vault at once. The order of the three vaults
 * matters, since two of their names differ only in case.
 */
#include "core/kernel/usecase/vaultregistry/registry.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/testing/temp_tree.h"
#include "core/kernel/internal/adapter/filesystem/vaultreader/vaultreader.h"
#include "core/kernel/port/vault/testing/registry.h"
#include "platform/syserror.h"

namespace quorl::core::kernel::usecase::vaultregistry {
namespace {

namespace fs = std::filesystem;
using base::testing::Folder;
using base::testing::TempTree;
using port::vault::testing::MemoryRegistry;
using shared::note::domain::VaultID;

class RegistryTest : public ::testing::Test {
 protected:
  // Declared before the vaults, because members are initialised in order and the vaults' paths are
  // taken from this tree.
  TempTree tree_{{Folder("Work"), Folder("Home"), Folder("Work2")}};
  Vault work_{.ID = VaultID("01HV00000000000000000WORK1"), .Name = "Work", .Path = tree_.Path("Work").string()};
  Vault home_{.ID = VaultID("01HV00000000000000000HOME1"), .Name = "Home", .Path = tree_.Path("Home").string()};
  // A second vault that folds like the first's name, later in the list.
  Vault work2_{.ID = VaultID("01HV00000000000000000WORK2"), .Name = "WORK", .Path = tree_.Path("Work2").string()};
  // Work comes before WORK here, which decides the winner when a text matches both names.
  std::shared_ptr<MemoryRegistry> registry_ = std::make_shared<MemoryRegistry>(Vaults{work_, home_, work2_});
};

TEST_F(RegistryTest, FindsByIdentityFoldedNameAndPathFirstOfTheListWinning) {
  Find find(registry_);
  const std::string cwd = fs::current_path().string();
  // The "Work2" case is a relative folder path: no vault has that name, so it can only match from
  // inside the tree.
  fs::current_path(tree_.Path());
  struct Case {
    std::string text;
    Vault want;
  };
  // "work" folds to the names of both work_ and work2_ and must give the first. The second is
  // still reached by its path or identity.
  for (const Case& c : {Case{work_.ID.str(), work_}, Case{"work", work_}, Case{"HOME", home_},
                        Case{tree_.Path("Home").string(), home_}, Case{"Work2", work2_}, Case{work2_.ID.str(), work2_}}) {
    auto found = find.Execute(c.text);
    ASSERT_TRUE(found) << c.text << ": " << found.error().Message();
    EXPECT_EQ(*found, c.want) << c.text;
  }
  // The current folder belongs to the whole process, so it is put back for the tests that follow.
  fs::current_path(cwd);
}

TEST_F(RegistryTest, FindFailures) {
  Find find(registry_);
  auto none = find.Execute("");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), ErrNoVaultNamed());

  auto unknown = find.Execute("Garden \"old\"");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().Message(), "no vault on the list has the name, path or identity \"Garden \\\"old\\\"\"");
  // The match comes through UnknownError's Unwrap, so callers can test for the condition without
  // knowing the type.
  EXPECT_TRUE(base::Is(unknown.error(), ErrNotListed()));
  ASSERT_NE(base::As<UnknownError>(unknown.error()), nullptr);
  // Name keeps the text as it was given; the escaping is only in the message.
  EXPECT_EQ(base::As<UnknownError>(unknown.error())->Name, "Garden \"old\"");

  const base::Error unreadable = base::NewError("vaults.json: unexpected end of JSON input");
  registry_->Fail(unreadable);
  auto failed = find.Execute("Work");
  ASSERT_FALSE(failed);
  // LookupError adds nothing to the message. The text that was looked up is available from its
  // Name alone.
  EXPECT_EQ(failed.error().Message(), unreadable.Message());
  EXPECT_TRUE(base::Is(failed.error(), unreadable));
  ASSERT_NE(base::As<LookupError>(failed.error()), nullptr);
  EXPECT_EQ(base::As<LookupError>(failed.error())->Name, "Work");
}

TEST_F(RegistryTest, FindByIDAlsoTakesNamesAndReportsNotFound) {
  FindByID find(registry_);
  EXPECT_EQ(*find.Execute("home"), home_);
  auto missing = find.Execute("01HV00000000000000000NONE1");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "vault \"01HV00000000000000000NONE1\": file does not exist");
  // The error is wrapped with %w, so the condition is still found beneath the "vault ..." prefix.
  EXPECT_TRUE(base::Is(missing.error(), platform::ErrNotExist()));
}

TEST_F(RegistryTest, TheVaultToShowAtStart) {
  // The flag wins, its failures included.
  EXPECT_EQ(*GetVaultToShow(*registry_, *registry_, *registry_, "home"), home_);
  // A flag that names no vault is an error. It does not fall back to the last opened vault or to
  // the first one.
  auto named = GetVaultToShow(*registry_, *registry_, *registry_, "Garden");
  ASSERT_FALSE(named);
  EXPECT_EQ(named.error().Message(), "no vault on the list has the name, path or identity \"Garden\"");

  // Without it, the vault opened last; when that one left the list, the first.
  ASSERT_TRUE(registry_->RecordOpened(home_.ID));
  EXPECT_EQ(*GetVaultToShow(*registry_, *registry_, *registry_, ""), home_);
  ASSERT_TRUE(registry_->Remove(home_.ID));
  // With home_ removed the list starts with work_, and no flag or last vault comes before it.
  EXPECT_EQ(*GetVaultToShow(*registry_, *registry_, *registry_, ""), work_);

  // An empty list shows no vault and does not fail.
  MemoryRegistry empty;
  auto shown = GetVaultToShow(empty, empty, empty, "");
  ASSERT_TRUE(shown) << shown.error().Message();
  EXPECT_EQ(*shown, Vault{});
}

TEST_F(RegistryTest, AFolderDeletedSinceItWasListedIsMissing) {
  FolderCheck check(std::make_shared<internal::adapter::filesystem::vaultreader::Readers>());
  EXPECT_FALSE(check.Execute(work_));
  // Only the folder goes; the registry is not told.
  fs::remove_all(tree_.Path("Work"));
  EXPECT_TRUE(check.Execute(work_));
  auto listed = List(registry_).Execute();
  ASSERT_TRUE(listed);
  // The list still holds the vault with the deleted folder, since List does not look at the disk.
  EXPECT_EQ(*listed, (Vaults{work_, home_, work2_}));
}

}  // namespace
}  // namespace quorl::core::kernel::usecase::vaultregistry
