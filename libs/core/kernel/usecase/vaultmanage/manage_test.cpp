/*
 * Runs the vault use cases against real folders, a temporary index and the real trash adapter,
 * with an in-memory registry as the list and a fake clock. The fixture gives each case its own
 * folders, registry and index, while the trash is shared by the whole suite. Cases build vaults
 * with Listed, save them to the registry themselves, run one use case and then look at the
 * returned error as well as at the list, the index or the disk, so that a refusal is also shown to
 * have changed nothing. The index wrapper counts calls and can be made to fail, which exposes the
 * order of the steps.
 */
#include "core/kernel/usecase/vaultmanage/manage.h"

#include <cctype>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "base/testing/fake_clock.h"
#include "base/testing/temp_tree.h"
#include "core/kernel/adapter/index/testing/temp_index.h"
#include "core/kernel/internal/adapter/filesystem/vaultreader/vaultreader.h"
#include "core/kernel/internal/adapter/trash/trash.h"
#include "core/kernel/port/vault/testing/registry.h"
#include "core/kernel/usecase/vaultregistry/registry.h"
#include "shared/note/domain/vaults.h"

namespace quorl::core::kernel::usecase::vaultmanage {
namespace {

namespace fs = std::filesystem;
using base::testing::File;
using base::testing::Folder;
using base::testing::Symlink;
using base::testing::TempTree;
using port::vault::Vaults;
using port::vault::testing::MemoryRegistry;

// A path as a trash info file writes it: percent-escaped but for the
// unreserved characters and "/".
std::string TrashInfoPath(const std::string& path) {
  std::string out;
  // The bytes are read as unsigned because isalnum is undefined for negative values and the shift
  // below needs an index from 0 to 15.
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
      out += static_cast<char>(c);
    } else {
      static const char kHex[] = "0123456789ABCDEF";
      out += '%';
      // High half first, then the low half: a space is 0x20 and becomes "%20".
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison in the caller.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Counts the index calls and fails them when told.
class CountingVaultIndex final : public port::vault::VaultRepository {
 public:
  explicit CountingVaultIndex(std::shared_ptr<port::vault::VaultRepository> inner) : inner_(std::move(inner)) {}
  base::Result<void> Register(const base::Context& ctx, const VaultID& vault) override {
    // Counted before the failure test, so a call that is made to fail is counted too.
    ++registered;
    if (err) return base::Fail(err);
    return inner_->Register(ctx, vault);
  }
  base::Result<void> Unregister(const base::Context& ctx, const VaultID& vault) override {
    ++unregistered;
    if (err) return base::Fail(err);
    return inner_->Unregister(ctx, vault);
  }
  int registered = 0;
  int unregistered = 0;
  // While unset, calls go through to the inner index; once set, both methods return it without
  // reaching the inner index.
  base::Error err;

 private:
  std::shared_ptr<port::vault::VaultRepository> inner_;
};

// The user data folder is read once per process, so every case shares one
// trash, set before the first trash call.
class ManageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The folder has to exist before its path goes into the environment, and it lives until the
    // last case has run.
    data_ = new TempTree({Folder("data")});
    ::setenv("XDG_DATA_HOME", data_->Path("data").c_str(), 1);
  }
  static void TearDownTestSuite() {
    delete data_;
    data_ = nullptr;
  }

  // A folder made a vault: its identity.
  std::string MakeVault(const std::string& rel) {
    auto id = identity_->EnsureIdentity(tree_.Path(rel).string(), clock_->Now());
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one. On failure the identity is the empty string.
    EXPECT_TRUE(id) << id.error().Message();
    return id.value_or("");
  }
  // Only builds the entry and gives the folder an identity; despite the name, the vault is not on
  // the list until the case saves it.
  Vault Listed(const std::string& rel, const std::string& name) {
    return Vault{.ID = VaultID(MakeVault(rel)), .Name = name, .Path = tree_.Path(rel).string()};
  }

