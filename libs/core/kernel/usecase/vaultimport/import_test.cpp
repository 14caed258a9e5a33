/*
 * Runs Import with the real file adapters on a temporary tree and checks both the returned result
 * and what lies on disk afterwards. The fixture puts a vault inside "home", an outside tree beside
 * it and a link to "home", so one tree serves for plain copies, name clashes and folders that
 * contain their own destination. The writers are wrapped in a counter, which shows whether an
 * import got as far as opening one.
 */
#include "core/kernel/usecase/vaultimport/import.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/testing/temp_tree.h"
#include "core/kernel/domain/vault/errors.h"
#include "core/kernel/internal/adapter/filesystem/importedfiles/importedfiles.h"
#include "core/kernel/internal/adapter/filesystem/vaultwriter/vaultwriter.h"

namespace quorl::core::kernel::usecase::vaultimport {
namespace {

namespace fs = std::filesystem;
namespace vaultwriter = internal::adapter::filesystem::vaultwriter;
using base::testing::File;
using base::testing::Folder;
using base::testing::Symlink;
using base::testing::TempTree;
using shared::note::domain::VaultID;

// Counts how often a writer is opened.
class CountingWriters final : public port::vaultport::FolderWriters {
 public:
  explicit CountingWriters(std::shared_ptr<vaultwriter::VaultWriters> inner) : inner_(std::move(inner)) {}
  base::Result<std::shared_ptr<port::vaultport::FolderWriter>> OpenFolderWriter(const Vault& vault) const override {
    ++opened;
    return inner_->OpenFolderWriter(vault);
  }
  // Mutable because OpenFolderWriter is const in the interface and still has to count.
  mutable int opened = 0;

 private:
  std::shared_ptr<vaultwriter::VaultWriters> inner_;
};

// An outside tree beside a vault that lies in "home/vault".
class ImportTest : public ::testing::Test {
 protected:
  // Every Import made in a test shares writers_, so the count covers all of them.
  Import NewImport() const { return Import(writers_, std::make_shared<internal::adapter::filesystem::importedfiles::Files>()); }

  std::vector<std::string> Names(const ImportResult& result) {
    std::vector<std::string> out;
    for (const auto& f : result.Errors) out.push_back(f.Name + ": " + f.Why.Message());
    return out;
  }

