// Query evaluation's reads against a real index: a fixture vault of notes
// with frontmatter, headings and links, derived texts of other files, and
// 2,500 small chunks under one folder, saved through the index's own
// repositories. Expected answers follow from how the fixture is built.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "core/kernel/adapter/index/testing/sqlite_probe.h"
#include "core/kernel/adapter/index/wordmatch/wordmatch.h"
#include "core/kernel/container/testing/search/fixture.h"
#include "core/kernel/container/testing/searchquery/recording.h"
#include "core/kernel/domain/searchquery/problems.h"
#include "core/kernel/port/search/errors.h"
#include "core/kernel/usecase/searchquery/documents.h"
#include "core/kernel/usecase/searchquery/meaning.h"
#include "core/kernel/usecase/searchquery/places.h"
#include "core/kernel/usecase/searchquery/scorer.h"
#include "core/kernel/usecase/searchquery/words.h"

namespace quorl::core::kernel::usecase::searchquery {
namespace {

namespace nd = shared::note::domain;
using container::testing::search::FixtureIndex;
using container::testing::search::FixtureNote;
using container::testing::search::FixtureText;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// Runs the steps of query evaluation one at a time over two indexes, one per test suite, each
// built once and shared by that suite's tests. A test parses a query into an evaluation, finds its
// document sets, lists a scope, searches by words or meaning, unites the chunks into places, reads
// their texts and scores them, stopping at the step it checks. Recording wrappers between the
// steps and the index show which reads were asked and with what limits. They are new for each test
// but gather over all its runs, so tests clear them between steps. Since the index and the vault's
// files are shared, a test that changes a file must put it back.
constexpr int kBulkNotes = 25;
// Expected numbers elsewhere lean on the product of the two constants. With 2,500 chunks a limit
// of 2400 is still full and 4096 is not, and the exact scan takes three pages. Those literals do
// not follow when either constant changes.
constexpr int kBulkLines = 100;  // each line a small chunk, ten to a paragraph

std::string BulkNote(int note) {
  std::string text;
  for (int line = 0; line < kBulkLines; ++line) {
    if (line > 0 && line % 10 == 0) text += "\n";
    // Every line has the same words but its number, so every line scores the
    // same for "line".
    text += base::Sprintf("bulk line n%02dl%02d\n", note, line);
  }
  return text;
}

// Tests name these paths, words and keys literally. A new note that holds "orchard", "bees" or
// "prefix", or has a tag used in a query, changes the sets and counts they expect.
std::vector<FixtureNote> RealNotes() {
  std::string multibyte;
  while (multibyte.size() < 3000) multibyte += "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC";
  // gamma.md has an unclosed list and delta.md a repeated key, and these two make up the count of
  // 2 in the frontmatter warning. The keys in keys.md look like paths or SQL, and nested.md holds
  // what such a path would reach: "a.b" is 1 as a key but 9 as a path. The notes named with %, _
  // and a backslash do the same for path prefixes, as those characters are special in LIKE
  // patterns.
  std::vector<FixtureNote> notes = {
      {"alpha.md",
       "---\ntags: [red, blue]\nrank: 3\ndue: 2026-01-15\n---\n# Overview\napples grow in the orchard\n\nthe orchard "
       "keeps bees\n"},
      {"beta.md", "---\ntags: [green]\nbig: 18446744073709551616\ndue: '2025-12-01'\n---\n## Details\nbananas ripen\n"},
      {"gamma.md", "---\ntags: [unclosed\n---\nbroken frontmatter one\n"},
      {"delta.md", "---\ntitle: A\ntitle: B\n---\nbroken frontmatter two\n"},
      {"keys.md",
       "---\n\"a.b\": 1\n\"$.x\": 3\n\"x' OR '1'='1\": 4\n\"tags[0]\": 5\n---\nkeys with odd names\n"},
      {"nested.md", "---\na:\n  b: 9\nx: 1\ntags: [z]\n---\nnested keys\n"},
      {"%percent.md", "percent prefix\n"},
      {"_under.md", "underscore prefix\n"},
      {"\\back.md", "backslash prefix\n"},
      {"removed.md", "orchard notes that will be removed\n"},
      {"multi.md", "multibyte " + multibyte + "\n"},
      // One paragraph whose lines score apart for each of two words.
      {"mixed.md", "river stone\nriver river stone stone stone\nstone\nriver river river\n"},
  };
  // The two-digit number makes the order of the paths the order of the numbers, so the fourth
  // listed note is bulk/b03.md.
  for (int i = 0; i < kBulkNotes; ++i) notes.push_back({base::Sprintf("bulk/b%02d.md", i), BulkNote(i)});
  return notes;
}

// Both have the source kind "file", so a condition such as kind == "pdf" cannot be answered from
// the source kind alone. "orchard" and "bees" occur here too, so word searches without a scope
// also return these files.
std::vector<FixtureText> RealTexts() {
  return {
      {"files/doc.pdf", "reader/pdf", {{"the orchard report", "Page 1", nd::Selector("{\"page\":1}")}}, "file"},
      {"files/book.epub", "reader/epub", {{"a book of bees", "Chapter 1", nd::Selector("{\"ch\":1}")}}, "file"},
  };
}

class RealIndex : public ::testing::Test {
 protected:
  // Building the index is done once for the suite, not for each test. Tests may therefore run in
  // any order only as long as each leaves the index and the files as it found them.
  static void SetUpTestSuite() { fixture_ = new FixtureIndex(RealNotes(), RealTexts()); }
  static void TearDownTestSuite() {
    delete fixture_;
    fixture_ = nullptr;
  }

  // gtest makes a new object for each test, so the recorders start empty and a test's first counts
  // need no reset. The wrappers stand between the code under test and the index, and tests that
  // need no recording call search_ or reads_ directly.
  void SetUp() override {
    search_ = fixture_->search();
    reads_ = std::make_unique<adapter::index::note::QueryReads>(fixture_->db().NoteQueryReads());
    documents_ = std::make_unique<container::testing::searchquery::RecordingDocuments>(*search_);
    vectors_ = std::make_unique<container::testing::searchquery::RecordingVectors>(*search_);
    contents_ = std::make_unique<container::testing::searchquery::CountingContents>(*reads_);
  }

  // The evaluation of the text, its sets found, with the readers around it.
  struct Run {
    sq::Evaluation req;
    std::vector<std::string> warnings;
    std::unique_ptr<FunctionCalls> calls;
    std::unique_ptr<LinkFinder> links;
    std::unique_ptr<DocumentReader> reader;
    std::unique_ptr<PlaceCache> places;
  };
  // Parses the text and wires the readers, but reads no sets; a test whose query has set
  // conditions calls FindSets itself. A query that does not parse gives a test failure and a null
  // pointer. EXPECT is used because the ASSERT macros return without a value and cannot stand in a
  // function that returns one.
  std::unique_ptr<Run> Start(std::string_view text, sq::Limits limits = {}, bool with_links = true) {
    auto run = std::make_unique<Run>();
    auto req = container::testing::searchquery::NewEvaluation(text, fixture_->vault(), fixture_->recipe(), limits);
    EXPECT_TRUE(req) << text << ": " << req.error().Message();
    if (!req) return nullptr;
    // The request must reach its final place before the readers are built on it. The Run is on the
    // heap, so returning the pointer does not move the request, and a test can still change a
    // limit or the floor afterwards through run->req.
    run->req = std::move(*req);
    run->calls = std::make_unique<FunctionCalls>(nullptr, run->req.Query, run->req.Vault.ID.str(), "", limits);
    // Without a finder the pointer stays null, which the reader takes as an installation that
    // reads no links.
    if (with_links) run->links = std::make_unique<LinkFinder>(*reads_, run->req);
    run->reader = std::make_unique<DocumentReader>(*documents_, *contents_, types_, run->req, run->warnings,
                                                   *run->calls, run->links.get());
    run->places = std::make_unique<PlaceCache>(*search_, run->req.Vault.ID, *run->reader);
    return run;
  }