  // One registry plays the list, the lookup and the saver, so an add sees at once what earlier
  // adds saved. The result borrows the fixture's objects and must not outlive them.
  Add Adder() const { return Add(*identity_, *registry_, *registry_, *registry_, *clock_); }
  std::unique_ptr<Unregister> Unregisterer() const {
    return std::make_unique<Unregister>(*registry_, *registry_, *index_);
  }
  // Erases through unregister (the fixture's by default), which outlives it.
  std::unique_ptr<Erase> Eraser(const Unregister& unregister) const {
    // The real recycle bin, so an erase in these tests moves folders on disk into the suite's
    // trash folder.
    return std::make_unique<Erase>(*identity_, std::make_unique<internal::adapter::trash::RecycleBin>(), unregister);
  }
  std::unique_ptr<Erase> Eraser() const { return Eraser(*unregister_); }

  static TempTree* data_;
  const base::Context ctx_ = base::Context::Background();
  // Built anew for each case, so a case may rename, trash or delete these folders freely.
  TempTree tree_{{Folder("Notes/Work/inbox"), Folder("Elsewhere/Notes"), Folder("Plain"), File("note.md", "x")}};
  // Has to stay above index_, whose initializer takes the vault repository from it; members are
  // initialized in the order of their declaration.
  adapter::index::testing::TempIndex db_;
  std::shared_ptr<CountingVaultIndex> index_ =
      std::make_shared<CountingVaultIndex>(std::make_shared<adapter::index::vault::Repository>(db_.db().Vaults()));
  std::shared_ptr<internal::adapter::filesystem::vaultreader::Identity> identity_ =
      std::make_shared<internal::adapter::filesystem::vaultreader::Identity>();
  std::shared_ptr<base::testing::FakeClock> clock_ = std::make_shared<base::testing::FakeClock>();
  std::shared_ptr<MemoryRegistry> registry_ = std::make_shared<MemoryRegistry>();
  // Stays last: Unregisterer dereferences registry_ and index_, which must be set by then.
  std::unique_ptr<Unregister> unregister_ = Unregisterer();
};

TempTree* ManageTest::data_ = nullptr;

// Tries both directions, the folder above a listed vault and one below it, and expects the list to
// be unchanged after both.
TEST_F(ManageTest, AFolderOverlappingAListedVaultIsRefused) {
  const Vault work = Listed("Notes/Work", "Work");
  ASSERT_TRUE(registry_->Save(work));
  auto outer = Adder().Execute(tree_.Path("Notes").string(), "");
  ASSERT_FALSE(outer);
  EXPECT_TRUE(base::Is(outer.error(), shared::note::domain::ErrVaultOverlap())) << outer.error().Message();
  EXPECT_EQ(outer.error().Message(),
            tree_.Path("Notes").string() + " contains the vault Work; a vault cannot contain another vault");
  auto inner = Adder().Execute(tree_.Path("Notes/Work/inbox").string(), "");
  ASSERT_FALSE(inner);
  EXPECT_TRUE(base::Is(inner.error(), shared::note::domain::ErrVaultOverlap()));
  EXPECT_EQ(registry_->vaults(), Vaults{work});
}

TEST_F(ManageTest, ACopiedServiceFolderIsNamedWithBothFolders) {
  const Vault work = Listed("Notes/Work", "Work");
  ASSERT_TRUE(registry_->Save(work));
  // Copying the service folder copies the identity inside it, so Plain now answers with the
  // identity of Work while Work is still in place.
  fs::copy(tree_.Path("Notes/Work/.quorl"), tree_.Path("Plain/.quorl"), fs::copy_options::recursive);
  const std::string copy = tree_.Path("Plain").string();
  auto added = Adder().Execute(copy, "");
  ASSERT_FALSE(added);
  EXPECT_TRUE(base::Is(added.error(), ErrCopy()));
  EXPECT_EQ(added.error().Message(), copy + " is a copy of the vault at " + work.Path + "; delete the service folder of " +
                                         copy + " to add it as a separate vault");
  EXPECT_EQ(registry_->vaults(), Vaults{work});
}

TEST_F(ManageTest, AVaultWhoseListedFolderMovedKeepsItsIdentityAtTheNewPath) {
  const Vault work = Listed("Notes/Work", "Work");
  ASSERT_TRUE(registry_->Save(work));
  // Nothing is left at the listed path, so CheckNotCopy takes the folder for moved rather than
  // copied.
  fs::rename(tree_.Path("Notes/Work"), tree_.Path("Moved"));
  auto added = Adder().Execute(tree_.Path("Moved").string(), "");
  ASSERT_TRUE(added) << added.error().Message();
  EXPECT_EQ(added->ID, work.ID);
  // No name was given, so the entry takes the new folder's last element and not its earlier name
  // "Work".
  EXPECT_EQ(added->Name, "Moved");
  // The entry with the same identity is replaced, not joined by a second one.
  EXPECT_EQ(registry_->vaults(), Vaults{*added});
}

TEST_F(ManageTest, FreeNamesCountUpAndAFolderGetsAnIdentity) {
  // Saved in lower case on purpose: "notes" must still block "Notes", which then becomes "Notes
  // 2".
  ASSERT_TRUE(registry_->Save(Listed("Notes/Work", "notes")));
  auto second = Adder().Execute(tree_.Path("Elsewhere/Notes").string(), "");
  ASSERT_TRUE(second) << second.error().Message();
  EXPECT_EQ(second->Name, "Notes 2");
  EXPECT_EQ(second->Path, tree_.Path("Elsewhere/Notes").string());
  auto id = identity_->GetVaultID(second->Path);
  ASSERT_TRUE(id && *id);
  EXPECT_EQ(**id, second->ID.str());
  // The given name goes through the same search: "notes" and "Notes 2" are taken, so the result is
  // "Notes 3".
  auto third = Adder().Execute(tree_.Path("Plain").string(), "Notes");
  ASSERT_TRUE(third) << third.error().Message();
  EXPECT_EQ(third->Name, "Notes 3");
  // Adding a listed vault again does not count it against itself.
  auto again = Adder().Execute(tree_.Path("Plain").string(), "Notes");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->Name, "Notes 3");
  EXPECT_EQ(registry_->vaults().size(), 3u);
}

