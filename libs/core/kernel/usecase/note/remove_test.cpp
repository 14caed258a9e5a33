/*
 * Runs the removal use cases against a RealVault of small linked notes and checks files, index,
 * dangling links and text versions after each step. The fixture builds a new Remove for each call,
 * so one test can switch between an open and a refusing admission over the same vault.
 * RecordingVersions stands in for the store that permanent removals and trash emptying clear,
 * while moves into the trash use the vault's own version mover. Several tests build on the state
 * their earlier steps left, so the order of steps matters.
 */
#include "core/kernel/usecase/note/remove.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/kernel/adapter/index/version/version.h"
#include "core/kernel/container/testing/note/real_vault.h"
#include "core/kernel/domain/vault/errors.h"
#include "core/kernel/port/vaultport/testing/admission.h"

namespace quorl::core::kernel::usecase::note {
namespace {

namespace fs = std::filesystem;
using base::testing::File;

// Records what the trash hands it to delete.
class RecordingVersions final : public port::textversion::TrashedVersions {
 public:
  base::Result<void> DeleteUnder(const base::Context&, const Vault&, std::string_view prefix,
                                 const std::vector<std::string>& keep) override {
    calls.push_back(std::string(prefix));
    // Only the latest keep list is held, while calls grows with every deletion.
    kept = keep;
    return base::Ok();
  }
  std::vector<std::string> calls;
  std::vector<std::string> kept;
};

port::vaultport::WriteAdmission* Closing() {
  // Static, because RemovePorts and EmptyTrash only borrow the admission and the returned pointer
  // must outlive this call.
  static port::vaultport::testing::RefusingAdmission closing(base::NewError("this window is closing"));
  return &closing;
}

class RemoveTest : public ::testing::Test {
 protected:
  std::unique_ptr<Remove> Make(port::vaultport::WriteAdmission* admission = nullptr) {
    RemovePorts p;
    p.writers = vault.writers().get();
    p.links = vault.queries().get();
    p.queries = vault.sources().get();
    // The same object lists the sources and moves the versions, so a move to the trash never shows
    // up in versions->calls.
    p.filer = vault.sources().get();
    p.versions = versions.get();
    p.index = vault.Updater();
    p.admission = admission;
    return std::make_unique<Remove>(p);
  }
  Removed Trash(const std::string& path) { return Make()->Execute(ctx, vault.vault(), path); }

