/*
 * Drives the note repository against a temporary index and reads the tables back as text, so that
 * a test spells out the very rows it expects. The database, the frontmatter watchers and the feed
 * outlive each call, while the repository itself is made anew for it. Tests compare three traces
 * of a write: the stored rows, the entries in file_changes, and the calls that reached watchers
 * after the commit. The recording wrapper is tested apart from these, over a fake repository that
 * needs no database.
 */
#include "core/kernel/adapter/index/note/repository.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>

#include "core/kernel/adapter/index/chunk/chunk.h"
#include "core/kernel/adapter/index/note/note.h"
#include "core/kernel/adapter/index/note/testing/notes.h"
#include "core/kernel/adapter/index/testing/temp_index.h"

namespace quorl::core::kernel::adapter::index::note {
namespace {

using shared::note::domain::Chunk;
using shared::note::domain::Frontmatter;
using shared::note::domain::Heading;
using shared::note::yaml::Value;
using testing::MakeNote;
using testing::NoteSpec;
using testing::To;

using index::testing::kV1;
using index::testing::kV2;

// Watches the first vault for the whole test. Each report is kept as a list of its own, so the
// size of reported_ counts the calls made to the watcher and not the paths in them.
class RepositoryTest : public index::testing::IndexTest {
 protected:
  void SetUp() override {
    // The base set-up comes first: the repository built later takes its write pool and its feed
    // from db_.
    IndexTest::SetUp();
    changes_ = std::make_shared<FrontmatterChanges>();
    stop_ = changes_->Watch(kV1, [this](std::vector<std::string> paths) { reported_.push_back(paths); });
  }

  // A new repository for each call holds nothing from the save before it. Whatever a second save
  // knows of the first it must have read from the database.
  Repository repo() { return Repository(db_->write(), changes_, db_->feed()); }

  // A failed assertion leaves only this helper. The calling test runs on, so its later
  // expectations may fail as well; the first message is the one to read.
  void Save(const std::vector<NoteChunks>& notes, const VaultID& vault = kV1) {
    auto done = repo().Save(ctx_, vault, notes);
    ASSERT_TRUE(done) << done.error().Message();
  }

  void Remove(const std::vector<std::string>& paths) {
    auto done = repo().Remove(ctx_, kV1, paths);
    ASSERT_TRUE(done) << done.error().Message();
  }

  // Lists the feed of the first vault, whose row id is 1, in the order of seq.
  std::vector<std::string> Events() {
    return Column("SELECT event || ' ' || path FROM file_changes WHERE vault_id = 1 ORDER BY seq");
  }