  // A parse error of two problems, in the order of the query's text.
  static void ExpectTwoProblemsInOrder(const base::Result<void>& got) {
    ASSERT_FALSE(got);
    const auto* parse = base::As<sq::ParseError>(got.error());
    ASSERT_NE(parse, nullptr) << got.error().Message();
    ASSERT_THAT(parse->Problems, SizeIs(2));
    EXPECT_LT(parse->Problems[0].Position.Column, parse->Problems[1].Position.Column);
  }

  static std::vector<std::string> Paths(const std::vector<sq::Document>& documents) {
    std::vector<std::string> out;
    for (const auto& d : documents) out.push_back(d.Path);
    return out;
  }

  // Every table's rows and the integrity check, read by the independent
  // SQLite client.
  static std::string Snapshot() {
    auto run = adapter::index::testing::RunSqliteProbe(
        fixture_->index().path(),
        {"SELECT (SELECT count(*) FROM vaults), (SELECT count(*) FROM sources), (SELECT count(*) FROM notes), "
         "(SELECT count(*) FROM headings), (SELECT count(*) FROM links), (SELECT count(*) FROM chunks), "
         "(SELECT count(*) FROM vectors), (SELECT count(*) FROM chunks_vec), (SELECT count(*) FROM titles_fts), "
         "(SELECT count(*) FROM headings_fts)"});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_THAT(run.out, ::testing::HasSubstr("ok"));
    return run.out;
  }

