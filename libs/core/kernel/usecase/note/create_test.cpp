/*
 * Runs Create and CreateInRelation against a RealVault and compares paths, exact file contents and
 * error messages. The fixture is built anew for each test, so notes made in one are not there in
 * the next. Refusals are checked twice over: by the error, and by the file that must not exist
 * afterwards. The later tests cover what happens around the write: a failing index, a refused
 * admission and folders that lead out of the vault.
 */
#include "core/kernel/usecase/note/create.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/format.h"
#include "base/unicode.h"
#include "core/kernel/container/testing/note/real_vault.h"
#include "core/kernel/domain/vault/errors.h"
#include "shared/note/domain/names.h"
#include "core/kernel/port/vaultport/testing/admission.h"

namespace quorl::core::kernel::usecase::note {
namespace {

using base::testing::File;
namespace domain = shared::note::domain;

class CreateTest : public ::testing::Test {
 protected:
  // With no argument the admission is null and writes go ahead. The result borrows the vault's
  // query object by raw pointer, so it must not outlive the fixture.
  std::shared_ptr<Create> MakeCreate(port::vaultport::WriteAdmission* admission = nullptr) {
    return std::make_shared<Create>(vault.MakePorts(), vault.queries().get(), admission);
  }

  // A has a name of its own, so a link can address it as "A". The two Topic notes share one, so a
  // link to either needs its path.
  container::testing::note::RealVault vault{{File("notes/sub/A.md", "---\nid: A1\n---\nA\n"), File("a/Topic.md", "t\n"),
                            File("b/Topic.md", "t\n")}};
  base::Context ctx = base::Context::Background();
};

TEST_F(CreateTest, NamesTheFileAfterTheTitle) {
  struct Case {
    std::string title;
    std::string path;      // "" when refused
    std::string title_key;  // the frontmatter line after id, "" for none
    std::string err;
  };
  // Covers a name kept as it is, two that must change and so need a title key, and two that are
  // refused. NUL is a reserved device name on Windows, hence the added dash.
  const std::vector<Case> cases = {
      {"  Plain  ", "Plain.md", "", ""},
      {"A/B", "A-B.md", "title: A/B\n", ""},
      {"NUL", "NUL-.md", "title: NUL\n", ""},
      {"two\nlines", "", "", "a note cannot be given this title: \"two\\nlines\" is more than one line"},
      {"  ", "", "", "a note cannot be given this title: \"\" generates empty filename"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    Created made = MakeCreate()->Execute(ctx, vault.vault(), NewNote{.Title = c.title, .Body = "text"});
    if (!c.err.empty()) {
      EXPECT_EQ(made.Err.Message(), c.err);
      EXPECT_TRUE(base::Is(made.Err, domain::ErrInvalidTitle()));
      // A refusal before the write leaves Value empty, so no path may be reported.
      EXPECT_TRUE(made.Value.Path.empty());
      continue;
    }
    ASSERT_FALSE(made.Err) << made.Err.Message();
    EXPECT_EQ(made.Value.Path, c.path);
    EXPECT_EQ(made.Value.Title, std::string(base::TrimSpace(c.title)));
    // A ULID in text form is 26 characters long. Its value differs from run to run, so the
    // expected file below is built from the returned ID.
    ASSERT_EQ(made.Value.ID.size(), 26u);
    // The body was given as "text" without a line end, and the file is expected to have one.
    EXPECT_EQ(vault.Read(c.path), "---\nid: " + made.Value.ID + "\n" + c.title_key + "---\ntext\n");
    EXPECT_EQ(vault.Indexed(c.path), std::vector<std::string>{c.path});
  }
}

// The first half fixes how given and named links end up in the frontmatter; the rest goes through
// refusals from different stages and checks that the vault is unchanged after them.
TEST_F(CreateTest, WritesLinksAndRefusesWhatCannotBeWritten) {
  NewNote note{.Title = "Linked", .Body = "", .Path = "notes"};
  note.Links.push_back(domain::Link{.Target = {domain::kSchemeName, "X"}, .Role = domain::LinkRole("ref")});
  note.Named.push_back(NamedLink{.To = "a/Topic.md", .Role = domain::LinkRole("jump")});
  // Same target as the first link but another role: the file shows one entry for X, with the later
  // role "jump".
  note.Links.push_back(domain::Link{.Target = {domain::kSchemeName, "X"}, .Role = domain::LinkRole("jump")});
  Created made = MakeCreate()->Execute(ctx, vault.vault(), note);
  ASSERT_FALSE(made.Err) << made.Err.Message();
  // The second link to X of the same type merges into the first; the named
  // link comes last and uses the path, since two notes are called Topic.
  EXPECT_EQ(vault.Read("notes/Linked.md"), "---\nid: " + made.Value.ID +
                                               "\nlinks:\n  - to: X\n    role: jump\n  - to: a/Topic\n"
                                               "    role: jump\n---\n");

  // The role is refused by the link check in Titled, before a writer is opened.
  NewNote bad{.Title = "Bad"};
  bad.Links.push_back(domain::Link{.Target = {domain::kSchemeName, "X"}, .Role = domain::LinkRole("owner")});
  made = MakeCreate()->Execute(ctx, vault.vault(), bad);
  EXPECT_EQ(made.Err.Message(), "\"owner\" is not a role a link can have");
  EXPECT_FALSE(vault.Exists("Bad.md"));

  // An empty To fails while named links are resolved, so Titled is not reached.
  NewNote unnamed{.Title = "Unnamed"};
  unnamed.Named.push_back(NamedLink{.To = "", .Role = domain::LinkRole("ref")});
  made = MakeCreate()->Execute(ctx, vault.vault(), unnamed);
  EXPECT_EQ(made.Err.Message(), "the link does not name a note: a link needs a note to go to");
  EXPECT_FALSE(vault.Exists("Unnamed.md"));

  // The body alone is 1 << 20 = 1,048,576 bytes, and the frontmatter comes on top of that.
  made = MakeCreate()->Execute(ctx, vault.vault(), NewNote{.Title = "Big", .Body = std::string(1 << 20, 'x')});
  EXPECT_TRUE(base::Is(made.Err, edit::ErrTooLarge())) << made.Err.Message();
  EXPECT_FALSE(vault.Exists("Big.md"));

  // The path is taken in the fixture, so the error comes from the writer itself; the old content
  // must survive.
  made = MakeCreate()->Execute(ctx, vault.vault(), NewNote{.Title = "Topic", .Path = "a"});
  EXPECT_EQ(made.Err.Message(), "create a/Topic.md: the file already exists");
  EXPECT_EQ(vault.Read("a/Topic.md"), "t\n");
}

// The new Topic.md lies at the vault root and is in the index by the time names are looked up, yet
// it must not be listed as its own namesake.
TEST_F(CreateTest, SharesListsTheNamesakes) {
  Created made = MakeCreate()->Execute(ctx, vault.vault(), NewNote{.Title = "Topic"});
  ASSERT_FALSE(made.Err) << made.Err.Message();
  EXPECT_EQ(made.Value.Shares, (std::vector<std::string>{"a/Topic.md", "b/Topic.md"}));
}

TEST_F(CreateTest, UntitledTakesTheFirstFreeName) {
  vault.Put("u/Untitled note.md", "1\n");
  vault.Put("u/Untitled note 2.md", "2\n");
  // The given title must have no effect: names 1 and 2 are taken, so the third is used.
  Created made = MakeCreate()->ExecuteUntitled(ctx, vault.vault(), NewNote{.Title = "ignored", .Path = "u"});
  ASSERT_FALSE(made.Err) << made.Err.Message();
  EXPECT_EQ(made.Value.Path, "u/Untitled note 3.md");
  EXPECT_EQ(made.Value.Title, "Untitled note 3");
  EXPECT_EQ(vault.Read("u/Untitled note 3.md"), "---\nid: " + made.Value.ID + "\n---\n");

  // The call above made number 3, so filling 4 to 100 leaves none of the hundred names free.
  for (int n = 4; n <= 100; ++n) vault.Put("u/Untitled note " + std::to_string(n) + ".md", "n\n");
  made = MakeCreate()->ExecuteUntitled(ctx, vault.vault(), NewNote{.Path = "u"});
  EXPECT_EQ(made.Err, ErrNoUntitledName());
  EXPECT_EQ(made.Err.Message(), "every untitled note name is taken");

  // Another failure stops at the first name.
  NewNote bad{.Path = "v"};
  // An empty target is refused whatever the title. Had the loop gone on, the answer would be
  // ErrNoUntitledName, so the message below shows that it stopped.
  bad.Links.push_back(domain::Link{.Target = {domain::kSchemeName, ""}, .Role = domain::LinkRole("ref")});
  made = MakeCreate()->ExecuteUntitled(ctx, vault.vault(), bad);
  EXPECT_EQ(made.Err.Message(), "a link needs somewhere to go");
  EXPECT_FALSE(vault.Exists("v"));
}

TEST_F(CreateTest, InRelationLinksBackFromTheNewNoteAlone) {
  // Kept to show later that the existing note is byte for byte the same.
  const std::string before = vault.Read("notes/sub/A.md");
  // CreateInRelation stores a reference to the Create, so it is held in a variable; a temporary
  // would be gone before the first call.
  const auto create = MakeCreate();
  CreateInRelation relation(*create, vault.queries().get());
  Created made = relation.Execute(ctx, vault.vault(), "notes/sub/A.md", domain::LinkRole("child"), "Kid", "",
                                  domain::LinkMarker());
  ASSERT_FALSE(made.Err) << made.Err.Message();
  EXPECT_EQ(made.Value.Path, "notes/sub/Kid.md");
  EXPECT_EQ(vault.Read("notes/sub/Kid.md"),
            "---\nid: " + made.Value.ID + "\nlinks:\n  - to: A\n    role: parent\n---\n");
  EXPECT_EQ(vault.Read("notes/sub/A.md"), before);

  // An empty title takes the untitled path, and the note still lands in the folder of from.
  made = relation.Execute(ctx, vault.vault(), "notes/sub/A.md", domain::LinkRole("jump"), "", "see",
                          domain::LinkMarker("arrow"));
  ASSERT_FALSE(made.Err) << made.Err.Message();
  EXPECT_EQ(made.Value.Path, "notes/sub/Untitled note.md");

  // Three spaces are not an empty title, so this is refused and no untitled name is chosen.
  made = relation.Execute(ctx, vault.vault(), "notes/sub/A.md", domain::LinkRole("parent"), "   ", "",
                          domain::LinkMarker());
  EXPECT_EQ(made.Err.Message(), "a note cannot be given this title: \"\" generates empty filename");

  // "ref" is a role a link can have, as an earlier test shows, but it is not a relation to create
  // a note in. The second case has a good role and no note to relate to.
  for (const auto& [from, role] : std::vector<std::pair<std::string, std::string>>{
           {"notes/sub/A.md", "ref"}, {"", "child"}}) {
    made = relation.Execute(ctx, vault.vault(), from, domain::LinkRole(role), "T", "", domain::LinkMarker());
    EXPECT_EQ(made.Err.Message(),
              base::Sprintf("a note cannot be created in this relation: %q of %q", role, from));
  }
}

// The file is written before the index is updated, so the caller gets both: the error, and the
// path of the note that now exists.
TEST_F(CreateTest, AnIndexFailureStillAnswersTheNote) {
  vault.FailUpdates(base::NewError("disk full"));
  Created made = MakeCreate()->Execute(ctx, vault.vault(), NewNote{.Title = "Kept"});
  EXPECT_TRUE(base::Is(made.Err, edit::ErrIndexOutdated()));
  EXPECT_EQ(made.Err.Message(), "the vault was written and the index was not updated: Kept.md: disk full");
  EXPECT_EQ(made.Value.Path, "Kept.md");
  EXPECT_TRUE(vault.Exists("Kept.md"));
}

TEST_F(CreateTest, AClosedWindowWritesNothing) {
  // Declared before the Create objects that point to it, so it outlives them.
  port::vaultport::testing::RefusingAdmission refusing(base::NewError("this window is closing"));
  auto* closing = &refusing;
  Created made = MakeCreate(closing)->Execute(ctx, vault.vault(), NewNote{.Title = "Late"});
  EXPECT_EQ(made.Err.Message(), "this window is closing");
  // The refusal comes from WriteUnder, before the first untitled name is tried.
  made = MakeCreate(closing)->ExecuteUntitled(ctx, vault.vault(), NewNote{});
  EXPECT_EQ(made.Err.Message(), "this window is closing");
  EXPECT_FALSE(vault.Exists("Late.md"));
  EXPECT_FALSE(vault.Exists("Untitled note.md"));
}

// Each folder is joined with the title "escape". Some climb above the vault, one is absolute, one
// holds a colon and one is the application's own.
TEST_F(CreateTest, HostileFoldersStayOutside) {
  vault.Put(".quorl/config.json", R"({"v":1,"id":"01HV0000000000000000000001"})");
  for (const std::string folder : {"..", "../x", "/etc", "a/../../b", "a:b", "sub/../..", ".quorl"}) {
    SCOPED_TRACE(folder);
    Created made = MakeCreate()->Execute(ctx, vault.vault(), NewNote{.Title = "escape", .Path = folder});
    EXPECT_TRUE(made.Err) << made.Value.Path;
    // Which check refuses depends on the folder, so any of these three errors will do; the test
    // insists on a refusal, not on one particular stage.
    EXPECT_TRUE(base::Is(made.Err, kernel::domain::vault::ErrOutside()) ||
                base::Is(made.Err, domain::ErrInvalidTitle()) ||
                made.Err.Message() == ".quorl/escape.md belongs to the application, not to the vault")
        << made.Err.Message();
  }
  EXPECT_FALSE(vault.Exists(".quorl/escape.md"));
  // Looks beside the vault as well, since an error alone would not prove that nothing was written
  // there.
  EXPECT_FALSE(std::filesystem::exists(vault.Outside("escape.md")));
  EXPECT_FALSE(std::filesystem::exists(vault.Outside("x/escape.md")));
  EXPECT_FALSE(std::filesystem::exists("/etc/escape.md"));
}

}  // namespace
}  // namespace quorl::core::kernel::usecase::note