TEST_F(ManageTest, AddResolvesLinksAndRefusesWhatCannotBeAVault) {
  TempTree links({Symlink("alias", tree_.Path("Plain").string())});
  auto added = Adder().Execute(links.Path("alias").string(), "");
  ASSERT_TRUE(added) << added.error().Message();
  // The list must hold the resolved folder and not the alias through which it was added.
  EXPECT_EQ(added->Path, fs::canonical(tree_.Path("Plain")).string());

  auto relative = Adder().Execute("Notes", "");
  ASSERT_FALSE(relative);
  EXPECT_EQ(relative.error().Message(), "Notes is not an absolute path");

  const std::string missing = tree_.Path("Gone").string();
  auto unreadable = Adder().Execute(missing, "");
  ASSERT_FALSE(unreadable);
  EXPECT_TRUE(base::Is(unreadable.error(), ErrUnreadable()));
  // Only the start is compared, since the rest of the message is the text of the underlying read
  // error.
  EXPECT_TRUE(unreadable.error().Message().starts_with(missing + " cannot be read as a vault: "))
      << unreadable.error().Message();
  // Only the add through the link was saved; the two refused ones left no entry.
  EXPECT_EQ(registry_->vaults().size(), 1u);
}

TEST_F(ManageTest, CheckIdentityTellsWhetherTheFolderStillHoldsTheVault) {
  const Vault work = Listed("Notes/Work", "Work");
  // CheckIdentity owns its reader, so each one gets a new reader instead of the fixture's shared
  // one.
  EXPECT_TRUE(CheckIdentity(std::make_unique<internal::adapter::filesystem::vaultreader::Identity>()).Execute(work));
  Vault other = work;
  // Same folder, other identity: the folder is readable, so it is the comparison of identities
  // that fails and not the read.
  other.ID = VaultID("01HV0000000000000000000000");
  auto changed = CheckIdentity(std::make_unique<internal::adapter::filesystem::vaultreader::Identity>()).Execute(other);
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().Message(), work.Path + " is no longer the vault Work");
  EXPECT_TRUE(base::Is(changed.error(), ErrUnreadable()));
}