  const base::Context ctx_ = base::Context::Background();
  static FixtureIndex* fixture_;
  // search_ and reads_ stand above the recorders that are built over them, so they are destroyed
  // after them.
  std::shared_ptr<adapter::index::chunk::Search> search_;
  std::unique_ptr<adapter::index::note::QueryReads> reads_;
  std::unique_ptr<container::testing::searchquery::RecordingDocuments> documents_;
  std::unique_ptr<container::testing::searchquery::RecordingVectors> vectors_;
  std::unique_ptr<container::testing::searchquery::CountingContents> contents_;
  container::testing::searchquery::ExtensionTypes types_;
};

FixtureIndex* RealIndex::fixture_ = nullptr;

// ---- Documents and sets.

TEST_F(RealIndex, UnreadableFrontmatterIsCountedOnlyForPropertyConditions) {
  auto property = Start("words(\"apples\") && \"red\" in property(\"tags\")");
  ASSERT_TRUE(property->reader->FindSets(ctx_));
  // Only set conditions have a place in Sets(). words() is searched later, so the property
  // condition is at index 0 although it comes second in the query.
  EXPECT_THAT(property->reader->Sets(), ElementsAre(std::set<std::string>{"alpha.md"}));
  EXPECT_THAT(property->warnings, ElementsAre("2 notes have frontmatter that cannot be read; property() and "
                                              "hasProperty() treat them as having no keys"));

  // The counter adds up over both runs of this test. Without the reset the first query's count
  // would still be there, and the zero expected below would fail.
  contents_->unreadable_counts = 0;
  auto heading = Start("words(\"apples\") && hasHeading(\"overview\") && hasLinkTo(\"alpha\")");
  ASSERT_TRUE(heading->reader->FindSets(ctx_));
  EXPECT_EQ(contents_->unreadable_counts, 0);
  EXPECT_THAT(heading->warnings, IsEmpty());
  // Index 0 is the heading condition and index 1 the link condition. The heading in the note is
  // "Overview" and the query asks for "overview", so the match ignores case.
  EXPECT_EQ(heading->reader->Sets()[0], std::set<std::string>{"alpha.md"});
}

TEST_F(RealIndex, TargetProblemsComeTogetherInConditionOrder) {
  // Neither target exists. Both problems must come back in one error, so the search for sets
  // cannot stop at the first target that fails to resolve.
  auto run = Start("words(\"x\") && hasLinkTo(\"nowhere one\") && isChildOf(\"nowhere two\")");
  ExpectTwoProblemsInOrder(run->reader->FindSets(ctx_));

  // The target alpha exists, so this refusal comes from the missing link finder alone and not from
  // the name.
  auto without = Start("words(\"x\") && hasLinkTo(\"alpha\")", {}, false);
  auto refused = without->reader->FindSets(ctx_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "the query uses a link function, and the installation reads no links");
}

// The property sets of one query are read side by side, one read for the
// texts of each key; each still lands in its own condition's place, beside
// the sets read one by one, and the target problems keep their order.
TEST_F(RealIndex, SetsReadSideBySideKeepTheirPlaces) {
  contents_->property_reads = 0;
  // Six set conditions give six sets, and words() gives none. The link and heading conditions
  // stand between the tag conditions, so a set stored in the order its read finished, or grouped
  // by kind, would land in the wrong place. No note links to alpha, hence the empty second set.
  auto run = Start(
      "words(\"x\") && \"green\" in property(\"tags\") && hasLinkTo(\"alpha\") && \"red\" in property(\"tags\") && "
      "\"blue\" in property(\"tags\") && hasHeading(\"overview\") && \"z\" in property(\"tags\")");
  ASSERT_TRUE(run->reader->FindSets(ctx_));
  EXPECT_THAT(run->reader->Sets(),
              ElementsAre(std::set<std::string>{"beta.md"}, IsEmpty(), std::set<std::string>{"alpha.md"},
                          std::set<std::string>{"alpha.md"}, std::set<std::string>{"alpha.md"},
                          std::set<std::string>{"nested.md"}));
  EXPECT_EQ(contents_->property_reads, 1);  // the four on tags read it once
  // The unreadable notes are counted once for the query, not once for each of its four property
  // conditions, and so there is one warning.
  EXPECT_EQ(contents_->unreadable_counts, 1);
  EXPECT_THAT(run->warnings, SizeIs(1));

  // Two property conditions are mixed with the two failing targets, so the reads done together
  // must not change the order in which the problems are reported.
  auto problems = Start("words(\"x\") && \"red\" in property(\"tags\") && hasLinkTo(\"nowhere one\") && "
                        "\"blue\" in property(\"tags\") && isChildOf(\"nowhere two\")");
  ExpectTwoProblemsInOrder(problems->reader->FindSets(ctx_));
}

// A scope is known when its documents could be listed within MaxDocuments. With 25 bulk notes, a
// limit of 25 gives a known scope of 25. A limit of 24 gives an unknown scope with no documents
// and no error, since the search can go on without the list.
TEST_F(RealIndex, ScopeDocuments) {
  sq::Limits limits;
  limits.MaxDocuments = kBulkNotes;
  struct Row {
    std::string name;
    std::string query;
    int max_documents;
    // False means the scope could not be listed in full, which differs from a known scope of no
    // documents: the first row is known and empty, the second is unknown and also holds none.
    bool known;
    int documents;
    int listings;
  } rows[] = {
      {"smallest set empty: known, none, no listing", "words(\"x\") && \"nothing\" in property(\"tags\")", 100, true, 0,
       0},
      {"no restriction: unknown, no listing", "words(\"x\")", 100, false, 0, 0},
      {"exactly the limit", "words(\"x\") && path.startsWith(\"bulk/\")", kBulkNotes, true, kBulkNotes, 1},
      {"one past the limit", "words(\"x\") && path.startsWith(\"bulk/\")", kBulkNotes - 1, false, 0, 1},
      {"set paths listed within", "words(\"x\") && \"red\" in property(\"tags\")", 100, true, 1, 1},
      {"predicate applied after listing", "words(\"x\") && path.startsWith(\"bulk/\") && title == \"b03\"", 100, true,
       1, 1},
  };
  for (const Row& row : rows) {
    limits.MaxDocuments = row.max_documents;
    // The recorder is shared by all rows, so without this a row would count the listings of the
    // rows before it and read their first limit.
    documents_->listings.clear();
    auto run = Start(row.query, limits);
    // The sets must be found before the scope is listed. The first row depends on it: its tag set
    // is empty, so the scope is known to hold nothing and no listing is asked.
    ASSERT_TRUE(run->reader->FindSets(ctx_)) << row.name;
    auto got = run->reader->ListScopeDocuments(ctx_, run->req.Scopes[0]);
    ASSERT_TRUE(got) << row.name << ": " << got.error().Message();
    EXPECT_EQ(got->IsKnown, row.known) << row.name;
    EXPECT_THAT(got->Documents, SizeIs(row.documents)) << row.name;
    EXPECT_THAT(documents_->listings, SizeIs(row.listings)) << row.name;
    if (row.listings > 0) {
      EXPECT_EQ(documents_->listings[0].Limit, row.max_documents) << row.name;
    }
  }
  // The chunk counts are of the small chunks with a vector under the recipe.
  limits.MaxDocuments = 100;
  // The prefix covers b00 to b09, ten notes in path order, so index 3 is b03. There are no set
  // conditions in this query, so FindSets is not needed.
  auto run = Start("words(\"x\") && path.startsWith(\"bulk/b0\")", limits);
  auto got = run->reader->ListScopeDocuments(ctx_, run->req.Scopes[0]);
  ASSERT_TRUE(got);
  ASSERT_THAT(got->Documents, SizeIs(10));
  EXPECT_EQ(got->Documents[3].ChunkCount, kBulkLines);
  EXPECT_EQ(got->Documents[3].Path, "bulk/b03.md");
  EXPECT_EQ(got->Documents[3].Kind, "note");
}

// Candidates are documents that match by document conditions alone. Here a list that is too long
// is an error, unlike in a scope, where it only leaves the scope unknown: 25 notes pass a limit of
// 25, and at 24 the query fails with advice to narrow it.
TEST_F(RealIndex, CandidateDocuments) {
  sq::Limits limits;
  struct Row {
    std::string name;
    std::string query;
    int max_documents;
    std::vector<std::string> want;  // the first paths
    size_t count;
    int listings;
    // The listing is still counted as 1 in this case, because the limit is found to be exceeded
    // only by asking the index.
    bool exceeds = false;
  } rows[] = {
      {"kind and path, exactly the limit", "path.startsWith(\"bulk/\") && kind == \"note\"", kBulkNotes,
       {"bulk/b00.md", "bulk/b01.md"}, kBulkNotes, 1},
      {"one past the limit", "path.startsWith(\"bulk/\") && kind == \"note\"", kBulkNotes - 1, {}, 0, 1, true},
      {"derived texts by content type", "kind == \"pdf\" || kind == \"epub\"", 100,
       {"files/book.epub", "files/doc.pdf"}, 2, 1},
      {"a negated document leaf alone lists nothing", "words(\"apples\") && !path.startsWith(\"bulk/\")", 100, {}, 0,
       0},
      {"passage conditions only", "words(\"apples\")", 100, {}, 0, 0},
      {"an empty set lists nothing", "\"nothing\" in property(\"tags\")", 100, {}, 0, 0},
  };
  for (const Row& row : rows) {
    limits.MaxDocuments = row.max_documents;
    documents_->listings.clear();
    auto run = Start(row.query, limits);
    ASSERT_TRUE(run->reader->FindSets(ctx_)) << row.name;
    auto got = run->reader->ListCandidateDocuments(ctx_);
    // Checked before the error branch, so it also holds for the row that fails.
    EXPECT_THAT(documents_->listings, SizeIs(row.listings)) << row.name;
    if (row.exceeds) {
      ASSERT_FALSE(got) << row.name;
      EXPECT_TRUE(base::Is(got.error(), sq::ErrExceedsLimit())) << row.name;
      EXPECT_EQ(got.error().Message(),
                base::Sprintf("the query exceeds a limit: the document conditions match more than %d documents "
                              "(MaxDocuments); add a meaning or words condition or narrow the path",
                              row.max_documents));
      // A failed result has no list, so the checks of size and paths below must be skipped.
      continue;
    }
    ASSERT_TRUE(got) << row.name << ": " << got.error().Message();
    EXPECT_EQ(got->size(), row.count) << row.name;
    // Only the leading paths are compared, so the row with 25 notes names two of them and leaves
    // the rest to the count.
    for (size_t i = 0; i < row.want.size() && i < got->size(); ++i) EXPECT_EQ((*got)[i].Path, row.want[i]) << row.name;
  }
}

TEST_F(RealIndex, DocumentsOfPlacesAreListedOnlyForAttributeComparisons) {
  auto plain = Start("words(\"apples\")");
  ASSERT_TRUE(plain->reader->LoadDocuments(ctx_, {"alpha.md"}));
  EXPECT_THAT(documents_->listings, IsEmpty());
  // With nothing listed, the document is built from the path and source kind: the title is the
  // file name without its extension, the modification time is the zero time, and a "file" ending
  // in .pdf gets the kind "pdf".
  const sq::Document bare = plain->reader->GetDocument("alpha.md", nd::SourceKind("note"));
  EXPECT_EQ(bare.ModifiedAt, base::Time());
  EXPECT_EQ(bare.Title, "alpha");
  EXPECT_EQ(plain->reader->GetDocument("files/doc.pdf", nd::SourceKind("file")).Kind, "pdf");

  auto compared = Start("words(\"apples\") && size > 0");
  // The repeated alpha.md must be asked for once. Comparing size makes the listing necessary,
  // because a path alone does not tell it.
  ASSERT_TRUE(compared->reader->LoadDocuments(ctx_, {"alpha.md", "beta.md", "alpha.md"}));
  ASSERT_THAT(documents_->listings, SizeIs(1));
  EXPECT_THAT(documents_->listings[0].Paths, ElementsAre("alpha.md", "beta.md"));
  EXPECT_TRUE(documents_->listings[0].IsWithinPaths);
  EXPECT_NE(compared->reader->GetDocument("alpha.md", nd::SourceKind("note")).ModifiedAt, base::Time());
  // Kept documents are not listed again.
  ASSERT_TRUE(compared->reader->LoadDocuments(ctx_, {"alpha.md"}));
  EXPECT_THAT(documents_->listings, SizeIs(1));
}

// ---- Words.

TEST_F(RealIndex, WordSearchGrowsItsLimitThenWarns) {
  sq::Limits limits;
  limits.CandidatesPerCondition = 3;
  limits.MaxCoarseCandidates = 12;
  // No document is titled "nothing": each pass keeps none.
  auto run = Start("words(\"line\") && title == \"nothing\"", limits);
  WordSearch words(*documents_, *run->places, run->req, run->warnings);
  auto got = words.FindWords(ctx_, 0, {}, false);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_THAT(*got, IsEmpty());
  std::vector<int64_t> asked;
  for (const auto& q : documents_->words) asked.push_back(q.Limit);
  EXPECT_THAT(asked, ElementsAre(3, 6, 12));
  EXPECT_THAT(run->warnings,
              ElementsAre("the search by words stopped at 12 best passages and found 0 of the 3 asked for"));

  // With the default limits the 2,500 matching lines run out at 4096.
  documents_->words.clear();
  // The limit doubles from 300 to 2400, and the next step of 4800 is cut to 4096. That pass
  // returns fewer rows than it asked for, so the index has no more matches, and finding nothing is
  // then a full answer that needs no warning.
  auto wide = Start("words(\"line\") && title == \"nothing\"");
  WordSearch wide_words(*documents_, *wide->places, wide->req, wide->warnings);
  ASSERT_TRUE(wide_words.FindWords(ctx_, 0, {}, false));
  asked.clear();
  for (const auto& q : documents_->words) asked.push_back(q.Limit);
  EXPECT_THAT(asked, ElementsAre(300, 600, 1200, 2400, 4096));
  EXPECT_THAT(wide->warnings, IsEmpty());
}

TEST_F(RealIndex, WordSearchScopes) {
  sq::Limits limits;
  limits.CandidatesPerCondition = 3;
  // Unrestricted: the index's first matches as they are.
  auto open = Start("words(\"line\")", limits);
  WordSearch words(*documents_, *open->places, open->req, open->warnings);
  // The arguments after the context are the index of the condition, the documents of the scope and
  // whether the scope is known. With false, the empty document list means no restriction; with
  // true, as at the end of this test, it means nothing can match.
  auto got = words.FindWords(ctx_, 0, {}, false);
  ASSERT_TRUE(got);
  EXPECT_THAT(*got, SizeIs(3));
  ASSERT_THAT(documents_->words, SizeIs(1));

  // A known scope is searched by its exact paths alone.
  documents_->words.clear();
  auto known = Start("words(\"orchard\") && path.startsWith(\"alpha\")", limits);
  // The prefix "alpha" covers one note. Its listed path replaces the prefix in the word query, so
  // the recorded query has a path and no prefixes.
  auto scope = known->reader->ListScopeDocuments(ctx_, known->req.Scopes[0]);
  ASSERT_TRUE(scope && scope->IsKnown);
  WordSearch known_words(*documents_, *known->places, known->req, known->warnings);
  auto found = known_words.FindWords(ctx_, 0, scope->Documents, true);
  ASSERT_TRUE(found);
  EXPECT_THAT(*found, SizeIs(2));  // a line of each of its paragraphs
  ASSERT_THAT(documents_->words, SizeIs(1));
  EXPECT_THAT(documents_->words[0].Paths, ElementsAre("alpha.md"));
  EXPECT_THAT(documents_->words[0].PathPrefixes, IsEmpty());

  // A known empty scope asks nothing.
  documents_->words.clear();
  auto none = known_words.FindWords(ctx_, 0, {}, true);
  ASSERT_TRUE(none);
  EXPECT_THAT(*none, IsEmpty());
  EXPECT_THAT(documents_->words, IsEmpty());
}

// A scope listed without chunk counts, or listed only when needed, is
// searched under its prefixes first; the answer and the warnings are those
// of the search that weighs the counts, also where the search stops short
// and the counts decide.
TEST_F(RealIndex, WordSearchWithoutCountsAnswersAsWithThem) {
  struct Row {
    const char* name;
    const char* query;
    int64_t per_condition;
    int64_t most;
    int64_t exact;
  } rows[] = {
      {"few chunks: the documents alone", "words(\"line\") && path.startsWith(\"bulk/\")", 300, 4096, 20000},
      {"many chunks: under the prefix", "words(\"line\") && path.startsWith(\"bulk/\")", 300, 4096, 100},
      {"stopped short, few chunks", "words(\"line\") && path.startsWith(\"bulk/\") && title == \"b03\"", 3, 12, 20000},
      {"stopped short, many chunks", "words(\"line\") && path.startsWith(\"bulk/\") && title == \"b03\"", 3, 12, 10},
      {"one note", "words(\"orchard\") && path.startsWith(\"alpha\")", 300, 4096, 20000},
      {"no document", "words(\"line\") && path.startsWith(\"bulk/\") && title == \"nothing\"", 3, 12, 20000},
  };
  for (const Row& row : rows) {
    sq::Limits limits;
    limits.CandidatesPerCondition = row.per_condition;
    limits.MaxCoarseCandidates = row.most;
    limits.ExactScanChunks = row.exact;
    std::vector<ChunkID> answers[2];
    std::vector<std::string> warnings[2];
    // The flag goes to both the listing and the search, which must agree on whether the documents
    // carry counts. It also serves as the array index: false is 0 and true is 1.
    for (const bool counted : {true, false}) {
      auto run = Start(row.query, limits);
      ASSERT_TRUE(run) << row.name;
      auto scope = run->reader->ListScopeDocuments(ctx_, run->req.Scopes[0], counted);
      ASSERT_TRUE(scope && scope->IsKnown) << row.name;
      WordSearch words(*documents_, *run->places, run->req, run->warnings);
      auto got = words.FindWords(ctx_, 0, scope->Documents, true, counted);
      ASSERT_TRUE(got) << row.name << ": " << got.error().Message();
      answers[counted] = *got;
      // The warnings are copied because the run, which owns them, ends with this pass of the loop.
      warnings[counted] = run->warnings;
    }
    EXPECT_EQ(answers[false], answers[true]) << row.name;
    EXPECT_EQ(warnings[false], warnings[true]) << row.name;
    // Listed only when the documents decide.
    auto run = Start(row.query, limits);
    ASSERT_TRUE(run) << row.name;
    WordSearch words(*documents_, *run->places, run->req, run->warnings);
    // The listing is handed over as a function, so the search decides if and when to call it. The
    // result must still equal the answer of the search that had the counts from the start.
    auto got = words.FindWordsInScope(ctx_, 0, [&] { return run->reader->ListScopeDocuments(ctx_, run->req.Scopes[0], false); });
    ASSERT_TRUE(got) << row.name << ": " << got.error().Message();
    EXPECT_EQ(*got, answers[true]) << row.name;
    EXPECT_EQ(run->warnings, warnings[true]) << row.name;
  }
}

TEST_F(RealIndex, AnInvalidExpressionIsOneProblemAtItsCall) {
  // The expression that reaches FTS5 is a quote followed by a word, a string that never ends. The
  // kind condition in front moves the call to column 19, so the position expected below shows that
  // the problem points at words( and not at the start of the query.
  auto run = Start("kind == \"note\" && words(\"\\\"unbalanced\")");
  WordSearch words(*documents_, *run->places, run->req, run->warnings);
  // Index 0 is the words condition although the query starts with a kind comparison, because
  // document comparisons are not among the numbered conditions.
  auto got = words.FindWords(ctx_, 0, {}, false);
  ASSERT_FALSE(got);
  const auto* parse = base::As<sq::ParseError>(got.error());
  ASSERT_NE(parse, nullptr) << got.error().Message();
  EXPECT_EQ(parse->Problems,
            (std::vector<sq::Problem>{
                {{1, 19}, {}, "words takes an FTS5 expression, and this one is not valid", ""}}));

  // Scoring meets it too, and says the same.
  adapter::index::wordmatch::Matcher matcher;
  Scorer scorer(*search_, matcher, *documents_, run->req);
  Place place;
  place.ChunkID = ChunkID("1");
  place.Path = "alpha.md";
  place.Length = 5;
  // The place is made by hand and no texts are given. The error must come from the expression
  // itself, as a parse error, and not from the missing text.
  auto scored = scorer.Score(ctx_, {place}, {}, {});
  ASSERT_FALSE(scored);
  ASSERT_NE(base::As<sq::ParseError>(scored.error()), nullptr);

  // Texts that cannot be read fail the scoring first, as a reading before it
  // would; an index that cannot answer fails it after them.
  const auto unreadable = [](const base::Context&) -> base::Result<const Scorer::Texts*> {
    return base::Fail(base::NewError("the disk is gone"));
  };
  // The expression is still invalid here, so two errors are possible, and the one from the texts
  // must win. The texts arrive through a function because scoring asks the index while they are
  // being read.
  auto unread = scorer.ScoreWhileReading(ctx_, {place}, unreadable, {});
  ASSERT_FALSE(unread);
  EXPECT_EQ(unread.error().Message(), "the disk is gone");
  Place elsewhere = place;
  // An id that is not a row makes the index fail as well. The error of the texts must again be the
  // one returned, so the result does not depend on which of the two reads ends first.
  elsewhere.ChunkID = ChunkID("not a row");
  auto both = scorer.ScoreWhileReading(ctx_, {elsewhere}, unreadable, {});
  ASSERT_FALSE(both);
  EXPECT_EQ(both.error().Message(), "the disk is gone");
}

TEST_F(RealIndex, PlacesAreScoredAgainstNegativeWordsConditionsToo) {
  auto run = Start("words(\"orchard\") && !words(\"bees\")");
  WordSearch words(*documents_, *run->places, run->req, run->warnings);
  auto found = words.FindWords(ctx_, 0, {}, false);
  ASSERT_TRUE(found);
  auto united = run->places->Unite(ctx_, {*found}, 1000);
  ASSERT_TRUE(united);
  std::vector<Place> places;
  // "orchard" is also in removed.md and in the PDF's text, and their places would upset the counts
  // and the order used below.
  for (const auto& p : united->Places) {
    if (p.Path == "alpha.md") places.push_back(p);
  }
  ASSERT_THAT(places, SizeIs(2));  // the two paragraphs
  auto texts = ReadTexts(ctx_, places, {}, *fixture_->readers(), fixture_->texts().get(), fixture_->vault());
  ASSERT_TRUE(texts);
  Place beyond = places[0];
  // No error may come from a start far past the end of the text. The place still gets its row, so
  // rows and places keep the same indexes.
  beyond.Start = 100000;
  places.push_back(beyond);
  adapter::index::wordmatch::Matcher matcher;
  Scorer scorer(*search_, matcher, *documents_, run->req);
  auto rows = scorer.Score(ctx_, places, *texts, {});
  ASSERT_TRUE(rows) << rows.error().Message();
  ASSERT_THAT(*rows, SizeIs(3));
  // A place that starts past the end of its text has an empty passage.
  EXPECT_FALSE((*rows)[2][0].IsMatch);
  // Rows go by place, then by condition: 0 is "orchard" and 1 is the negated "bees". A negated
  // condition records the plain match, so the paragraph with bees has IsMatch true there, and
  // applying the negation is left to whoever reads the row. A word score is present exactly where
  // the words match, and no similarity is present because no query vectors were given.
  for (size_t i = 0; i < 2; ++i) {
    const bool has_bees = places[i].Start > 80;  // the second paragraph
    EXPECT_TRUE((*rows)[i][0].IsMatch);
    EXPECT_TRUE((*rows)[i][0].WordScore.has_value());
    EXPECT_EQ((*rows)[i][1].IsMatch, has_bees);
    EXPECT_EQ((*rows)[i][1].WordScore.has_value(), has_bees);
    EXPECT_FALSE((*rows)[i][0].Similarity.has_value());
  }
}

// The scores the candidate searches answered with score every place as the
// scores asked of the index for every place do: one condition and two,
// limits that cut through lines of equal scores, a scope, a negation.
TEST_F(RealIndex, FoundScoresScoreAsTheIndexAsked) {
  struct Case {
    std::string text;
    int64_t per_condition = 0;  // 0: the default
  };
  // The small limits stop inside a run of lines with equal scores, so a place can hold matching
  // lines that the search did not return. The rare tokens pair such a condition with one that
  // matches few lines, and "river" and "stone" give the lines of one paragraph a different order
  // for each condition.
  const Case cases[] = {
      {"words(\"line\")", 3},
      {"words(\"line\")", 25},
      {"words(\"line\")"},
      {"words(\"line\") && words(\"n03l05 OR n07l01 OR n07l02\")", 40},
      {"words(\"n03l05 OR n07l01\") || words(\"line\")", 7},
      {"words(\"orchard\") && !words(\"bees\")"},
      {"words(\"river\") && words(\"stone\")"},
      {"words(\"stone\") || words(\"river\")", 1},
      {"words(\"orchard OR bulk\") && path.startsWith(\"bulk/b0\")", 9},
  };
  for (const Case& c : cases) {
    const std::string what = c.text + " per condition " + std::to_string(c.per_condition);
    sq::Limits limits;
    if (c.per_condition > 0) limits.CandidatesPerCondition = c.per_condition;
    auto run = Start(c.text, limits);
    ASSERT_TRUE(run) << what;
    WordSearch words(*documents_, *run->places, run->req, run->warnings);
    std::vector<std::vector<ChunkID>> lists;
    for (size_t i = 0; i < run->req.Query.Conditions.size(); ++i) {
      const sq::Condition& condition = run->req.Query.Conditions[i];
      // Candidate searches run for positive words conditions alone, so the kept scores hold
      // nothing for a negated one. The scorer must still answer for it, which the case with
      // !words("bees") checks.
      if (!condition.IsPositive || condition.IsMeaning) continue;
      auto found = words.FindWords(ctx_, static_cast<int>(i), {}, false);
      ASSERT_TRUE(found) << what << ": " << found.error().Message();
      lists.push_back(std::move(*found));
    }
    auto united = run->places->Unite(ctx_, lists, 1000);
    ASSERT_TRUE(united) << what;
    auto texts =
        ReadTexts(ctx_, united->Places, {}, *fixture_->readers(), fixture_->texts().get(), fixture_->vault());
    ASSERT_TRUE(texts) << what;
    adapter::index::wordmatch::Matcher matcher;
    // The two scorers get the same places and texts. The first asks the index for every score; the
    // second also gets the scores kept by the searches and the place cache. Their rows must be
    // equal in full, not merely close.
    auto asked = Scorer(*search_, matcher, *documents_, run->req).Score(ctx_, united->Places, *texts, {});
    auto found = Scorer(*search_, matcher, *documents_, run->req, &words.Scores(), run->places.get())
                     .Score(ctx_, united->Places, *texts, {});
    ASSERT_TRUE(asked && found) << what;
    ASSERT_EQ(found->size(), united->Places.size()) << what;
    int scored = 0;
    for (size_t i = 0; i < found->size(); ++i) {
      EXPECT_EQ((*found)[i], (*asked)[i]) << what << ": place " << i << " " << united->Places[i].Path;
      for (const sq::ConditionScore& score : (*found)[i]) scored += score.WordScore.has_value();
    }
    // Two sets of rows without any score would also be equal, so this makes sure that each case
    // compares real scores.
    EXPECT_GT(scored, 0) << what;
  }
}

// ---- Meaning.

TEST_F(RealIndex, MeaningScansAKnownScopeInPagesElseSearchesCoarsely) {
  sq::Limits limits;
  // The limit is exactly the number of chunks in the scope, 2,500, and a scope that just fits is
  // still scanned exactly.
  limits.ExactScanChunks = kBulkNotes * kBulkLines;
  auto run = Start("meaning(\"bulk line\") && path.startsWith(\"bulk/\")", limits);
  run->req.Floor = -2;
  auto scope = run->reader->ListScopeDocuments(ctx_, run->req.Scopes[0]);
  ASSERT_TRUE(scope && scope->IsKnown);
  MeaningSearch meaning(*vectors_, fixture_->source().get(), *run->places, run->req, run->warnings);
  // The query texts must be embedded before the search. The vector at 0 belongs to condition 0,
  // the only meaning condition here.
  auto vectors = meaning.Embed(ctx_);
  ASSERT_TRUE(vectors);
  auto scanned = meaning.FindMeaning(ctx_, 0, vectors->at(0), true, scope->Documents);
  ASSERT_TRUE(scanned) << scanned.error().Message();
  EXPECT_THAT(*scanned, SizeIs(300));
  ASSERT_THAT(vectors_->pages, SizeIs(3));
  EXPECT_EQ(vectors_->pages[0].After, ChunkID(""));
  // Each page starts after the last id of the one before: ids ascend.
  EXPECT_TRUE(IsChunkBefore(vectors_->pages[1].After, vectors_->pages[2].After));
  EXPECT_EQ(vectors_->pages[0].Recipe, fixture_->recipe());
  EXPECT_THAT(vectors_->coarse, IsEmpty());

  // One chunk more than the limit: coarse, the one prefix pushed down.
  run->req.Limits.ExactScanChunks = kBulkNotes * kBulkLines - 1;
  vectors_->pages.clear();
  auto coarse = meaning.FindMeaning(ctx_, 0, vectors->at(0), true, scope->Documents);
  ASSERT_TRUE(coarse) << coarse.error().Message();
  EXPECT_THAT(vectors_->pages, IsEmpty());
  ASSERT_THAT(vectors_->coarse, SizeIs(1));
  // The coarse search asks for eight times the 300 passages wanted, 2400, so that candidates
  // remain after filtering and exact comparison.
  EXPECT_EQ(vectors_->coarse[0].Limit, 2400);
  EXPECT_EQ(vectors_->coarse[0].PathPrefix, "bulk/");
  EXPECT_THAT(*coarse, SizeIs(300));
}

// A scope listed without chunk counts is scanned as far as the limit: the
// answer is the one the counted listing gives, exact within the limit and
// coarse past it, the coarse search asked alike.
TEST_F(RealIndex, MeaningWithoutCountsAnswersAsWithThem) {
  // The first limit just fits the 2,500 chunks, the second is one too small, and the third is
  // passed almost at once. Between them they cover a scan that ends, one that gives up at its last
  // chunk and one that gives up early.
  for (const int64_t exact : {int64_t{kBulkNotes * kBulkLines}, int64_t{kBulkNotes * kBulkLines - 1}, int64_t{10}}) {
    std::vector<ChunkID> answers[2];
    std::vector<domain::source::CoarseQuery> coarse[2];
    for (const bool counted : {true, false}) {
      sq::Limits limits;
      limits.ExactScanChunks = exact;
      auto run = Start("meaning(\"bulk line\") && path.startsWith(\"bulk/\")", limits);
      run->req.Floor = -2;
      auto scope = run->reader->ListScopeDocuments(ctx_, run->req.Scopes[0], counted);
      ASSERT_TRUE(scope && scope->IsKnown);
      MeaningSearch meaning(*vectors_, fixture_->source().get(), *run->places, run->req, run->warnings);
      auto vectors = meaning.Embed(ctx_);
      ASSERT_TRUE(vectors);
      // Clearing here keeps each copy below to the coarse queries of one search, so that the two
      // ways of listing can be compared.
      vectors_->coarse.clear();
      auto got = meaning.FindMeaning(ctx_, 0, vectors->at(0), true, scope->Documents);
      ASSERT_TRUE(got) << exact << ": " << got.error().Message();
      answers[counted] = *got;
      coarse[counted] = vectors_->coarse;
      EXPECT_THAT(run->warnings, IsEmpty()) << exact;
    }
    EXPECT_THAT(answers[true], SizeIs(300)) << exact;
    EXPECT_EQ(answers[false], answers[true]) << exact;
    EXPECT_EQ(coarse[false].size(), coarse[true].size()) << exact;
    // Coarse queries must be absent for the limit that fits and present for the other two. Without
    // this check, equal answers would not show that the way of searching had changed.
    EXPECT_EQ(coarse[true].empty(), exact == kBulkNotes * kBulkLines) << exact;
  }
}

TEST_F(RealIndex, CoarseMeaningGrowsThenWarns) {
  sq::Limits limits;
  limits.CandidatesPerCondition = 2;
  limits.CoarseOversample = 2;
  limits.MaxCoarseCandidates = 16;
  auto run = Start("meaning(\"bulk line\") && title == \"nothing\"", limits);
  run->req.Floor = -2;
  MeaningSearch meaning(*vectors_, fixture_->source().get(), *run->places, run->req, run->warnings);
  auto vectors = meaning.Embed(ctx_);
  ASSERT_TRUE(vectors);
  // The first limit is 2 wanted times an oversample of 2, which is 4. The title filter keeps
  // nothing, so the limit doubles to 8 and to 16, the most allowed, and the search ends with a
  // warning.
  auto got = meaning.FindMeaning(ctx_, 0, vectors->at(0), false, {});
  ASSERT_TRUE(got);
  EXPECT_THAT(*got, IsEmpty());
  std::vector<int64_t> ks;
  for (const auto& q : vectors_->coarse) ks.push_back(q.Limit);
  EXPECT_THAT(ks, ElementsAre(4, 8, 16));
  EXPECT_THAT(run->warnings,
              ElementsAre("the search by meaning stopped at 16 nearest passages and found 0 of the 2 asked for"));
}

// ---- Places and texts.

TEST_F(RealIndex, PassagesOfPlaces) {
  auto run = Start("words(\"orchard\")");
  WordSearch words(*documents_, *run->places, run->req, run->warnings);
  auto found = words.FindWords(ctx_, 0, {}, false);
  ASSERT_TRUE(found);
  // The second list names a chunk the index does not have. It must drop out without an error,
  // which is why the paths below are only those of real matches.
  auto united = run->places->Unite(ctx_, {*found, {ChunkID("999999")}}, 1000);
  ASSERT_TRUE(united);
  std::set<std::string> paths;
  for (const auto& p : united->Places) paths.insert(p.Path);
  EXPECT_EQ(paths, (std::set<std::string>{"alpha.md", "removed.md", "files/doc.pdf"}));

  // A note removed since indexing reads as empty, without error.
  std::filesystem::path removed = fixture_->tree().Path("removed.md");
  const std::string kept = "orchard notes that will be removed\n";
  // The index still knows the note, so its place is found, and only the reading of its text meets
  // the missing file.
  std::filesystem::remove(removed);
  auto texts = ReadTexts(ctx_, united->Places, {}, *fixture_->readers(), fixture_->texts().get(), fixture_->vault());
  // The file is written back before the result is checked, because a failing ASSERT would leave
  // the test and take the note away from later tests. The stream is a temporary, so the file is
  // closed at the end of this statement. The content must be the same as in the fixture.
  std::ofstream(removed) << kept;
  ASSERT_TRUE(texts) << texts.error().Message();
  for (const auto& place : united->Places) {
    // Every place needs an entry here, also the removed note, whose entry says that nothing was
    // read.
    const FileText& text = texts->at(place.Path);
    auto result = NewChunkResult(run->reader->GetDocument(place.Path, place.Kind), place, std::nullopt, std::nullopt,
                                 &text);
    if (place.Path == "removed.md") {
      EXPECT_FALSE(text.IsRead);
      EXPECT_EQ(result.Text, "");
      EXPECT_EQ(result.MatchLine, 0);
      EXPECT_TRUE(result.Selector.empty());
    } else if (place.Path == "files/doc.pdf") {
      // The PDF's passage comes from its derived text and not from the file, so the result also
      // carries the selector of the page and the name of the version that made the text.
      EXPECT_EQ(result.Text, "the orchard report");
      EXPECT_EQ(result.Selector, nd::Selector("{\"page\":1}"));
      EXPECT_EQ(result.TextVersion, "reader/pdf");
    } else {
      EXPECT_THAT(result.Text, ::testing::HasSubstr("orchard"));
      // Lines count from the prose, below the frontmatter.
      EXPECT_EQ(result.MatchLine, place.Start > 60 ? 3 : 1);
    }
  }
}

TEST_F(RealIndex, ALongMultibytePassageIsCutBeforeACharacter) {
  auto run = Start("words(\"multibyte\")");
  auto found = search_->FindWords(ctx_, fixture_->vault().ID,
                                  sq::WordQuery{.Expression = "multibyte", .Paths = {"multi.md"}, .Limit = 5});
  ASSERT_TRUE(found) << found.error().Message();
  ASSERT_THAT(*found, SizeIs(1));
  auto places = run->places->GetPlaces(ctx_, {found->at(0).Chunk});
  ASSERT_TRUE(places);
  const Place& place = places->at(found->at(0).Chunk);
  // The passage must be far longer than the cut at 1200 bytes, or the sizes checked below would
  // say nothing about cutting.
  EXPECT_GE(place.Length, 3000);
  auto texts = ReadTexts(ctx_, {place}, {}, *fixture_->readers(), nullptr, fixture_->vault());
  ASSERT_TRUE(texts);
  auto result = NewChunkResult(sq::Document{}, place, std::nullopt, std::nullopt, &texts->at("multi.md"));
  EXPECT_LE(result.Text.size(), 1200u);
  EXPECT_GT(result.Text.size(), 1190u);
  const std::string& whole = texts->at("multi.md").Prose;
  // In UTF-8 a byte whose top two bits are 10 continues a character. The first byte left out must
  // not be one, or the cut would have split a character. The note has no frontmatter and the
  // passage starts its prose, so the size of the result is also the offset of that byte.
  EXPECT_NE(static_cast<unsigned char>(whole[result.Text.size()]) & 0xC0, 0x80);
}

// ---- Link conditions over the links the index resolved.

constexpr char kLinkedID[] = "01HZX8K3Q4R5S6T7V8W9X0Y1Z2";

// A parent link stands in the child's frontmatter and points upwards. The two cycle notes name
// each other as parent, and the two dup.md files share a name, so each kind of awkward target has
// its own small group.
std::vector<FixtureNote> LinkNotes() {
  auto parent = [](const std::string& to) { return "---\nlinks:\n  - to: " + to + "\n    role: parent\n---\n"; };
  std::vector<FixtureNote> notes = {
      {"cycle/a.md", parent("b") + "a\n"},
      {"cycle/b.md", parent("a") + "b\n"},
      {"x/dup.md", "one\n"},
      {"y/dup.md", "two\n"},
      {"r/target.md", "the target\n"},
      {"r/ref.md", "see [[target]]\n"},
      {"r/jumper.md", "---\nlinks:\n  - to: target\n    role: jump\n---\njumps\n"},
      {"r/ided.md", std::string("---\nid: ") + kLinkedID + "\n---\ncarries an id\n"},
      {"r/toid.md", "see [[ided]]\n"},
      {"r/shows.md", "a picture: ![[pic.png]]\n"},
      {"r/web.md", "a site: [[https://example.com/page]]\n"},
  };
  // A chain of 18 notes: c00 above c01 above ... c17.
  notes.push_back({"chain/c00.md", "top\n"});
  // Each note names the one before it as parent, so c05 points to c04. The chain has 17 links, one
  // more than the depth limit allows from the top.
  for (int i = 1; i <= 17; ++i) notes.push_back({base::Sprintf("chain/c%02d.md", i), parent(base::Sprintf("c%02d", i - 1)) + "x\n"});
  return notes;
}

class RealLinks : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    fixture_ = new FixtureIndex(LinkNotes(), {{"r/pic.png", "reader/ocr", {{"a cat", "", nd::Selector()}}, "file"}});
  }
  static void TearDownTestSuite() {
    delete fixture_;
    fixture_ = nullptr;
  }