  const base::Context ctx_ = base::Context::Background();
  // The names are chosen to clash: outside/a.md meets the vault's own a.md, and outside/Pictures
  // meets Media/Pictures. The entry linked-home gives a second spelling for everything under home.
  TempTree tree_{{File("home/vault/a.md", "mine"), Folder("home/vault/Media/Pictures"),
                  File("home/vault/Media/Pictures/old.png", "old"), File("outside/In/a.md", "# A\n"),
                  Symlink("outside/In/link.md", "a.md"), File("outside/In/sub/b.md", "b"), File("outside/a.md", "theirs"),
                  File("outside/Pictures/new.png", "new"), Symlink("linked-home", "home")}};
  // Built from tree_, which therefore has to be declared first.
  Vault vault_{.ID = VaultID("V1"), .Name = "vault", .Path = tree_.Path("home/vault").string()};
  std::shared_ptr<CountingWriters> writers_ = std::make_shared<CountingWriters>(
      std::make_shared<vaultwriter::VaultWriters>(vaultwriter::Options{}, std::make_shared<vaultwriter::Locks>()));
};

TEST_F(ImportTest, AFolderComesWithWhatItHoldsAndALinkFailsUnderItsOwnName) {
  Imported got = NewImport().Execute(ctx_, vault_, "", {tree_.Path("outside/In").string()});
  ASSERT_FALSE(got.Err) << got.Err.Message();
  // A folder is listed before what it holds, and paths are relative to the vault's top.
  EXPECT_EQ(got.Value.Imported, (std::vector<std::string>{"In", "In/a.md", "In/sub", "In/sub/b.md"}));
  ASSERT_EQ(got.Value.Errors.size(), 1u);
  EXPECT_EQ(got.Value.Errors[0].Name, "link.md");
  // The link points to a regular file and is still refused: links are not followed. Its error
  // carries the bare entry name, not the path below In.
  EXPECT_EQ(got.Value.Errors[0].Why, ErrNotFileOrFolder());
  EXPECT_EQ(tree_.Read("home/vault/In/a.md"), "# A\n");
  EXPECT_EQ(tree_.Read("home/vault/In/sub/b.md"), "b");
  EXPECT_FALSE(fs::exists(tree_.Path("home/vault/In/link.md")));
}

TEST_F(ImportTest, AFolderHoldingTheVaultIsRefusedHoweverItIsSpelt) {
  struct Case {
    std::string name;
    std::string vault_path;  // how the vault is registered
    std::string outside;     // how the folder is given
  };
  const std::string home = tree_.Path("home").string();
  const std::string linked = tree_.Path("linked-home").string();
  // Each spelling leads to home or to the vault itself; the last one, the vault's path with "..",
  // is home again. All must be seen as holding the vault, so comparing the path texts would not be
  // enough.
  for (const Case& c : {Case{"plain", vault_.Path, home}, Case{"the vault itself", vault_.Path, vault_.Path},
                        Case{"trailing slash", vault_.Path, home + "/"},
                        Case{"registered through a link", linked + "/vault", home},
                        Case{"given through a link to the folder", vault_.Path, linked + "/"},
                        Case{"dot-dot", vault_.Path, vault_.Path + "/.."}}) {
    Vault vault = vault_;
    vault.Path = c.vault_path;
    // The second path is harmless and must still arrive, which shows that one refused path does
    // not stop the rest.
    Imported got = NewImport().Execute(ctx_, vault, "Copies", {c.outside, tree_.Path("outside/a.md").string()});
    ASSERT_FALSE(got.Err) << c.name;
    ASSERT_EQ(got.Value.Errors.size(), 1u) << c.name;
    EXPECT_EQ(got.Value.Errors[0].Why, ErrVaultInside()) << c.name;
    EXPECT_EQ(got.Value.Imported, std::vector<std::string>{"Copies/a.md"}) << c.name;
    // The cases share one tree. If Copies stayed, the next case would find a.md already there and
    // report a second error, since existing files are not replaced.
    fs::remove_all(tree_.Path("home/vault/Copies"));
    EXPECT_FALSE(fs::exists(tree_.Path("home/vault/Copies/home"))) << c.name;
  }
}

// A folder of the vault brought into itself or a folder beneath it would list
// its own copy as it grows: refused, with nothing made.
TEST_F(ImportTest, AFolderBroughtIntoItselfOrBeneathItselfIsRefused) {
  const std::string media = tree_.Path("home/vault/Media").string();
  const std::string linked_media = tree_.Path("linked-home/vault/Media").string();
  struct Case {
    std::string outside;
    std::string folder;
  };
  // The folder's own name is added to the destination before the check. Media into
  // "Media/Pictures" aims at Media/Pictures/Media, and Media into "" aims at Media itself.
  // "Media/New/Deeper" does not exist yet and must be refused all the same.
  for (const Case& c : {Case{media, "Media/Pictures"}, Case{media, "Media/New/Deeper"}, Case{media, ""},
                        Case{media + "/", "Media"}, Case{linked_media, "Media/Pictures"}}) {
    Imported got = NewImport().Execute(ctx_, vault_, c.folder, {c.outside});
    ASSERT_FALSE(got.Err) << c.outside << " into " << c.folder;
    ASSERT_EQ(got.Value.Errors.size(), 1u) << c.outside << " into " << c.folder;
    EXPECT_EQ(got.Value.Errors[0].Why, ErrIntoItself()) << c.outside << " into " << c.folder;
    // An empty list means that not even the top folder was made, so the cases need no clean-up
    // between them.
    EXPECT_TRUE(got.Value.Imported.empty()) << c.outside << " into " << c.folder;
  }
  EXPECT_FALSE(fs::exists(tree_.Path("home/vault/Media/Pictures/Media")));
  EXPECT_FALSE(fs::exists(tree_.Path("home/vault/Media/New")));
  EXPECT_FALSE(fs::exists(tree_.Path("home/vault/Media/Media")));
  EXPECT_EQ(tree_.Read("home/vault/Media/Pictures/old.png"), "old");
}

TEST_F(ImportTest, AnExistingFileIsNeverReplacedAndAnExistingFolderIsReused) {
  // The target is Media/Pictures, which the vault already has, so the two folders are merged.
  Imported got = NewImport().Execute(ctx_, vault_, "Media",
                                     {tree_.Path("outside/Pictures").string()});
  ASSERT_FALSE(got.Err);
  EXPECT_TRUE(got.Value.Errors.empty()) << got.Value.DescribeFailures();
  // The reused folder is listed as imported just like a new one; old.png, which was there before,
  // is not.
  EXPECT_EQ(got.Value.Imported, (std::vector<std::string>{"Media/Pictures", "Media/Pictures/new.png"}));
  EXPECT_EQ(tree_.Read("home/vault/Media/Pictures/old.png"), "old");

  Imported again = NewImport().Execute(ctx_, vault_, "", {tree_.Path("outside/a.md").string()});
  ASSERT_EQ(again.Value.Errors.size(), 1u);
  EXPECT_EQ(again.Value.Errors[0].Name, "a.md");
  // Compared with base::Is, so the reason may wrap ErrExists with more detail.
  EXPECT_TRUE(base::Is(again.Value.Errors[0].Why, domain::vault::ErrExists()));
  EXPECT_TRUE(again.Value.Imported.empty());
  EXPECT_EQ(tree_.Read("home/vault/a.md"), "mine");
}

TEST_F(ImportTest, NothingToImportOpensNoWriter) {
  Imported got = NewImport().Execute(ctx_, vault_, "x", {});
  EXPECT_FALSE(got.Err);
  EXPECT_TRUE(got.Value.Imported.empty());
  // Execute returns on an empty path list before it asks for a writer.
  EXPECT_EQ(writers_->opened, 0);
}

TEST_F(ImportTest, ADoneContextStopsBeforeTheNextPath) {
  auto [ctx, cancel] = base::WithCancel(ctx_);
  // Cancelled before the call, so the check ahead of the first path already stops the import.
  cancel();
  Imported got = NewImport().Execute(ctx, vault_, "", {tree_.Path("outside/a.md").string()});
  EXPECT_EQ(got.Err, base::ErrCanceled());
  EXPECT_TRUE(got.Value.Imported.empty());
  // The cancelled context is reported once in Err and is not held against the path that was never
  // tried.
  EXPECT_TRUE(got.Value.Errors.empty());
}

TEST_F(ImportTest, FailuresAreDescribedThreeAtATime) {
  std::vector<std::string> missing;
  for (const char* name : {"one.md", "two.md", "three.md", "four.md", "five.md"}) {
    // The folder "gone" does not exist, so each path fails when it is looked up, before anything
    // is written.
    missing.push_back(tree_.Path("outside/gone").string() + "/" + name);
  }
  Imported got = NewImport().Execute(ctx_, vault_, "", missing);
  ASSERT_EQ(got.Value.Errors.size(), 5u);
  const std::string gone = tree_.Path("outside/gone").string();
  // Of the five failures the first three are spelled out in the order given, and the remaining 5 -
  // 3 = 2 are only counted.
  EXPECT_EQ(got.Value.DescribeFailures(),
            "one.md: lstat " + gone + "/one.md: No such file or directory; two.md: lstat " + gone +
                "/two.md: No such file or directory; three.md: lstat " + gone +
                "/three.md: No such file or directory; and 2 more");
}

}  // namespace
}  // namespace quorl::core::kernel::usecase::vaultimport