TEST_F(ManageTest, RenameRefusesATakenNameAndRecordsTheVaultInTheIndex) {
  const Vault work = Listed("Notes/Work", "work");
  const Vault home = Listed("Plain", "Home");
  ASSERT_TRUE(registry_->Save(work));
  ASSERT_TRUE(registry_->Save(home));
  Rename rename(*registry_, *registry_, *index_);

  // Names are compared without regard to case, and the message quotes the listed spelling "work",
  // not the one asked for.
  auto taken = rename.Execute(ctx_, home, "WORK");
  ASSERT_FALSE(taken);
  EXPECT_TRUE(base::Is(taken.error(), ErrNameTaken()));
  EXPECT_EQ(taken.error().Message(), "the vault at " + work.Path + " already has the name work");

  auto same = rename.Execute(ctx_, home, "Home");
  ASSERT_TRUE(same);
  // Renaming to the current name returns early, and the refused rename before it did not reach the
  // index either.
  EXPECT_EQ(index_->registered, 0);

  auto empty = rename.Execute(ctx_, home, "");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().Message(), "the new name is empty; a vault needs a name");

  // A change of letter case only is the vault's own name, not another's.
  auto renamed = rename.Execute(ctx_, work, "WORK");
  ASSERT_TRUE(renamed) << renamed.error().Message();
  EXPECT_EQ(renamed->Name, "WORK");
  EXPECT_EQ(registry_->vaults().front().Name, "WORK");
  EXPECT_EQ(index_->registered, 1);
  // The row is counted in the database itself, which shows that the wrapper passed the call on.
  EXPECT_EQ(db_.Int("SELECT count(*) FROM vaults WHERE identifier = ?", {work.ID.view()}), 1);

  // From here on the index fails, while the list, which is saved first, still accepts the change.
  index_->err = base::NewError("disk I/O error");
  auto unrecorded = rename.Execute(ctx_, *renamed, "Office");
  ASSERT_FALSE(unrecorded);
  // The message carries the name from before this rename, while the list already says "Office".
  EXPECT_EQ(unrecorded.error().Message(), "the index cannot record the vault WORK: disk I/O error");
  EXPECT_EQ(registry_->vaults().front().Name, "Office");
}

TEST_F(ManageTest, TheOnlyVaultIsNeverRemovedNorErased) {
  const Vault work = Listed("Notes/Work", "Work");
  ASSERT_TRUE(registry_->Save(work));
  auto plain = Unregisterer()->Execute(ctx_, work);
  ASSERT_FALSE(plain);
  EXPECT_TRUE(base::Is(plain.error(), ErrLastVault()));
  EXPECT_EQ(plain.error().Message(), "Work is the only vault; the last vault cannot be removed");
  // The erase must stop before the trash: the folder still exists below, and the index was not
  // called by either attempt.
  Erased erased = Eraser()->Execute(ctx_, work);
  EXPECT_TRUE(base::Is(erased.Err, ErrLastVault()));
  EXPECT_FALSE(erased.Value);
  EXPECT_TRUE(fs::exists(tree_.Path("Notes/Work")));
  EXPECT_EQ(index_->unregistered, 0);
  EXPECT_EQ(registry_->vaults(), Vaults{work});
}