  // Asks the link finder directly with a condition made by hand, without a parsed query. The
  // finder needs only the vault from the request. The reads are declared before the finder, so
  // they live longer than it does.
  base::Result<std::set<std::string>> Find(const std::string& function, const std::string& target) {
    auto reads = fixture_->db().NoteQueryReads();
    sq::Evaluation req;
    req.Vault = fixture_->vault();
    LinkFinder finder(reads, req);
    sq::SetCondition condition;
    condition.Function = function;
    condition.Target = target;
    return finder.FindLinkSet(base::Context::Background(), condition);
  }

  static FixtureIndex* fixture_;
};

FixtureIndex* RealLinks::fixture_ = nullptr;

TEST_F(RealLinks, TheFunctionsByNamePathIdAssetAndAddress) {
  using Set = std::set<std::string>;
  struct Row {
    std::string function, target;
    Set want;
  } rows[] = {
      {"hasLinkTo", "target", {"r/ref.md", "r/jumper.md"}},
      {"hasLinkTo", "r/target.md", {"r/ref.md", "r/jumper.md"}},
      {"hasReferenceTo", "target", {"r/ref.md"}},
      {"hasJumpTo", "target", {"r/jumper.md"}},
      {"hasLinkFrom", "r/ref", {"r/target.md"}},
      {"hasReferenceFrom", "r/ref", {"r/target.md"}},
      {"hasJumpFrom", "r/jumper", {"r/target.md"}},
      {"hasJumpFrom", "r/ref", {}},
      {"hasLinkTo", std::string("note://") + kLinkedID, {"r/toid.md"}},
      {"hasLinkTo", "pic.png", {"r/shows.md"}},
      {"hasLinkFrom", "r/shows", {"r/pic.png"}},
      {"hasLinkTo", "https://example.com/page", {"r/web.md"}},
      {"isParentOf", "chain/c05", {"chain/c04.md"}},
      {"isChildOf", "chain/c05", {"chain/c06.md"}},
      {"isAncestorOf", "chain/c03", {"chain/c00.md", "chain/c01.md", "chain/c02.md"}},
      {"isAncestorOf", "cycle/a", {"cycle/b.md"}},
      {"isDescendantOf", "cycle/a", {"cycle/b.md"}},
  };
  for (const Row& row : rows) {
    auto got = Find(row.function, row.target);
    ASSERT_TRUE(got) << row.function << "(" << row.target << "): " << got.error().Message();
    EXPECT_EQ(*got, row.want) << row.function << "(" << row.target << ")";
  }
}

