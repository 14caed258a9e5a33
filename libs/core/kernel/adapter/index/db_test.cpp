/*
 * Tests the opened index as a whole: that the repositories and readers it hands out share one
 * cache, one set of publishers and one minimum vector length, and that what they write can be read
 * elsewhere. The DBTest cases watch the statement trace or the publishers to see the effect of a
 * write made through one object on another. The end-to-end cases open their own files in a
 * temporary tree, save parsed notes, close the index and then read the file through a separate
 * client or connection.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "base/format.h"
#include "base/testing/temp_tree.h"
#include "core/kernel/adapter/index/open.h"
#include "core/kernel/adapter/index/testing/sqlite_probe.h"
#include "core/kernel/adapter/index/testing/temp_index.h"
#include "platform/sqlite/sqlite_driver.h"
#include "core/kernel/domain/chunking/notes.h"
#include "shared/note/markdown/parse.h"

namespace quorl::core::kernel::adapter::index {
namespace {

using shared::note::domain::NoteChunks;
using shared::note::domain::Source;
using shared::note::yaml::Value;

using index::testing::kV1;
using index::testing::kV2;
const VaultID kV3("V3");
// The start of the statement that reads note heads. HeadReadsTheDatabase looks for it in the
// trace, so it must match that statement's text.
constexpr char kHeadsRead[] = "SELECT s.path, n.type, n.frontmatter";

// Size, time and recipe are fixed, so two notes made for one path differ in frontmatter alone.
NoteChunks MakeNote(const std::string& path, shared::note::domain::Frontmatter frontmatter = {}) {
  NoteChunks nc;
  nc.Note.FileStat.Path = path;
  nc.Note.FileStat.Size = 10;
  nc.Note.FileStat.ModTime = base::Time::FromUnixNanos(1000);
  nc.Note.Title = path;
  nc.Note.Frontmatter = std::move(frontmatter);
  nc.Recipe = "note-cut-1";
  return nc;
}

class DBTest : public testing::IndexTest {
 protected:
  void SaveNote(const NoteChunks& nc, const VaultID& vault = kV1) {
    auto done = db_->Notes().Save(ctx_, vault, {nc});
    ASSERT_TRUE(done) << done.error().Message();
  }
  // Asks for the head of a.md and answers whether the database was read.
  bool HeadReadsTheDatabase() {
    // Cleared first, so that a hit in the trace can only come from the call below. No hit means
    // the answer came from the cache.
    ClearTrace();
    auto got = db_->NoteQueries().GetHeads(ctx_, kV1, {"a.md"});
    EXPECT_TRUE(got) << got.error().Message();
    return Traced(kHeadsRead) > 0;
  }
};

// Each change is followed by a read that must reach the database, and a repeated read that does
// not shows that the cache was filled again. Saving b.md also drops the answer for a.md, which
// that save never touched.
TEST_F(DBTest, AWriteThroughOneRepositoryEmptiesTheCacheOfEveryReader) {
  SaveNote(MakeNote("a.md", {{"n", *Value::Number("1")}}));
  EXPECT_TRUE(HeadReadsTheDatabase());
  EXPECT_FALSE(HeadReadsTheDatabase());  // a fresh Queries value, the same cache

  SaveNote(MakeNote("b.md"));
  EXPECT_TRUE(HeadReadsTheDatabase());
  EXPECT_FALSE(HeadReadsTheDatabase());

  // A source saved through the facade publishes on the same feed.
  Source pdf;
  pdf.FileStat.Path = "x.pdf";
  pdf.FileStat.Kind = shared::note::domain::SourceKind("pdf");
  ASSERT_TRUE(db_->Sources().SaveSource(ctx_, kV1, pdf));
  EXPECT_TRUE(HeadReadsTheDatabase());

  // Filing a vault in or out empties it too, though nothing is published.
  EXPECT_FALSE(HeadReadsTheDatabase());
  // The cache was full just before, so the read after Register is caused by Register. The count of
  // published changes stays the same, which shows that the cache is emptied by another way than
  // the feed.
  const int published = published_;
  ASSERT_TRUE(db_->Vaults().Register(ctx_, kV3));
  EXPECT_EQ(published_, published);
  EXPECT_TRUE(HeadReadsTheDatabase());
  ASSERT_TRUE(db_->Vaults().Unregister(ctx_, kV3));
  EXPECT_TRUE(HeadReadsTheDatabase());
}

// The flashcards edition writes the same file through a handle without a
// cache; its commits publish nothing to this handle, whose cache must still
// never answer what the file no longer holds.
TEST_F(DBTest, TheCacheFollowsCommitsOfAnotherHandleOnTheFile) {
  auto other = Open(ctx_, IndexPath(), {.cache_notes = false});
  ASSERT_TRUE(other) << other.error().Message();
  // Missing note, missing frontmatter and missing n all answer nullopt, so a stale or lost head
  // fails the comparisons below.
  auto head_of_a = [&]() -> std::optional<Value> {
    auto got = db_->NoteQueries().GetHeads(ctx_, kV1, {"a.md"});
    EXPECT_TRUE(got) << got.error().Message();
    if (!got || !got->contains("a.md") || !got->at("a.md").Values) return std::nullopt;
    auto n = got->at("a.md").Values->find("n");
    if (n == got->at("a.md").Values->end()) return std::nullopt;
    return n->second;
  };

  SaveNote(MakeNote("a.md", {{"n", *Value::Number("1")}}));
  EXPECT_EQ(head_of_a(), Value::Number("1"));
  EXPECT_FALSE(HeadReadsTheDatabase());  // cached while nobody else writes

  ASSERT_TRUE((*other)->Notes().Save(ctx_, kV1, {MakeNote("a.md", {{"n", *Value::Number("2")}})}));
  // The other handle's commit has to be noticed on the next read; the cache then fills with 2 and
  // serves again.
  EXPECT_EQ(head_of_a(), Value::Number("2"));
  EXPECT_FALSE(HeadReadsTheDatabase());

  // A vault only the other program indexes: a note it adds shows, and one
  // it removes goes.
  auto notes_of_v2 = [&] {
    auto got = db_->NoteQueries().GetNotes(ctx_, kV2, {"c.md"});
    EXPECT_TRUE(got) << got.error().Message();
    // On an error 99 is answered, which matches neither 0 nor 1, so a failed read cannot pass.
    return got ? got->size() : size_t{99};
  };
  // Asks while the vault is empty, so that a remembered lack of c.md would show up after the other
  // handle adds it.
  EXPECT_EQ(notes_of_v2(), 0u);
  ASSERT_TRUE((*other)->Notes().Save(ctx_, kV2, {MakeNote("c.md")}));
  EXPECT_EQ(notes_of_v2(), 1u);
  ASSERT_TRUE((*other)->Notes().Remove(ctx_, kV2, {"c.md"}));
  EXPECT_EQ(notes_of_v2(), 0u);
  ASSERT_TRUE((*other)->Close());
}

TEST_F(DBTest, PublishersAreSharedByEveryRepository) {
  // Compares pointers: a watcher put on one call's publisher must hear of saves made through
  // another repository.
  EXPECT_EQ(db_->FeedChanges(), db_->feed());
  EXPECT_EQ(db_->FrontmatterChanges(), db_->FrontmatterChanges());
  std::vector<std::vector<std::string>> changed;
  auto stop = db_->FrontmatterChanges()->Watch(kV1, [&](std::vector<std::string> paths) { changed.push_back(paths); });
  int woken = 0;
  auto unwatch = db_->FeedChanges()->Watch(kV1, [&] { ++woken; });
  SaveNote(MakeNote("a.md", {{"k", Value::String("v")}}));
  EXPECT_EQ(changed, (std::vector<std::vector<std::string>>{{"a.md"}}));
  EXPECT_EQ(woken, 1);
  auto head = db_->FileChanges().GetHead(ctx_, kV1);
  ASSERT_TRUE(head);
  EXPECT_GT(head->Cursor.Seq, 0);
  // The callbacks refer to local variables, so they are stopped while those still exist.
  stop.Stop();
  unwatch.Stop();
}

TEST_F(DBTest, EveryVectorReaderSeesTheMinimumTheUpkeepSets) {
  shared::note::domain::SourceChunks doc;
  doc.Source.FileStat.Path = "a.pdf";
  doc.Source.FileStat.Kind = shared::note::domain::SourceKind("pdf");
  doc.Source.ContentHash = "h";
  doc.Chunks = {{0, 20, "", "short and a longer one", {}, {{0, 5, "", "short", {}, {}}, {6, 16, "", "and a longer one", {}, {}}}}};
  ASSERT_TRUE(db_->Sources().SaveExtraction(ctx_, kV1, doc));

  // Made before the minimum changes, to show that a reader holds the shared value and not a copy:
  // at 10 the 5-byte chunk drops out and Held goes from 2 to 1.
  chunk::Vectors before = db_->ChunkVectors();
  EXPECT_EQ(before.GetProgress(ctx_, kV1, "r")->Held, 2);
  ASSERT_TRUE(db_->VectorIndex().ApplyMinChunkLength(ctx_, 10));
  EXPECT_EQ(before.GetProgress(ctx_, kV1, "r")->Held, 1);
  EXPECT_EQ(db_->ChunkVectors().GetProgress(ctx_, kV1, "r")->Held, 1);
  EXPECT_EQ(db_->Sources().GetUnembeddedChunks(ctx_, kV1, "r", 10, {})->Chunks.size(), 1u);
}

TEST_F(DBTest, ReleasingMemoryKeepsOneIdleReaderAndTheIndexReadable) {
  SaveNote(MakeNote("a.md"));
  // Room for four idle connections, so that the three opened below are kept and not closed when
  // they come back.
  db_->read().SetMaxIdleConns(4);
  {
    // Three results open at once need three connections; leaving the block closes the results and
    // returns them to the pool.
    std::vector<platform::sqlite::Rows> open;
    for (int i = 0; i < 3; ++i) open.push_back(*db_->read().QueryContext(ctx_, "SELECT path FROM sources"));
  }
  ASSERT_GE(db_->read().stats().idle, 3);
  auto maintenance = db_->Maintenance();
  maintenance.ReleaseMemory(ctx_);
  // One idle reader is kept, while the limit still reads 4 afterwards, so the pool can grow again.
  EXPECT_EQ(db_->read().stats().idle, 1);
  EXPECT_EQ(db_->read().stats().max_idle, 4);
  EXPECT_EQ(Count("SELECT count(*) FROM sources"), 1);
  SaveNote(MakeNote("b.md"));
  EXPECT_EQ(Count("SELECT count(*) FROM sources"), 2);
}

// A short round through the accessors. The reads of a.md come first, because RemoveSources then
// deletes it and the source count falls to 0.
TEST_F(DBTest, EachAccessorReachesItsTables) {
  SaveNote(MakeNote("a.md"));
  auto typed = db_->NoteQueries().GetPathsOfType(ctx_, kV1, shared::note::domain::NoteType("note"));
  ASSERT_TRUE(typed);
  EXPECT_EQ(*typed, (std::vector<std::string>{"a.md"}));
  auto unreadable = db_->NoteQueryReads().CountUnreadableFrontmatter(ctx_, kV1);
  ASSERT_TRUE(unreadable);
  EXPECT_EQ(*unreadable, 0);
  auto problems = db_->NoteProblems().GetParseProblems(ctx_, kV1);
  ASSERT_TRUE(problems);
  EXPECT_TRUE(problems->empty());
  auto stats = db_->ChunkFiles().GetFileStats(ctx_, kV1, "note");
  ASSERT_TRUE(stats);
  EXPECT_EQ(stats->size(), 1u);
  EXPECT_TRUE(db_->ChunkSearch().GetWordScores(ctx_, kV1, "a", {}));
  ASSERT_TRUE(db_->Chunks().RemoveSources(ctx_, kV1, "note", {"a.md"}));
  EXPECT_EQ(Count("SELECT count(*) FROM sources"), 0);
  auto versions = db_->TextVersions().ListVersions(ctx_, kV1);
  ASSERT_TRUE(versions);
  EXPECT_TRUE(versions->empty());

  const shared::note::domain::Vault vault{kV1, "one", "/v"};
  ASSERT_TRUE(db_->SearchFloors().WriteFloor(ctx_, vault, "r", 0.5));
  auto floor = db_->SearchFloors().ReadFloor(ctx_, vault, "r");
  ASSERT_TRUE(floor);
  EXPECT_EQ(*floor, std::optional<double>(0.5));
  ASSERT_TRUE(db_->OperationResults(10).SaveResults(ctx_, "op", "rh", {{"in", "out"}}, base::Time::FromUnixNanos(1)));
  auto results = db_->OperationResults(10).FindResults(ctx_, "op", "rh", {"in"}, base::Time::FromUnixNanos(2));
  ASSERT_TRUE(results);
  EXPECT_EQ(*results, (port::search::OperationOutputs{{"in", "out"}}));
  EXPECT_TRUE(db_->Maintenance().ReportChanges(ctx_));
  EXPECT_TRUE(db_->VectorIndex().FitVectors(ctx_, 1024, "r"));
}

// The probe's rows under each of its titles and queries.
std::map<std::string, std::string> Probe(const std::string& path, const std::vector<std::string>& queries) {
  // The output is read as a title line followed by its rows. Titles start with [ or SELECT; other
  // lines are joined to the current title without a separator, so an answer of several rows
  // becomes one string.
  const testing::ProbeRun probe = testing::RunSqliteProbe(path, queries);
  EXPECT_EQ(probe.status, 0) << probe.out;
  std::map<std::string, std::string> rows;
  std::istringstream lines(probe.out);
  std::string title;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("[") || line.starts_with("SELECT")) {
      title = line;
      rows[title];
    } else {
      rows[title] += line;
    }
  }
  return rows;
}

TEST(DBEndToEndTest, AParsedVaultSavedThroughTheRecordReadsBackInAnotherClient) {
  const base::Context ctx = base::Context::Background();
  base::testing::TempTree tree;
  const std::string path = tree.Path("index.db").string();
  auto db = Open(ctx, path);
  ASSERT_TRUE(db) << db.error().Message();
  ASSERT_TRUE((*db)->Vaults().Register(ctx, kV1));

  const std::filesystem::path root =
      std::filesystem::path(QUORL_SOURCE_DIR) / "libs/core/kernel/adapter/index/testdata/vault";
  std::vector<shared::note::domain::Note> notes;
  size_t links = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    shared::note::domain::FileStat stat;
    stat.Path = entry.path().lexically_relative(root).generic_string();
    stat.Kind = shared::note::domain::SourceKind("note");
    stat.Size = static_cast<int64_t>(content.str().size());
    // A fixed time instead of the file's own, so the outcome does not depend on when the test data
    // was written.
    stat.ModTime = base::Time::FromUnixNanos(1'700'000'000'000'000'000);
    notes.push_back(shared::note::markdown::Parse(content.str(), stat));
    links += notes.back().Links.size();
  }
  ASSERT_EQ(notes.size(), 4u);
  EXPECT_EQ(links, 8u);  // three in Home, two each in Alpha and Ideas, one in the journal
  auto saved = (*db)->Notes().Save(ctx, kV1, domain::chunking::CutNotes{}.Execute(notes));
  ASSERT_TRUE(saved) << saved.error().Message();
  // Closed before the probe runs, so the other client reads a file this process no longer has
  // open.
  ASSERT_TRUE((*db)->Close());

  const std::string notes_sql = "SELECT count(*) FROM notes";
  const std::string links_sql = "SELECT count(*) FROM links";
  const std::string feed_sql = "SELECT count(*) FROM file_changes";
  // No quotes inside a query: the probe takes them through the shell.
  const std::string events_sql =
      "SELECT group_concat(event || char(61) || n, char(32) ORDER BY event) FROM "
      "(SELECT event, count(*) AS n FROM file_changes GROUP BY event)";
  auto rows = Probe(path, {notes_sql, links_sql, feed_sql, events_sql});
  // integrity_check answers ok for a sound file, and foreign_key_check answers a row for each
  // violation, so an empty answer means none.
  EXPECT_EQ(rows["[integrity_check]"], "ok");
  EXPECT_EQ(rows["[foreign_key_check]"], "");
  EXPECT_EQ(rows[notes_sql], "4");
  EXPECT_EQ(rows[links_sql], std::to_string(links));
  // Each note was added; the three with frontmatter also changed theirs.
  EXPECT_EQ(rows[feed_sql], "7");
  EXPECT_EQ(rows[events_sql], "file.added=4 note.frontmatterChanged=3");
}

// Notes of a real vault's shapes: frontmatter, headings, links, a problem
// or two, and passages two notes share (their chunks share a text hash).
std::vector<shared::note::domain::Note> LoadNotes() {
  std::vector<shared::note::domain::Note> notes;
  auto add = [&](const std::string& path, const std::string& text, int64_t when) {
    shared::note::domain::FileStat stat;
    stat.Path = path;
    stat.Kind = shared::note::domain::SourceKind("note");
    stat.Size = static_cast<int64_t>(text.size());
    stat.ModTime = base::Time::FromUnixNanos(1'700'000'000'000'000'000 + when);
    notes.push_back(shared::note::markdown::Parse(text, stat));
  };
  const std::filesystem::path root =
      std::filesystem::path(QUORL_SOURCE_DIR) / "libs/core/kernel/adapter/index/testdata/vault";
  // The order of this walk is unspecified, so two calls might list the notes differently; the bulk
  // test therefore loads them once and stores that one list twice.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    add(entry.path().lexically_relative(root).generic_string(), content.str(), 0);
  }
  const std::string shared_passage = "A passage that two notes quote word for word, about rivers and stones.\n\n";
  for (int i = 0; i < 12; ++i) {
    // Note 5 is tagged t2, links to Note 2 (5 / 2) and Home, and is filed as f2/n5.md, so folders,
    // tags and link targets repeat among the notes.
    std::string text = base::Sprintf("---\ntags: [t%d]\nstatus: draft\n---\n# Note %d\n\nSee [[Note %d]] and [[Home]].\n\n",
                                     i % 3, i, i / 2);
    if (i % 4 == 0) text += shared_passage;
    for (int p = 0; p < 3; ++p) {
      text += base::Sprintf("## Part %d\n\nThe words of part %d of note %d go on for a while here.\n\n", p, p, i);
    }
    add(base::Sprintf("f%d/n%d.md", i % 3, i), text, i);
  }
  return notes;
}

// Every row of an index, table by table, as text: the ordinary tables whole
// (but the change times and the feed's random name), the words of each full-text table through its
// vocabulary, and the schema without its page numbers. The full-text
// tables' own pages are left out: how their segments were merged may differ.
std::string DumpIndex(const std::string& path) {
  auto db = platform::sqlite::DB::Open(platform::sqlite::NewConnector({path}));
  db.SetMaxOpenConns(1);  // the vocabularies live in one connection's temporary schema
  std::string out;
  // Writes the query, then each row with its columns ended by a bar. The query line makes even an
  // empty table visible in the text.
  auto dump = [&](const std::string& sql) {
    auto rows = db.QueryContext(base::Context::Background(), sql);
    EXPECT_TRUE(rows) << sql << ": " << rows.error().Message();
    if (!rows) return;
    out += sql + "\n";
    while (rows->Next()) {
      const auto& columns = rows->Columns();
      for (size_t i = 0; i < columns.size(); ++i) {
        if (columns[i] == "change_time" || columns[i] == "feed_id") continue;  // a clock's, a random name
        const platform::sqlite::Value& v = rows->Values()[i];
        // Text is quoted, so the text '1' and the number 1 differ. A blob leaves only the word
        // blob, so its bytes take no part in the comparison.
        switch (v.kind()) {
          case platform::sqlite::Value::Kind::kNull: out += "NULL"; break;
          case platform::sqlite::Value::Kind::kInteger: out += std::to_string(v.integer()); break;
          case platform::sqlite::Value::Kind::kFloat: out += std::to_string(v.real()); break;
          case platform::sqlite::Value::Kind::kText: out += "'" + v.text() + "'"; break;
          default: out += "blob"; break;
        }
        out += '|';
      }
      out += '\n';
    }
    EXPECT_FALSE(rows->Err()) << sql;
  };
  dump("SELECT type, name, tbl_name, sql FROM sqlite_schema ORDER BY type, name");
  std::vector<std::string> tables;
  {
    auto rows = db.QueryContext(base::Context::Background(),
                                "SELECT name FROM sqlite_schema WHERE type = 'table' AND sql NOT LIKE 'CREATE VIRTUAL%' "
                                "AND name NOT LIKE 'sqlite_%' AND name NOT LIKE '%_fts_%' ORDER BY name");
    EXPECT_TRUE(rows);
    while (rows && rows->Next()) tables.push_back(rows->Values()[0].text());
  }
  // Fails if the list came back short, since comparing two near-empty dumps would prove nothing.
  EXPECT_GT(tables.size(), 10u);
  for (const std::string& t : tables) {
    int64_t columns = 0;
    EXPECT_TRUE(db.QueryRowContext(base::Context::Background(), "SELECT count(*) FROM pragma_table_info(?)", {t})
                    .Scan(columns));
    // Sorts by every column, such as 1, 2, 3 for a table of three, so the text does not depend on
    // the order in which rows were inserted.
    std::string order = "1";
    for (int64_t c = 2; c <= columns; ++c) order += ", " + std::to_string(c);
    dump("SELECT * FROM " + t + " ORDER BY " + order);
  }
  for (const char* t : {"chunks_fts", "sections_fts", "titles_fts", "headings_fts"}) {
    const std::string vocab = std::string("temp.") + t + "_words";
    // An instance vocabulary has one row for each occurrence of a term, so the sorted dump shows
    // which words stand where without touching the segments.
    auto made = db.ExecContext(base::Context::Background(),
                               "CREATE VIRTUAL TABLE " + vocab + " USING fts5vocab(main, " + t + ", instance)");
    EXPECT_TRUE(made) << made.error().Message();
    dump("SELECT * FROM " + vocab + " ORDER BY term, doc, col, offset");
  }
  EXPECT_TRUE(db.Close());
  return out;
}

// A first load in bulk (merges held back, the hash and link indexes built
// at the end, the log copied less often) leaves the very rows that the usual
// saves of the same batches leave, and its schema as it was.
TEST(DBEndToEndTest, ABulkLoadStoresWhatTheUsualSavesStore) {
  const base::Context ctx = base::Context::Background();
  // Cut once, so both indexes receive the very same chunks in the same order.
  const std::vector<NoteChunks> cut = domain::chunking::CutNotes{}.Execute(LoadNotes());
  ASSERT_EQ(cut.size(), 16u);
  const std::vector<NoteChunks> first(cut.begin(), cut.begin() + 7);
  const std::vector<NoteChunks> second(cut.begin() + 7, cut.end());
  base::testing::TempTree tree;
  auto load = [&](const std::string& name, bool bulk) {
    const std::string path = tree.Path(name).string();
    auto db = Open(ctx, path);
    EXPECT_TRUE(db) << db.error().Message();
    if (!db) return path;
    EXPECT_TRUE((*db)->Vaults().Register(ctx, kV1));
    DatabaseMaintenance maintenance = (*db)->Maintenance();
    if (bulk) {
      // Started before the first save and ended after the last, while the handle is still open;
      // both loads are otherwise the same calls.
      EXPECT_TRUE(maintenance.StartBulkLoad(ctx));
    }
    for (const auto* batch : {&first, &second}) {
      auto saved = (*db)->Notes().Save(ctx, kV1, *batch);
      EXPECT_TRUE(saved) << saved.error().Message();
    }
    if (bulk) {
      EXPECT_TRUE(maintenance.EndBulkLoad(ctx));
    }
    EXPECT_TRUE(maintenance.ReportChanges(ctx));
    EXPECT_TRUE((*db)->Close());
    return path;
  };
  const std::string usual = DumpIndex(load("usual.db", false));
  const std::string bulk = DumpIndex(load("bulk.db", true));
  // Checks that the dump holds an index of the schema and a word of the shared passage, so that
  // the equality below is not that of two empty texts.
  EXPECT_NE(usual.find("chunks_by_hash"), std::string::npos);
  EXPECT_NE(usual.find("'rivers'"), std::string::npos);
  EXPECT_EQ(bulk, usual);
}

}  // namespace
}  // namespace quorl::core::kernel::adapter::index