TEST_F(ManageTest, ErasingMovesTheFolderToTheTrashAndTakesTheVaultOffTheListAndOutOfTheIndex) {
  // A file with known content, to be found again in the trash after the move.
  std::ofstream(tree_.Path("Notes/Work/a.md")) << "# A\n";
  const Vault work = Listed("Notes/Work", "Work");
  const Vault home = Listed("Plain", "Home");
  ASSERT_TRUE(registry_->Save(work));
  // A second vault is needed, or the check for the last vault would refuse the erase.
  ASSERT_TRUE(registry_->Save(home));
  // Registered beforehand, so that the count of 0 at the end proves a removal and not a row that
  // was missing all along.
  ASSERT_TRUE(db_.db().Vaults().Register(ctx_, work.ID));

  Erased erased = Eraser()->Execute(ctx_, work);
  ASSERT_FALSE(erased.Err) << erased.Err.Message();
  EXPECT_TRUE(erased.Value);
  EXPECT_FALSE(fs::exists(tree_.Path("Notes/Work")));
  // The trash layout on Linux desktops: the moved folder under files, and a record of its old path
  // under info. The plain name Work can be expected only while no other case sends a folder of
  // that name to this shared trash.
  const fs::path trash = data_->Path("data/Trash");
  EXPECT_EQ(ReadFile(trash / "files/Work/a.md"), "# A\n");
  EXPECT_NE(ReadFile(trash / "info/Work.trashinfo").find("Path=" + TrashInfoPath(work.Path) + "\n"), std::string::npos)
      << ReadFile(trash / "info/Work.trashinfo");
  EXPECT_EQ(registry_->vaults(), Vaults{home});
  EXPECT_EQ(db_.Int("SELECT count(*) FROM vaults WHERE identifier = ?", {work.ID.view()}), 0);
}

TEST_F(ManageTest, ErasingAVaultWhoseFolderIsGoneOnlyUnregistersIt) {
  const Vault work = Listed("Notes/Work", "Work");
  ASSERT_TRUE(registry_->Save(work));
  ASSERT_TRUE(registry_->Save(Listed("Plain", "Home")));
  // Removed behind the program's back, so the readability check meets a missing folder and Erase
  // goes straight to unregistering.
  fs::remove_all(tree_.Path("Notes/Work"));
  Erased erased = Eraser()->Execute(ctx_, work);
  ASSERT_FALSE(erased.Err) << erased.Err.Message();
  // False without an error: the vault is off the list, but nothing was moved to the trash.
  EXPECT_FALSE(erased.Value);
  EXPECT_EQ(registry_->vaults().size(), 1u);
  EXPECT_EQ(index_->unregistered, 1);
}

TEST_F(ManageTest, ErasingAFolderThatHoldsAnotherVaultIsRefused) {
  const Vault work = Listed("Notes/Work", "Work");
  ASSERT_TRUE(registry_->Save(work));
  ASSERT_TRUE(registry_->Save(Listed("Plain", "Home")));
  Vault stale = work;
  // An entry with the path and name of Work but another identity, as if a different vault had
  // taken the folder's place.
  stale.ID = VaultID("01HV0000000000000000000000");
  ASSERT_TRUE(registry_->Save(stale));
  Erased erased = Eraser()->Execute(ctx_, stale);
  ASSERT_TRUE(erased.Err);
  EXPECT_TRUE(base::Is(erased.Err, ErrUnreadable()));
  EXPECT_EQ(erased.Err.Message(), work.Path + " is no longer the vault Work; the folder is not moved to the trash");
  EXPECT_FALSE(erased.Value);
  EXPECT_TRUE(fs::exists(tree_.Path("Notes/Work")));
  // The registry tells entries apart by identity, so Work, Home and the stale entry are all still
  // there.
  EXPECT_EQ(registry_->vaults().size(), 3u);
}