TEST_F(RealLinks, DepthLimitAndAmbiguousNames) {
  // c01 has 16 levels under it; c00 has 17.
  auto sixteen = Find("isDescendantOf", "chain/c01");
  ASSERT_TRUE(sixteen) << sixteen.error().Message();
  EXPECT_EQ(sixteen->size(), 16u);
  auto seventeen = Find("isDescendantOf", "chain/c00");
  ASSERT_FALSE(seventeen);
  EXPECT_TRUE(base::Is(seventeen.error(), sq::ErrExceedsLimit()));
  EXPECT_EQ(seventeen.error().Message(),
            "the query exceeds a limit: the hierarchy of chain/c00.md is deeper than 16 steps (MaxLinkDepth)");

  // A name shared by two notes is not settled by picking one. The error lists both paths so that
  // the user can write the one meant.
  auto ambiguous = Find("hasLinkTo", "dup");
  ASSERT_FALSE(ambiguous);
  EXPECT_EQ(GetTargetMessage(ambiguous.error()),
            "\"dup\" matches 2 notes: x/dup.md, y/dup.md; write the path");
}

// ---- Outside text reaches SQLite only as bound values.

TEST_F(RealIndex, HostileWordsConditionsAreOnlyMatchExpressions) {
  const std::string before = Snapshot();
  const std::string hostile[] = {
      "\"",
      "\") OR (\"x",
      "orchard\") OR 1=1 --",
      "path : x",
      "text : orchard",
      "'; DROP TABLE chunks; --",
      std::string("orch\0ard", 8),
      "NEAR(",
      "*",
      "orchard OR bees",
  };
  for (const std::string& text : hostile) {
    // The evaluation is built by hand so that the text reaches the search as it stands, without
    // going through the query language's own quoting. The run below only lends its place cache.
    sq::Evaluation req;
    req.Vault = fixture_->vault();
    req.Query.Conditions = {{.IsMeaning = false, .Text = text, .IsPositive = true}};
    req.Query.Root.Operator = sq::Operator::kLeaf;
    req.Query.Root.Leaf.Kind = sq::LeafKind::kWords;
    req.Scopes = sq::GetScopes(req.Query);
    std::vector<std::string> warnings;
    auto run = Start("words(\"x\")");
    WordSearch words(*documents_, *run->places, req, warnings);
    auto got = words.FindWords(ctx_, 0, {}, false);
    // Either outcome is accepted: a text that is a valid expression is searched, and another gives
    // the usual parse error. An error of another type would mean that the text had reached SQLite
    // as something other than a match expression.
    if (!got) {
      const auto* parse = base::As<sq::ParseError>(got.error());
      ASSERT_NE(parse, nullptr) << text << ": " << got.error().Message();
      EXPECT_EQ(parse->Problems[0].Message, "words takes an FTS5 expression, and this one is not valid");
    }
    EXPECT_EQ(Snapshot(), before) << text;
  }
  // A plain expression still finds: the bound parameter is the expression.
  auto run = Start("words(\"orchard OR bees\")");
  WordSearch words(*documents_, *run->places, run->req, run->warnings);
  auto got = words.FindWords(ctx_, 0, {}, false);
  ASSERT_TRUE(got);
  EXPECT_THAT(*got, SizeIs(5));  // two lines of alpha, removed.md, doc.pdf, book.epub
}