  // The tree carries the cases the tests lean on: a.md links b.md inside "notes", other.md links
  // both from outside, one readme has no extension, and another sits in a folder with a dot in its
  // name.
  container::testing::note::RealVault vault{{File("notes/a.md", "A links [[b]].\n"), File("notes/b.md", "B\n"),
                            File("other.md", "[[a]] and [[b]]\n"), File("notes/readme", "r\n"),
                            File("notes/old/x.md", "x\n"), File("notes/v1.0/readme", "v\n")}};
  std::shared_ptr<RecordingVersions> versions = std::make_shared<RecordingVersions>();
  base::Context ctx = base::Context::Background();
};

// Each case fills the wanted trash name first, then expects the number before the extension, or at
// the end when there is none. The held file must keep its content, which shows that nothing was
// overwritten.
TEST_F(RemoveTest, NumbersNamesTheTrashAlreadyHolds) {
  struct Case {
    std::string path;
    std::string held;  // already in the trash
    std::string trashed;
  };
  const std::vector<Case> cases = {
      {"notes/a.md", ".trash/notes/a.md", ".trash/notes/a-2.md"},
      {"notes/readme", ".trash/notes/readme", ".trash/notes/readme-2"},
      {"notes/old", ".trash/notes/old/y.md", ".trash/notes/old-2"},
      {"notes/v1.0/readme", ".trash/notes/v1.0/readme", ".trash/notes/v1.0/readme-2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    vault.Put(c.held, "held\n");
    Removed removed = Trash(c.path);
    ASSERT_FALSE(removed.Err) << removed.Err.Message();
    EXPECT_EQ(removed.Value.Path, c.path);
    EXPECT_EQ(removed.Value.Trashed, c.trashed);
    EXPECT_FALSE(vault.Exists(c.path));
    EXPECT_TRUE(vault.Exists(c.trashed));
    EXPECT_EQ(vault.Read(c.held), "held\n");
  }
  // The same path again takes the next number.
  vault.Put("notes/a.md", "again\n");
  // By now a.md and a-2.md are both in the trash, so the third try is the first to succeed.
  Removed removed = Trash("notes/a.md");
  ASSERT_FALSE(removed.Err) << removed.Err.Message();
  EXPECT_EQ(removed.Value.Trashed, ".trash/notes/a-3.md");
  EXPECT_EQ(vault.Read(".trash/notes/a-3.md"), "again\n");
}

TEST_F(RemoveTest, AFullTrashMovesNothing) {
  vault.Put(".trash/notes/b.md", "t\n");
  // With the plain b.md this makes 1 + 99 = 100 held names, exactly the limit. One fewer would let
  // the move succeed as b-100.md.
  for (int n = 2; n <= 100; ++n) vault.Put(".trash/notes/b-" + std::to_string(n) + ".md", "t\n");
  Removed removed = Trash("notes/b.md");
  EXPECT_EQ(removed.Err.Message(),
            "notes/b.md cannot be moved to the trash; the trash already has 100 files of that name");
  EXPECT_EQ(vault.Read("notes/b.md"), "B\n");
  EXPECT_FALSE(vault.Exists(".trash/notes/b-101.md"));
}

TEST_F(RemoveTest, AFolderListsOnlyLinksFromOutsideOncePerLink) {
  Removed removed = Trash("notes");
  ASSERT_FALSE(removed.Err) << removed.Err.Message();
  EXPECT_EQ(removed.Value.Trashed, ".trash/notes");
  // Two entries, because other.md links both a.md and b.md. The link from a.md to b.md is missing
  // from the list, since its note went along with the folder.
  EXPECT_EQ(removed.Value.Dangling, (std::vector<std::string>{"other.md", "other.md"}));
  EXPECT_TRUE(vault.Indexed("notes").empty());
  EXPECT_EQ(vault.Read(".trash/notes/b.md"), "B\n");
}

TEST_F(RemoveTest, PathsTheIndexDoesNotKnowAndPathsThatAreNotThere) {
  vault.Put("new.md", "not indexed\n");
  Removed removed = Trash("new.md");
  ASSERT_FALSE(removed.Err) << removed.Err.Message();
  EXPECT_EQ(removed.Value.Trashed, ".trash/new.md");
  EXPECT_TRUE(removed.Value.Dangling.empty());
  // Without any source in the index, the update must still name the path that was asked for.
  EXPECT_EQ(vault.Updated().back(), "new.md");

  removed = Trash("missing.md");
  // The index lookup finds nothing and raises no error, so it is the move that fails, and its
  // not-exist error is turned into ErrNoNote.
  EXPECT_EQ(removed.Err, edit::ErrNoNote());
}

TEST_F(RemoveTest, IndexAndAdmissionFailures) {
  // The failing update comes after the move, so the result must carry the error together with the
  // trash path and the dangling links.
  vault.FailUpdates(base::NewError("disk full"));
  Removed removed = Trash("notes/b.md");
  EXPECT_EQ(removed.Err.Message(), "the vault was written and the index was not updated: notes/b.md: disk full");
  EXPECT_EQ(removed.Value.Trashed, ".trash/notes/b.md");
  EXPECT_EQ(removed.Value.Dangling, (std::vector<std::string>{"notes/a.md", "other.md"}));

  // A refusal comes before any work, so a.md stays in place for the second attempt and for the
  // check below.
  removed = Make(Closing())->Execute(ctx, vault.vault(), "notes/a.md");
  EXPECT_EQ(removed.Err.Message(), "this window is closing");
  removed = Make(Closing())->Destroy(ctx, vault.vault(), "notes/a.md");
  EXPECT_EQ(removed.Err.Message(), "this window is closing");
  EXPECT_TRUE(vault.Exists("notes/a.md"));
  EXPECT_TRUE(versions->calls.empty());
}

TEST_F(RemoveTest, RemoveNoteRefusesFoldersAndDestroysForGood) {
  RemoveNote notes(Make(), *vault.readers());
  // The empty path stands for the vault's top, which can be listed like the other two and is
  // therefore refused as a folder.
  for (const std::string path : {"", "notes", "notes/old"}) {
    Removed removed = notes.Execute(ctx, vault.vault(), path, false);
    EXPECT_EQ(removed.Err, ErrFolderNotNote()) << path;
  }
  EXPECT_TRUE(vault.Exists("notes/old/x.md"));

  Removed removed = notes.Execute(ctx, vault.vault(), "notes/readme", false);
  ASSERT_FALSE(removed.Err) << removed.Err.Message();
  EXPECT_EQ(removed.Value.Trashed, ".trash/notes/readme");

  removed = notes.Execute(ctx, vault.vault(), "notes/b.md", true);
  ASSERT_FALSE(removed.Err) << removed.Err.Message();
  // An empty Trashed tells a permanent removal apart from a move to the trash.
  EXPECT_TRUE(removed.Value.Trashed.empty());
  EXPECT_EQ(removed.Value.Dangling, (std::vector<std::string>{"notes/a.md", "other.md"}));
  EXPECT_FALSE(vault.Exists("notes/b.md"));
  EXPECT_FALSE(vault.Exists(".trash/notes/b.md"));
  // Only the permanent removal appears here, although notes/readme was trashed just before through
  // the same Remove.
  EXPECT_EQ(versions->calls, std::vector<std::string>{"notes/b.md"});
  EXPECT_TRUE(vault.Indexed("notes/b.md").empty());

  // Gone already: still a success that names the links left behind.
  removed = notes.Execute(ctx, vault.vault(), "notes/gone.md", true);
  EXPECT_FALSE(removed.Err) << removed.Err.Message();
}

TEST_F(RemoveTest, HostilePathsStayOutside) {
  // The file lies one level above the vault, so reading it back at the end shows whether any of
  // these paths reached outside.
  vault.Put("../sentinel.md", "outside\n");
  for (const std::string path : {"../sentinel.md", "/etc/passwd", "notes/../../sentinel.md", "a:b.md"}) {
    SCOPED_TRACE(path);
    Removed removed = Trash(path);
    EXPECT_TRUE(removed.Err);
    EXPECT_TRUE(removed.Value.Trashed.empty());
    // Both ways of removing are tried on each path, since each hands the path to a different mover
    // call.
    removed = Make()->Destroy(ctx, vault.vault(), path);
    EXPECT_TRUE(removed.Err);
  }
  EXPECT_EQ(vault.Read("../sentinel.md"), "outside\n");
  EXPECT_TRUE(fs::exists("/etc/passwd"));
  // The vault's top and the trash itself are no paths to remove.
  for (const std::string path : {"", ".", ".trash"}) {
    SCOPED_TRACE(path);
    // Written again in each round, so every path meets a trash that holds something to lose.
    vault.Put(".trash/x.md", "t\n");
    EXPECT_TRUE(Trash(path).Err);
    EXPECT_TRUE(Make()->Destroy(ctx, vault.vault(), path).Err);
    EXPECT_EQ(vault.Read("notes/a.md"), "A links [[b]].\n");
    EXPECT_EQ(vault.Read(".trash/x.md"), "t\n");
  }
}

// A version is saved under the note's old path and must be found under the numbered trash folder.
// Numbering matters here: versions moved to the plain ".trash/notes/old" would be cut off from
// x.md, which lands in "old-2".
TEST_F(RemoveTest, TextVersionsGoAlongIntoTheTrash) {
  adapter::index::version::IndexVersions stores(vault.index().db().TextVersions());
  auto writer = stores.OpenVersionWriter(vault.vault()).value();
  shared::note::domain::TextVersion version;
  version.Path = "notes/old/x.md";
  version.PluginID = "r.pdf";
  version.Key = "k";
  version.Kind = shared::note::domain::TextKind("pages");
  version.File = "k.jsonl";
  ASSERT_TRUE(writer->SaveVersion(ctx, version));
  vault.Put(".trash/notes/old/keep.md", "held\n");  // the folder's name is taken
  Removed removed = Trash("notes/old");
  ASSERT_FALSE(removed.Err) << removed.Err.Message();
  ASSERT_EQ(removed.Value.Trashed, ".trash/notes/old-2");
  auto reader = stores.OpenVersionReader(vault.vault()).value();
  EXPECT_TRUE(reader->GetVersions(ctx, "notes/old/x.md").value().empty());
  // Exactly one version shows that the record was moved, neither lost nor doubled.
  EXPECT_EQ(reader->GetVersions(ctx, ".trash/notes/old-2/x.md").value().size(), 1u);
}

// The window's reading of a removal's error.
class Follow final : public port::vault::IndexFollow {
 public:
  bool IsIndexOutdated(const base::Error& err) override {
    // Every error is kept in order, so a test can compare what was asked with what was returned.
    seen.push_back(err);
    return base::Is(err, edit::ErrIndexOutdated());
  }
  std::vector<base::Error> seen;
};

TEST_F(RemoveTest, TheWindowLearnsWhenTheIndexIsBehind) {
  auto follow = std::make_shared<Follow>();
  RemoveFile remove(Make(), follow.get());
  FileRemoved removed = remove.Execute(ctx, vault.vault(), "notes/readme");
  ASSERT_FALSE(removed.Err) << removed.Err.Message();
  EXPECT_FALSE(removed.IsIndexOutdated);
  // From here on the file still moves but the index update fails, which is the one case the flag
  // must report.
  vault.FailUpdates(base::NewError("disk full"));
  removed = remove.Execute(ctx, vault.vault(), "notes/b.md");
  EXPECT_TRUE(removed.IsIndexOutdated);
  EXPECT_EQ(removed.Value.Trashed, ".trash/notes/b.md");
  ASSERT_EQ(follow->seen.size(), 2u);
  // The follower is asked after a success too, with an empty error. The second entry equals the
  // returned Err, so it was asked before that error was moved out.
  EXPECT_FALSE(follow->seen[0]);
  EXPECT_EQ(follow->seen[1], removed.Err);
}

TEST_F(RemoveTest, EmptyingTheTrash) {
  EmptyTrash empty(*vault.writers(), versions.get(), {});
  // Emptying a trash that holds nothing succeeds, and it still asks for the versions under
  // ".trash" to be dropped.
  TrashEmptied emptied = empty.Execute(ctx, vault.vault());
  ASSERT_FALSE(emptied.Err) << emptied.Err.Message();
  EXPECT_TRUE(emptied.Value.empty());

  ASSERT_FALSE(Trash("notes/a.md").Err);
  emptied = empty.Execute(ctx, vault.vault());
  ASSERT_FALSE(emptied.Err) << emptied.Err.Message();
  EXPECT_FALSE(vault.Exists(".trash/notes/a.md"));
  // One entry for each of the two emptyings. Moving a.md to the trash in between adds none.
  EXPECT_EQ(versions->calls, (std::vector<std::string>{".trash", ".trash"}));

  emptied = EmptyTrash(*vault.writers(), versions.get(), Closing()).Execute(ctx, vault.vault());
  EXPECT_EQ(emptied.Err.Message(), "this window is closing");
  // The count stays at two because a refused emptying never reaches the versions.
  EXPECT_EQ(versions->calls.size(), 2u);
}

}  // namespace
}  // namespace quorl::core::kernel::usecase::note