TEST_F(ManageTest, RemoveFindsTheVaultAndNeverTakesTheShownOne) {
  const Vault work = Listed("Notes/Work", "Work");
  const Vault home = Listed("Plain", "Home");
  ASSERT_TRUE(registry_->Save(work));
  ASSERT_TRUE(registry_->Save(home));
  vaultregistry::Find find(registry_);
  auto unregister = Unregisterer();
  // Erase refers to the Unregister object itself, and moving the unique_ptr below does not move
  // that object, so the reference stays valid inside Remove.
  auto erase = Eraser(*unregister);
  Remove remove(find, std::move(unregister), std::move(erase));

  // Asks for an erase, so that the folder still being there shows the refusal came before any step
  // on disk.
  auto shown = remove.Execute(ctx_, "work", work.ID, true);
  ASSERT_FALSE(shown);
  EXPECT_TRUE(base::Is(shown.error(), ErrShown()));
  EXPECT_EQ(shown.error().Message(), "Work is the vault the window shows");
  EXPECT_TRUE(fs::exists(tree_.Path("Notes/Work")));

  auto unknown = remove.Execute(ctx_, "Garden", work.ID, false);
  ASSERT_FALSE(unknown);
  // The error of the lookup reaches the caller unchanged.
  EXPECT_TRUE(base::Is(unknown.error(), vaultregistry::ErrNotListed()));

  // Named by identity this time and without erase: the entry goes, but the folder stays on disk.
  ASSERT_TRUE(remove.Execute(ctx_, home.ID.str(), work.ID, false));
  EXPECT_EQ(registry_->vaults(), Vaults{work});
  EXPECT_TRUE(fs::exists(tree_.Path("Plain")));
}

// A home folder with the program's configuration and data below it, a link
// pointing at the home folder and one pointing into the program's data.
TEST_F(ManageTest, APluginCannotAddTheUsersOrTheProgramsFolders) {
  TempTree machine({Folder("home/me/.config/quorl"), Folder("home/me/.local/share/quorl/plugin-storage"),
                    Folder("home/me/Notes"), Folder("home/me/.config/other"), Folder("srv/notes")});
  TempTree links({Symlink("home-link", machine.Path("home/me").string()),
                  Symlink("data-link", machine.Path("home/me/.local/share/quorl/plugin-storage").string()),
                  Symlink("notes-link", machine.Path("home/me/Notes").string())});
  const std::string home = machine.Path("home/me").string();
  // Home is given as a link, so refusing the real home folder works only if the check resolves its
  // own folders and not just the path asked for.
  CheckPluginFolder check(*identity_, PrivateFolders{.Home = links.Path("home-link").string(),
                                                    .Program = {home + "/.config/quorl", home + "/.local/share/quorl"}});
  struct Case {
    std::string path;
    bool refused;
  };
  // Covers spellings as well as places: "/." normalizes to "/", and "Notes/.." leads back to the
  // home folder. ".config" is refused only because it holds ".config/quorl", and its neighbour
  // ".config/other" passes.
  const std::vector<Case> cases = {
      {"/", true},
      {"/.", true},
      {home, true},
      {home + "/", true},
      {machine.Path("home").string(), true},  // above the home folder
      {home + "/Notes/..", true},
      {links.Path("home-link").string(), true},
      {home + "/.config", true},  // holds the program's configuration
      {home + "/.config/quorl", true},
      {home + "/.local/share/quorl/plugin-storage", true},  // inside the program's data
      {links.Path("data-link").string(), true},
      {home + "/Notes", false},
      {links.Path("notes-link").string(), false},
      {home + "/.config/other", false},
      {machine.Path("srv/notes").string(), false},
      {"Notes", false},  // relative: the add itself refuses it
  };
  for (const Case& c : cases) {
    base::Result<void> checked = check.Execute(c.path);
    // The path is printed on a mismatch, since all cases share this one line.
    EXPECT_EQ(!checked, c.refused) << c.path;
    if (!checked) {
      EXPECT_TRUE(base::Is(checked.error(), ErrPluginFolder()));
      EXPECT_EQ(checked.error().Message(), "a plugin cannot add this folder as a vault");
    }
  }
  // The user's own add of the home folder is unchanged.
  EXPECT_TRUE(Adder().Execute(home, ""));
}

}  // namespace
}  // namespace quorl::core::kernel::usecase::vaultmanage