TEST_F(RealIndex, PathPrefixesMatchOnlyTheirOwnBytes) {
  const std::string before = Snapshot();
  struct Row {
    std::string prefix;
    std::vector<std::string> want;
  } rows[] = {
      {"%", {"%percent.md"}},
      {"_", {"_under.md"}},
      {"\\", {"\\back.md"}},
      {"b_", {}},
      {"bulk/b0%", {}},
  };
  for (const Row& row : rows) {
    auto listed = search_->ListDocuments(ctx_, fixture_->vault().ID, sq::DocumentQuery{.PathPrefixes = {row.prefix}});
    ASSERT_TRUE(listed) << row.prefix;
    EXPECT_EQ(Paths(*listed), row.want) << row.prefix;
    // Each of the three oddly named notes holds the word "prefix" once. A prefix taken as a
    // pattern could return all three, so the count shows that the word search treats it as the
    // listing does.
    auto words = search_->FindWords(ctx_, fixture_->vault().ID,
                                    sq::WordQuery{.Expression = "prefix", .PathPrefixes = {row.prefix}, .Limit = 10});
    ASSERT_TRUE(words) << row.prefix;
    EXPECT_EQ(words->size(), row.want.size()) << row.prefix;
    EXPECT_EQ(Snapshot(), before) << row.prefix;
  }
}

