/*
 * Checks what Repository::MoveSources does to the sources, chunks, notes and change entries of a
 * vault. Sources are saved through the repository, while note rows are written by plain SQL, and
 * the outcome is read straight from the tables. The tests cover which paths belong to a folder,
 * what happens to a source already at the target, paths cut by bytes, and when a moved note is
 * renamed.
 */
#include <gtest/gtest.h>

#include "core/kernel/adapter/index/chunk/chunk.h"
#include "core/kernel/adapter/index/testing/temp_index.h"

namespace quorl::core::kernel::adapter::index::chunk {
namespace {

using index::testing::kV1;

class MoveTest : public testing::IndexTest {
 protected:
  Repository repo() { return Repository(db_->write(), db_->feed()); }

  void Save(const std::string& path, const std::string& kind = "pdf") {
    // Each source gets one chunk with its own path as the text, so counting chunks tells how many
    // sources kept theirs.
    auto done = repo().SaveExtraction(ctx_, kV1, Source{path, kind, 1, 1, "", "", ""}, {Chunk{0, 1, "", path}});
    ASSERT_TRUE(done) << done.error().Message();
  }

  // A note row for the source at path, as the note repository would write it.
  void MakeNote(const std::string& path, const std::string& title, const std::string& frontmatter = "") {
    // Must come first: both inserts below select the source's row by path and would add nothing
    // without it.
    Save(path, "note");
    // The folded name 'x' is a marker that fits none of the titles; where it survives a move, the
    // note's naming was not rewritten. An empty frontmatter is stored as NULL.
    Exec("INSERT INTO notes (source_id, vault_id, folded_name, title, frontmatter) "
         "SELECT id, vault_id, 'x', ?, nullif(?, '') FROM sources WHERE path = ?",
         {title, frontmatter, path});
    Exec("INSERT INTO titles_fts (rowid, text) SELECT id, ? FROM sources WHERE path = ?", {title, path});
  }

  void Move(const std::string& from, const std::string& to) {
    auto done = repo().MoveSources(ctx_, kV1, from, to);
    ASSERT_TRUE(done) << done.error().Message();
  }

  std::vector<std::string> Paths() { return Column("SELECT path FROM sources ORDER BY path"); }

  std::vector<std::string> Events() {
    // The entries left by Save are filtered out, so only what a move wrote remains, in the order
    // it was written.
    return Column("SELECT event || ' ' || path FROM file_changes WHERE event <> 'file.added' ORDER BY seq");
  }