  std::shared_ptr<FrontmatterChanges> changes_;
  std::vector<std::vector<std::string>> reported_;
  base::Listening stop_;  // last, so that it goes before what its callback fills
};

// A note that puts at least one row into every table the repository writes for a note's content.
// Tests that count rows rely on its exact make-up: two headings, two links, one problem, and one
// large chunk holding one small one.
NoteChunks Full() {
  NoteChunks nc = MakeNote({.path = "dir/Full.md",
                            .links = {To("Other", "parent"), To("https://example.com/x")},
                            .id = "01ARZ3NDEKTSV4RRFFQ69G5FAV",
                            .frontmatter = {{"title", Value::String("Full")}, {"tags", Value::List({Value::Int(1)})}},
                            .type = "paper"});
  // The link is copied out, changed and put back with Set, as changing the copy alone would leave
  // the note as it was.
  auto first = nc.Note.Links[0];
  first.Type = "cites";
  first.Label = "see";
  nc.Note.Links.Set(0, first);
  nc.Note.Problems = {"a problem"};
  nc.Note.FrontmatterErr = "";
  nc.Headings = {Heading{1, "Intro", 0, 0}, Heading{2, "Method", 4, 30}};
  Chunk large{0, 40, "", "Full intro method", {}, {Chunk{0, 10, "Intro", "intro words", {"Intro"}, {}}}};
  nc.Chunks = {large};
  return nc;
}

TEST_F(RepositoryTest, SavesEveryPartOfANote) {
  Save({Full()});
  // Joining NULL with || makes the whole text NULL in SQL, so a column that may be empty goes
  // through coalesce. The size 10 and the time 1000 are what MakeNote gives a note when the test
  // sets neither.
  EXPECT_EQ(Column("SELECT kind || ' ' || size || ' ' || modified_at || ' ' || recipe || ' ' || "
                   "coalesce(content_hash, 'NULL') FROM sources"),
            (std::vector<std::string>{"note 10 1000 note-cut-1 NULL"}));
  // The frontmatter was given with title before tags and is stored with tags first: keys are
  // written sorted, which lets two texts be compared. An empty FrontmatterErr is stored as NULL,
  // not as an empty text.
  EXPECT_EQ(Column("SELECT folded_name || '|' || title || '|' || type || '|' || identifier || '|' || frontmatter || "
                   "'|' || coalesce(frontmatter_error, 'NULL') FROM notes"),
            (std::vector<std::string>{
                "full|Full|paper|01ARZ3NDEKTSV4RRFFQ69G5FAV|{\"tags\":[1],\"title\":\"Full\"}|NULL"}));
  // The row begins with the line and then the level, the reverse of the order in Heading:
  // Heading{2, "Method", 4, 30} reads "4 2 Method".
  EXPECT_EQ(Column("SELECT line || ' ' || level || ' ' || text FROM headings ORDER BY line"),
            (std::vector<std::string>{"0 1 Intro", "4 2 Method"}));
  // The join holds only if a full-text row has the id of its heading as rowid.
  EXPECT_EQ(Column("SELECT h.text FROM headings_fts f JOIN headings h ON h.id = f.rowid WHERE headings_fts MATCH "
                   "'meth*'"),
            (std::vector<std::string>{"Method"}));
  EXPECT_EQ(Column("SELECT text FROM titles_fts"), (std::vector<std::string>{"Full"}));
  EXPECT_EQ(Column("SELECT position || '|' || scheme || '|' || target || '|' || folded_name || '|' || role || '|' || "
                   "coalesce(type, 'NULL') || '|' || coalesce(why, 'NULL') || '|' || coalesce(label, 'NULL') || '|' || "
                   "coalesce(marker, 'NULL') FROM links ORDER BY position"),
            (std::vector<std::string>{"0|name|Other|other|parent|cites|NULL|see|NULL",
                                      "1|https|example.com/x|x|ref|NULL|NULL|NULL|NULL"}));
  EXPECT_EQ(Column("SELECT detail FROM problems"), (std::vector<std::string>{"a problem"}));
  // The large chunk and the small one inside it are a row each. Only the small one contains
  // "words", and only it names a section, hence the single matches below.
  EXPECT_EQ(Count("SELECT count(*) FROM chunks"), 2);
  EXPECT_EQ(Count("SELECT count(*) FROM chunks_fts WHERE chunks_fts MATCH 'words'"), 1);
  EXPECT_EQ(Count("SELECT count(*) FROM sections_fts WHERE sections_fts MATCH 'intro'"), 1);
}

TEST_F(RepositoryTest, SavingAgainReplacesTheDerivedRows) {
  Save({Full()});
  NoteChunks next = Full();
  next.Headings = {Heading{1, "Only", 2, 0}};
  next.Note.Links = {To("Third")};
  next.Note.Problems = {};
  next.Note.Title = "Renamed";
  Save({next});
  EXPECT_EQ(Column("SELECT text FROM headings"), (std::vector<std::string>{"Only"}));
  // The count shows that no row of the first version is left over, and the search below that its
  // words can no longer be found either.
  EXPECT_EQ(Count("SELECT count(*) FROM headings_fts"), 1);
  EXPECT_EQ(Count("SELECT count(*) FROM headings_fts WHERE headings_fts MATCH 'method'"), 0);
  EXPECT_EQ(Column("SELECT text FROM titles_fts"), (std::vector<std::string>{"Renamed"}));
  EXPECT_EQ(Column("SELECT target FROM links"), (std::vector<std::string>{"Third"}));
  EXPECT_EQ(Count("SELECT count(*) FROM problems"), 0);
}

TEST_F(RepositoryTest, FeedEntriesAndFrontmatterChanges) {
  int woken = 0;
  auto unwatch = db_->feed()->Watch(kV1, [&] { ++woken; });

  Save({MakeNote({.path = "plain.md"})});
  EXPECT_EQ(Events(), (std::vector<std::string>{"file.added plain.md"}));
  EXPECT_TRUE(reported_.empty());

  // Two new keys in one note still make one entry and one reported path.
  Save({MakeNote({.path = "fm.md", .frontmatter = {{"a", Value::Int(1)}, {"b", Value::Int(2)}}})});
  EXPECT_EQ(Events(), (std::vector<std::string>{"file.added plain.md", "file.added fm.md",
                                                "note.frontmatterChanged fm.md"}));
  EXPECT_EQ(reported_, (std::vector<std::vector<std::string>>{{"fm.md"}}));

  // Unchanged size and time: no "file.changed", the rows are written again
  // all the same, and the feed's watchers still wake.
  const int before = woken;
  // With the table emptied by hand, only a real rewrite can bring a title back. Two notes are
  // stored but just plain.md is saved again, so the count is 1 and not 2.
  Exec("DELETE FROM titles_fts");
  Save({MakeNote({.path = "plain.md"})});
  EXPECT_EQ(Events().size(), 3u);
  EXPECT_EQ(Count("SELECT count(*) FROM titles_fts"), 1);
  EXPECT_EQ(woken, before + 1);

  // The keys in another order store the same text: changed, but not its
  // frontmatter.
  Save({MakeNote({.path = "fm.md", .frontmatter = {{"a", Value::Map({{"y", Value::Int(1)}, {"x", Value::Int(2)}})}},
                  .size = 11})});
  Save({MakeNote({.path = "fm.md", .frontmatter = {{"a", Value::Map({{"x", Value::Int(2)}, {"y", Value::Int(1)}})}},
                  .size = 12})});
  EXPECT_EQ(Column("SELECT frontmatter FROM notes JOIN sources ON sources.id = notes.source_id WHERE path = 'fm.md'"),
            (std::vector<std::string>{R"({"a":{"x":2,"y":1}})"}));
  // The three saves of fm.md raise five events: added and frontmatter, then changed and
  // frontmatter, then changed. Three rows remain, because a path keeps one entry for each kind of
  // event.
  EXPECT_EQ(Column("SELECT event FROM file_changes WHERE path = 'fm.md' ORDER BY seq"),
            (std::vector<std::string>{"file.added", "note.frontmatterChanged", "file.changed"}));
  // The first save and the one with size 11 changed the stored text; the one with size 12 did not
  // and is not reported.
  EXPECT_EQ(reported_.size(), 2u);
  unwatch.Stop();
}

TEST_F(RepositoryTest, ATypeChangeIsRecordedForBothTypes) {
  Save({MakeNote({.path = "t.md", .type = "paper"})});
  // The size moves from the default 10 to 20, so that the save counts as a change of the file and
  // writes the entry read below.
  Save({MakeNote({.path = "t.md", .type = "book", .size = 20})});
  EXPECT_EQ(Column("SELECT note_types FROM file_changes WHERE event = 'file.changed'"),
            (std::vector<std::string>{R"({"book":2,"paper":2})"}));
}

// JSON has no infinity, so the frontmatter column stays NULL as a whole. The reason is added on a
// new line after the error the note already carried, and the save itself succeeds.
TEST_F(RepositoryTest, AFrontmatterJSONCannotHoldIsStoredAsItsReason) {
  NoteChunks nc = MakeNote({.path = "inf.md",
                            .frontmatter = {{"x", Value::Float(std::numeric_limits<double>::infinity())}}});
  nc.Note.FrontmatterErr = "yaml: something else";
  Save({nc});
  EXPECT_EQ(Column("SELECT coalesce(frontmatter, 'NULL') || '|' || frontmatter_error FROM notes"),
            (std::vector<std::string>{"NULL|yaml: something else\nfrontmatter could not be stored: "
                                      "unsupported value: +Inf"}));
}

TEST_F(RepositoryTest, RemovalTakesTheNoteAndReportsItsFrontmatter) {
  Save({Full(), MakeNote({.path = "plain.md"})});
  // An image at one of the paths handed to Remove. It must survive, since only sources that are
  // notes are removed.
  Exec("INSERT INTO sources (vault_id, path, kind, size, modified_at) VALUES (1, 'pic.png', 'image', 1, 1)");
  // Saving Full has already reported its path; clearing leaves only what the removal reports.
  reported_.clear();
  const int before = published_;

  Remove({"dir/Full.md", "plain.md", "missing.md", "pic.png"});

  EXPECT_EQ(Column("SELECT path FROM sources"), (std::vector<std::string>{"pic.png"}));
  for (const char* table : {"notes", "headings", "headings_fts", "titles_fts", "links", "problems", "chunks",
                            "chunks_fts", "sections_fts"}) {
    EXPECT_EQ(Count(std::string("SELECT count(*) FROM ") + table), 0) << table;
  }
  // plain.md had no frontmatter to lose, so its removal is not reported to these watchers.
  EXPECT_EQ(reported_, (std::vector<std::vector<std::string>>{{"dir/Full.md"}}));
  // The entries from the two saves are gone: a removal takes the place of what the feed held for
  // that path.
  EXPECT_EQ(Column("SELECT event || ' ' || path FROM file_changes ORDER BY seq"),
            (std::vector<std::string>{"file.removed dir/Full.md", "file.removed plain.md"}));
  // Four paths in one call wake the feed once.
  EXPECT_EQ(published_, before + 1);
}

// An empty batch succeeds even for a vault the index does not hold, which shows that it returns
// before the vault is looked up.
TEST_F(RepositoryTest, EmptyBatchesDoNothing) {
  ASSERT_TRUE(repo().Save(ctx_, VaultID("unknown"), {}));
  ASSERT_TRUE(repo().Remove(ctx_, VaultID("unknown"), {}));
  EXPECT_EQ(published_, 0);
}

TEST_F(RepositoryTest, AFailedNoteRollsTheWholeBatchBack) {
  NoteChunks bad = MakeNote({.path = "bad.md", .frontmatter = {{"k", Value::Int(1)}}});
  bad.Headings = {Heading{1, "Same line", 3, 0}, Heading{2, "Same line again", 3, 10}};
  auto done = repo().Save(ctx_, kV1, {MakeNote({.path = "good.md", .frontmatter = {{"k", Value::Int(1)}}}), bad});
  ASSERT_FALSE(done);
  // The message names the note and then the statement that failed, so that one bad note can be
  // found in a large batch.
  EXPECT_TRUE(done.error().Message().starts_with("bad.md: insert_heading: ")) << done.error().Message();
  EXPECT_EQ(Count("SELECT count(*) FROM sources"), 0);
  EXPECT_EQ(Count("SELECT count(*) FROM file_changes"), 0);
  EXPECT_EQ(published_, 0);
  EXPECT_TRUE(reported_.empty());

  auto unknown = repo().Save(ctx_, VaultID("unknown"), {MakeNote({.path = "x.md"})});
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(base::Is(unknown.error(), ErrVaultNotInIndex()));
  // The chunk code has an error of the same name. The two must stay distinct, as callers tell them
  // apart with base::Is.
  EXPECT_FALSE(base::Is(unknown.error(), chunk::ErrVaultNotInIndex()));
}

// A save reaches every watcher of the feed once, whatever it watches, and
// the frontmatter watchers once when it changed frontmatter; a second save
// adds one more each, so no watcher is held twice.
TEST_F(RepositoryTest, OneSaveReachesEachWatcherOnce) {
  std::atomic<int> all{0};
  std::atomic<int> own{0};
  std::atomic<int> other{0};
  auto watch_all = db_->feed()->WatchAll([&] { ++all; });
  auto watch_own = db_->feed()->Watch(kV1, [&] { ++own; });
  auto watch_other = db_->feed()->Watch(kV2, [&] { ++other; });
  const int published = published_;

  Save({MakeNote({.path = "fm.md", .frontmatter = {{"a", Value::Int(1)}}})});
  EXPECT_EQ(published_, published + 1);
  EXPECT_EQ(all, 1);
  EXPECT_EQ(own, 1);
  EXPECT_EQ(other, 0);
  EXPECT_EQ(reported_, (std::vector<std::vector<std::string>>{{"fm.md"}}));

  Save({MakeNote({.path = "fm.md", .frontmatter = {{"a", Value::Int(2)}}, .size = 11})});
  EXPECT_EQ(published_, published + 2);
  EXPECT_EQ(all, 2);
  EXPECT_EQ(own, 2);
  EXPECT_EQ(other, 0);
  EXPECT_EQ(reported_.size(), 2u);
}

TEST_F(RepositoryTest, ReportingToAnotherPublisher) {
  auto other = std::make_shared<FrontmatterChanges>();
  std::vector<std::string> heard;
  auto stop = other->Watch(kV1, [&](std::vector<std::string> paths) { heard = paths; });
  // ReportingTo hands back another repository and leaves the first as it was, so only the new
  // publisher hears of this save. A key with a default Value counts as frontmatter too, or a.md
  // would not be reported.
  auto done = repo().ReportingTo(other).Save(ctx_, kV1, {MakeNote({.path = "a.md", .frontmatter = {{"k", Value()}}})});
  ASSERT_TRUE(done);
  EXPECT_EQ(heard, (std::vector<std::string>{"a.md"}));
  EXPECT_TRUE(reported_.empty());
  stop.Stop();
}

TEST(FrontmatterChangesTest, EachWatcherOfTheVaultGetsItsOwnCopy) {
  auto changes = std::make_shared<FrontmatterChanges>();
  std::vector<std::string> first;
  std::vector<std::string> second;
  int other = 0;
  // This watcher changes the list it is given. If the two watchers shared one list, the added text
  // could show up in the second.
  auto stop1 = changes->Watch(kV1, [&](std::vector<std::string> paths) {
    paths.push_back("changed by the first");
    first = paths;
  });
  auto stop2 = changes->Watch(kV1, [&](std::vector<std::string> paths) { second = paths; });
  auto stop3 = changes->Watch(kV2, [&](std::vector<std::string>) { ++other; });

  // Had the callback run, first would hold the text it adds. Its being empty shows that an empty
  // publication calls nobody.
  changes->Publish(kV1, {});
  EXPECT_TRUE(first.empty());
  changes->Publish(kV1, {"a.md"});
  EXPECT_EQ(first, (std::vector<std::string>{"a.md", "changed by the first"}));
  EXPECT_EQ(second, (std::vector<std::string>{"a.md"}));
  EXPECT_EQ(other, 0);

  stop2.Stop();
  // Stopping a listening twice must do no harm.
  stop2.Stop();
  second.clear();
  changes->Publish(kV1, {"b.md"});
  EXPECT_TRUE(second.empty());
  stop1.Stop();
  stop3.Stop();
}

// Counts the calls it is given and fails when told to.
class FakeNotes final : public port::vault::NoteRepository {
 public:
  base::Result<void> Save(const base::Context&, const VaultID&, const std::vector<NoteChunks>& notes) override {
    // Counted before the failure, so a failed save shows up in the total as well.
    saved += static_cast<int>(notes.size());
    if (fail) return base::Fail(base::NewError("saving failed"));
    return base::Ok();
  }
  base::Result<void> Remove(const base::Context&, const VaultID&, const std::vector<std::string>& paths) override {
    removed += static_cast<int>(paths.size());
    return base::Ok();
  }
  int saved = 0;
  int removed = 0;
  bool fail = false;
};

// The words of a note go into the full-text tables at the end of the batch;
// a note saved twice in one batch must still lose the words of its first
// version, as when the versions are saved one after the other.
TEST_F(RepositoryTest, ANoteSavedTwiceInOneBatchKeepsOnlyItsLastWords) {
  // Puts the given word into the title, the heading, both chunks and the section, so that each of
  // the four full-text tables would show a leftover.
  auto version = [](const std::string& word) {
    NoteChunks nc = MakeNote({.path = "a.md"});
    nc.Note.Title = word + " title";
    nc.Headings = {Heading{1, word + " heading", 0, 0}};
    nc.Chunks = {Chunk{0, 20, "", word + " words", {}, {Chunk{0, 10, "S", word + " small", {word + " section"}, {}}}}};
    return nc;
  };
  // b.md stands between the two versions, so the test does not rest on their being neighbours in
  // the batch.
  Save({version("first"), MakeNote({.path = "b.md"}), version("second")});
  for (const char* table : {"chunks_fts", "sections_fts", "titles_fts", "headings_fts"}) {
    const std::string t(table);
    EXPECT_EQ(Count("SELECT count(*) FROM " + t + " WHERE " + t + " MATCH 'first'"), 0) << t;
    EXPECT_GT(Count("SELECT count(*) FROM " + t + " WHERE " + t + " MATCH 'second'"), 0) << t;
  }
  EXPECT_EQ(Column("SELECT text FROM headings_fts"), (std::vector<std::string>{"second heading"}));
}

TEST(BufferedTest, RecordsThePathsWrittenWhileRecording) {
  const base::Context ctx = base::Context::Background();
  auto inner = std::make_shared<FakeNotes>();
  Buffered buffered(inner);

  // Nothing has called StartRecording yet: a new wrapper records from its making.
  ASSERT_TRUE(buffered.Save(ctx, kV1, {MakeNote({.path = "a.md"}), MakeNote({.path = "b.md"})}));
  ASSERT_TRUE(buffered.Remove(ctx, kV1, {"c.md", "a.md"}));
  inner->fail = true;
  EXPECT_FALSE(buffered.Save(ctx, kV1, {MakeNote({.path = "d.md"})}));
  // a.md was saved and then removed but is listed once, at its first place. d.md is listed
  // although its save failed.
  EXPECT_EQ(buffered.StopRecording(), (std::vector<std::string>{"a.md", "b.md", "c.md", "d.md"}));

  inner->fail = false;
  ASSERT_TRUE(buffered.Save(ctx, kV1, {MakeNote({.path = "e.md"})}));
  // The saves passed on are a, b, d and e, the removals c and a. Passing on does not stop when
  // recording does, so e.md reaches the inner repository and is missing from the record.
  EXPECT_EQ(inner->saved, 4);
  EXPECT_EQ(inner->removed, 2);
  EXPECT_TRUE(buffered.StopRecording().empty());

  buffered.StartRecording();
  ASSERT_TRUE(buffered.Save(ctx, kV1, {MakeNote({.path = "f.md"})}));
  EXPECT_EQ(buffered.StopRecording(), (std::vector<std::string>{"f.md"}));
}

}  // namespace
}  // namespace quorl::core::kernel::adapter::index::note