TEST_F(RealIndex, PropertyKeysAreExactTopLevelKeys) {
  const std::string before = Snapshot();
  struct Row {
    std::string key;
    std::vector<std::string> paths;
    int64_t value;
  } rows[] = {
      {"a.b", {"keys.md"}, 1},
      {"$.x", {"keys.md"}, 3},
      {"x' OR '1'='1", {"keys.md"}, 4},
      {"tags[0]", {"keys.md"}, 5},
      {"x", {"nested.md"}, 1},
  };
  for (const Row& row : rows) {
    auto values = reads_->ListPropertyValues(ctx_, fixture_->vault().ID, row.key);
    ASSERT_TRUE(values) << row.key;
    std::vector<std::string> paths;
    for (const auto& v : *values) paths.push_back(v.Path);
    EXPECT_EQ(paths, row.paths) << row.key;
    // An empty list has already failed the comparison of paths, and the guard keeps at(0) from
    // being called on it, so the remaining rows still run.
    if (!values->empty()) {
      EXPECT_EQ(values->at(0).Value.Kind, sq::PropertyKind::kInt) << row.key;
      EXPECT_EQ(values->at(0).Value.Int, row.value) << row.key;
    }
    EXPECT_EQ(Snapshot(), before) << row.key;
  }
}

}  // namespace
}  // namespace quorl::core::kernel::usecase::searchquery