  // Joins the folded name, the title and the indexed title text, so a rename that misses one of
  // the three shows.
  std::string Naming(const std::string& path) {
    auto got = Column(
        "SELECT n.folded_name || '|' || n.title || '|' || t.text FROM notes n JOIN sources s ON s.id = n.source_id "
        "JOIN titles_fts t ON t.rowid = s.id WHERE s.path = ?",
        {path});
    return got.empty() ? "" : got[0];
  }
};

TEST_F(MoveTest, AFolderMovesWithEverythingUnderItAndDisplacesWhatWasThere) {
  // "a.md", "ab.md" and "a0" begin with "a" but do not lie under "a/", and must stay. "a0" tests
  // the upper bound, since '0' is the byte after '/'.
  for (const char* p : {"a/x.md", "a/sub/y.md", "a.md", "ab.md", "a0", "b/x.md"}) Save(p);
  const int64_t moved_id = Count("SELECT id FROM sources WHERE path = 'a/x.md'");

  Move("a", "b");

  EXPECT_EQ(Paths(), (std::vector<std::string>{"a.md", "a0", "ab.md", "b/sub/y.md", "b/x.md"}));
  // The id shows that the row now at b/x.md is the one that came from a/x.md, not the one that was
  // there before.
  EXPECT_EQ(Count("SELECT id FROM sources WHERE path = 'b/x.md'"), moved_id);
  EXPECT_EQ(Events(), (std::vector<std::string>{"file.removed b/x.md", "file.moved b/sub/y.md", "file.moved b/x.md"}));
  // The displaced source's chunk went with it; the moved ones stayed.
  EXPECT_EQ(Count("SELECT count(*) FROM chunks"), 5);
}

TEST_F(MoveTest, NothingAtTheOldPathMovesNothing) {
  Save("b/x.md");
  Move("a", "b");
  EXPECT_EQ(Paths(), (std::vector<std::string>{"b/x.md"}));
  EXPECT_TRUE(Events().empty());
  EXPECT_EQ(published_, 2);
}

TEST_F(MoveTest, IntoItsOwnSubfolderDisplacesNothingUnderIt) {
  Save("a/x.md");
  // This source sits at the target path but also under the folder being moved, so it moves along
  // to a/b/b and is not removed as displaced.
  Save("a/b");
  Move("a", "a/b");
  EXPECT_EQ(Paths(), (std::vector<std::string>{"a/b/b", "a/b/x.md"}));
  EXPECT_EQ(Column("SELECT event FROM file_changes WHERE event = 'file.removed'").size(), 0u);
}

TEST_F(MoveTest, NamesOfMoreThanOneByteAreCutRight) {
  // In UTF-8 "café" is 4 characters but 5 bytes. Dropping 5 characters instead of 5 bytes would
  // also take the slash and give "thénotes/é.md".
  Save("café/notes/é.md");
  Save("café.md");
  Move("café", "thé");
  EXPECT_EQ(Paths(), (std::vector<std::string>{"café.md", "thé/notes/é.md"}));
}

TEST_F(MoveTest, AFileNameOfInvalidBytesSurvivesTheMove) {
  // Neither byte is valid UTF-8 here: 0x80 has no lead byte before it and 0xff never occurs. The
  // rest of the path must pass through byte for byte.
  const std::string odd = std::string("d\x80") + "/x\xff.md";
  Save(odd);
  Move(std::string("d\x80"), "e");
  EXPECT_EQ(Paths(), (std::vector<std::string>{"e/x\xff.md"}));
}

TEST_F(MoveTest, AMovedNoteTakesTheNameItsNewFileCallsFor) {
  MakeNote("n/Old.md", "Old");
  MakeNote("n/Keep.md", "Keep");
  MakeNote("n/Titled.md", "My Title", R"({"title":"My Title"})");
  MakeNote("n/Blank.md", "Blank", R"({"title":"  "})");

  Move("n/Old.md", "n/New.md");         // no title key: named after the file
  Move("n/Keep.md", "m/Keep.md");       // same base name: nothing to rename
  Move("n/Titled.md", "n/Other.md");    // the key names it otherwise: unchanged
  Move("n/Blank.md", "n/Fresh.md");     // a blank key counts as none

  EXPECT_EQ(Naming("n/New.md"), "new|New|New");
  EXPECT_EQ(Naming("m/Keep.md"), "x|Keep|Keep");
  // The marker 'x' is still there, so a title key that differs from the new file name leaves the
  // folded name alone too.
  EXPECT_EQ(Naming("n/Other.md"), "x|My Title|My Title");
  EXPECT_EQ(Naming("n/Fresh.md"), "fresh|Fresh|Fresh");
  // The move's entry carries the note's type.
  EXPECT_EQ(Count("SELECT count(*) FROM file_changes WHERE path = 'n/New.md' AND event = 'file.moved' "
                  "AND json_type(note_types, '$.note') IS NOT NULL"),
            1);
}

TEST_F(MoveTest, ATitleKeyThatMatchesTheNewNameIsKept) {
  MakeNote("Draft.md", "Final Report", R"({"title":"Final Report"})");
  Move("Draft.md", "Final Report.md");
  // The title stays as it was, but the folded name changes from 'x' to "final report", unlike the
  // note whose key names it otherwise.
  EXPECT_EQ(Naming("Final Report.md"), "final report|Final Report|Final Report");
}

}  // namespace
}  // namespace quorl::core::kernel::adapter::index::chunk
