#include <gtest/gtest.h>

#include "core/kernel/adapter/index/note/queries.h"
#include "core/kernel/adapter/index/note/testing/reads.h"
#include "core/kernel/adapter/index/note/repository.h"
#include "core/kernel/adapter/index/testing/temp_index.h"

namespace quorl::core::kernel::adapter::index::note {
namespace {

using index::testing::kV1;
using index::testing::kV2;  // registered, without notes
const VaultID kV9("V9");  // not in the index

// The fixture vault "queries_vault" in V1, behind a cache that every
// publication empties.
class NoteQueriesTest : public index::testing::IndexTest {
 protected:
  void SetUp() override {
    IndexTest::SetUp();
    cache_ = std::make_shared<Cache>();
    invalidating_ = db_->feed()->WatchAll([cache = cache_] { cache->Invalidate(); });
    testing::SaveFixtureVault(*db_, kV1, "queries_vault");
  }

  Repository repo() { return Repository(db_->write(), nullptr, db_->feed()); }
  Queries queries() { return Queries(db_->read(), cache_); }

  // One match as the golden lists spell it: path, the heading and its line
  // when a heading matched, and the shown name with its ranges marked.
  static std::string Show(const NameMatch& m) {
    const std::string& shown = m.Heading.empty() ? m.Title : m.Heading;
    std::string s = m.Path + " [" + m.Type.str() + "]";
    if (!m.Heading.empty()) s += " #" + std::to_string(m.Line);
    s += " " + shown;
    for (const auto& r : m.Ranges) s += " {" + std::to_string(r.Start) + "," + std::to_string(r.End) + "}";
    return s;
  }

  std::vector<std::string> Matches(const std::string& typed, int64_t limit, const VaultID& vault = kV1) {
    auto got = queries().GetNameMatches(ctx_, vault, typed, limit);
    EXPECT_TRUE(got) << got.error().Message();
    std::vector<std::string> out;
    if (got) {
      for (const auto& m : *got) out.push_back(Show(m));
    }
    return out;
  }

  std::shared_ptr<Cache> cache_;
  base::Listening invalidating_;
};

TEST_F(NoteQueriesTest, NameMatchesPutTitlesFirstAndAtMostTwoHeadingsANote) {
  // Thermodynamics has five headings that match; only its best two count.
  // The diary's title has an emoji before the word: two units each.
  EXPECT_EQ(Matches("entr", 20), (std::vector<std::string>{
                                     "Entropy.md [concept] Entropy {0,7}",
                                     "notes/diary.md [journal] \U0001F600 Entropy diary {3,10}",
                                     "Entropy.md [concept] #0 Entropy {0,7}",
                                     "Thermodynamics.md [concept] #4 Entropy {0,7}",
                                     "Thermodynamics.md [concept] #10 Entropy production {0,7}",
                                 }));
  // The title matches come first whatever the limit.
  EXPECT_EQ(Matches("ENTROPY", 3), (std::vector<std::string>{
                                       "Entropy.md [concept] Entropy {0,7}",
                                       "notes/diary.md [journal] \U0001F600 Entropy diary {3,10}",
                                       "Entropy.md [concept] #0 Entropy {0,7}",
                                   }));
  // Every typed word must match; each matched run is its own range.
  EXPECT_EQ(Matches("entropy he", 20),
            (std::vector<std::string>{"Thermodynamics.md [concept] #6 Entropy and heat {0,7} {12,16}"}));
  EXPECT_EQ(Matches("topic", 20), (std::vector<std::string>{"a/Topic.md [note] Topic {0,5}",
                                                            "b/Topic.md [note] Topic {0,5}",
                                                            "a/Topic.md [note] #0 Topic in a {0,5}",
                                                            "b/Topic.md [note] #0 Topic in b {0,5}"}));
  // Quotes typed are words like any other, not FTS5 syntax.
  EXPECT_EQ(Matches("\"entropy OR", 20), std::vector<std::string>());
}

// Names holding the bytes a highlight could be marked with keep them as
// text, and only the matched words are ranges.
TEST_F(NoteQueriesTest, NamesCannotForgeTheirHighlight) {
  Exec("UPDATE notes SET title = ?1 WHERE source_id = (SELECT id FROM sources WHERE path = 'Entropy.md')",
       {"\x03Zygote\x02 x\x02"});
  Exec("INSERT OR REPLACE INTO titles_fts (rowid, text) "
       "SELECT source_id, title FROM notes WHERE title = ?1", {"\x03Zygote\x02 x\x02"});
  Exec("INSERT INTO headings (id, note_id, line, level, text) "
       "SELECT 900, source_id, 99, 2, ?1 FROM notes WHERE title = ?2",
       {"a\x02" "b\x03 zygote \x02\x03\U0001F600", "\x03Zygote\x02 x\x02"});
  Exec("INSERT INTO headings_fts (rowid, text) SELECT id, text FROM headings WHERE id = 900");
  EXPECT_EQ(Matches("zyg", 20), (std::vector<std::string>{
                                    "Entropy.md [concept] \x03Zygote\x02 x\x02 {1,7}",
                                    "Entropy.md [concept] #99 a\x02" "b\x03 zygote \x02\x03\U0001F600 {5,11}",
                                }));
  // A NUL typed separates words like a blank.
  EXPECT_EQ(Matches(std::string("zygote\0x", 8), 20),
            (std::vector<std::string>{"Entropy.md [concept] \x03Zygote\x02 x\x02 {1,7} {9,10}"}));
}

TEST_F(NoteQueriesTest, NameMatchesRefuseALimitBelowOneAndReadNothingForBlanks) {
  auto zero = queries().GetNameMatches(ctx_, kV1, "entropy", 0);
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().Message(), "titles limit must be positive, got 0");
  ClearTrace();
  EXPECT_EQ(Matches(" \t\u3000 ", 20), std::vector<std::string>());
  EXPECT_EQ(traced_.size(), 0u);
  EXPECT_EQ(Matches("entropy", 20, kV9), std::vector<std::string>());
}

// 100 KB typed by a caller that never went through the search box match as
// their first 32 words: the words after, which no name holds, are not asked
// for.
TEST_F(NoteQueriesTest, NameMatchesReadTheFirstWordsOfALongText) {
  std::string words;
  for (int i = 0; i < 32; ++i) words += i > 0 ? " entropy" : "entropy";
  std::string page = words;
  while (page.size() < 100'000) page += " nowhere";
  const std::vector<std::string> want = Matches(words, 20);
  EXPECT_FALSE(want.empty());
  EXPECT_EQ(Matches(page, 20), want);
}

TEST(ParseMarkedNameTest, TextAndRangesInUTF16Units) {
  struct Case {
    std::string marked;
    std::string text;
    std::vector<UnitRange> ranges;
  };
  const std::vector<Case> cases = {
      {"a\x02" "bc\x03", "abc", {{1, 3}}},
      {"\U0001F600\x02" "a\x03 \x02" "b\x03", "\U0001F600a b", {{2, 3}, {4, 5}}},
      {"\x02\x03x", "x", {}},
      {"\x02" "a\x02" "b\x03", "ab", {{1, 2}}},  // an earlier open start is forgotten
      {"a\x03" "b\x02" "c", "abc", {}},         // a close without open, an open left at the end
      {"\xc3\x28\x02" "\xc3\xa9\x03", "\xef\xbf\xbd(\xc3\xa9", {{2, 3}}},  // an invalid byte reads as U+FFFD
  };
  for (const auto& c : cases) {
    auto [text, ranges] = internal::ParseMarkedName(c.marked);
    EXPECT_EQ(text, c.text) << c.marked;
    EXPECT_EQ(ranges, c.ranges) << c.marked;
  }
}

TEST(ChooseMarksTest, TakesTheFirstCharactersNoTextHolds) {
  using Marks = std::optional<std::pair<char32_t, char32_t>>;
  EXPECT_EQ(internal::ChooseMarks({}), Marks({U'\x02', U'\x03'}));
  EXPECT_EQ(internal::ChooseMarks({"a\x03", "b"}), Marks({U'\x02', U'\x01'}));
  EXPECT_EQ(internal::ChooseMarks({"\x01\x02\x03\x04\x05\x06\x07\x08", "\x0e\x0f\x10\x11\x12\x13\x14\x15\x16"
                                   "\x17\x18\x19\x1a\x1b\x1c\x1d\x1e\x1f\ue000"}),
            Marks({U'\ue001', U'\ue002'}));
  // Marks given apart from the usual ones are parsed the same way.
  auto [text, ranges] = internal::ParseMarkedName("\x02" "a\ue001" "b\ue002", U'\ue001', U'\ue002');
  EXPECT_EQ(text, "\x02" "ab");
  EXPECT_EQ(ranges, (std::vector<UnitRange>{{2, 3}}));
}

TEST_F(NoteQueriesTest, NotesAndTypesAtPathsComeOnceAndAreKeptUntilAChange) {
  const std::vector<std::string> paths = {"Entropy.md", "Entropy.md", "Photo.png", "nowhere.md", "notes/diary.md"};
  auto notes = queries().GetNotes(ctx_, kV1, paths);
  ASSERT_TRUE(notes) << notes.error().Message();
  const std::unordered_map<std::string, NoteRef> want = {
      {"Entropy.md", {"Entropy.md", "Entropy", "01HQ0000000000000000000001"}},
      {"notes/diary.md", {"notes/diary.md", "\U0001F600 Entropy diary", ""}},
  };
  EXPECT_EQ(*notes, want);
  auto types = queries().GetTypes(ctx_, kV1, paths);
  ASSERT_TRUE(types) << types.error().Message();
  EXPECT_EQ(*types, (std::unordered_map<std::string, NoteType>{{"Entropy.md", NoteType("concept")},
                                                               {"notes/diary.md", NoteType("journal")}}));

  // The image and the missing path are known to hold no note now.
  ClearTrace();
  EXPECT_EQ(*queries().GetNotes(ctx_, kV1, paths), want);
  EXPECT_EQ(queries().GetTypes(ctx_, kV1, {"Photo.png"})->size(), 0u);
  EXPECT_EQ(traced_.size(), 0u);

  // A save in any vault empties the cache; without one every call reads.
  ASSERT_TRUE(repo().Save(ctx_, kV2, {testing::ParseFixtureNote("queries_vault", "case.md")}));
  ClearTrace();
  EXPECT_EQ(*queries().GetNotes(ctx_, kV1, paths), want);
  EXPECT_EQ(Traced("json_each"), 1);
  EXPECT_EQ(*Queries(db_->read(), nullptr).GetNotes(ctx_, kV1, paths), want);

  EXPECT_TRUE(queries().GetNotes(ctx_, kV9, paths)->empty());
  EXPECT_TRUE(queries().GetTypes(ctx_, kV9, paths)->empty());
  EXPECT_TRUE(queries().GetNotes(ctx_, kV1, {})->empty());
}

TEST_F(NoteQueriesTest, NamedPathsAndPathsOfAType) {
  using Paths = std::vector<std::string>;
  EXPECT_EQ(*queries().GetNamedPaths(ctx_, kV1, "topic"), (Paths{"a/Topic.md", "b/Topic.md"}));
  // Names that differ only in case are both listed.
  EXPECT_EQ(*queries().GetNamedPaths(ctx_, kV1, "CASE"), (Paths{"Case.md", "case.md"}));
  EXPECT_EQ(*queries().GetNamedPaths(ctx_, kV1, "Photo"), Paths());
  EXPECT_EQ(*queries().GetNamedPaths(ctx_, kV9, "topic"), Paths());

  EXPECT_EQ(*queries().GetPathsOfType(ctx_, kV1, NoteType("concept")), (Paths{"Entropy.md", "Thermodynamics.md"}));
  EXPECT_EQ(*queries().GetPathsOfType(ctx_, kV1, NoteType("Concept")), Paths());
  EXPECT_EQ(*queries().GetPathsOfType(ctx_, kV9, NoteType("concept")), Paths());
}

TEST_F(NoteQueriesTest, HeadingsOfNotesThatHaveThem) {
  using shared::note::domain::Heading;
  auto got = queries().GetHeadings(ctx_, kV1, {"notes/diary.md", "a/x.md", "Photo.png", "nowhere.md"});
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(*got, (std::unordered_map<std::string, std::vector<Heading>>{
                      {"notes/diary.md", {Heading{1, "Monday", 0, 0}, Heading{1, "Tuesday", 4, 0}}}}));
  EXPECT_TRUE(queries().GetHeadings(ctx_, kV9, {"notes/diary.md"})->empty());
  EXPECT_TRUE(queries().GetHeadings(ctx_, kV1, {})->empty());
}

TEST_F(NoteQueriesTest, TheOpeningNoteIsTheEarliestStillThere) {
  auto first = queries().GetOpeningNote(ctx_, kV1);
  ASSERT_TRUE(first) << first.error().Message();
  EXPECT_EQ(*first, (NoteRef{"Case.md", "Case", ""}));
  ASSERT_TRUE(repo().Remove(ctx_, kV1, {"Case.md"}));
  EXPECT_EQ(*queries().GetOpeningNote(ctx_, kV1), (NoteRef{"Entropy.md", "Entropy", "01HQ0000000000000000000001"}));
  EXPECT_EQ(*queries().GetOpeningNote(ctx_, kV2), std::nullopt);
  EXPECT_EQ(*queries().GetOpeningNote(ctx_, kV9), std::nullopt);
}

TEST_F(NoteQueriesTest, WhetherTheIndexHoldsAVaultAndItsCounts) {
  EXPECT_TRUE(*queries().Has(ctx_, kV1));
  EXPECT_TRUE(*queries().Has(ctx_, kV2));
  EXPECT_FALSE(*queries().Has(ctx_, kV9));
  // Eleven notes; headings: Entropy 1, Thermodynamics 6, diary 2, the two
  // topics 1 each, odd 1.
  EXPECT_EQ(*queries().GetSummary(ctx_, kV1), (VaultSummary{11, 12}));
  EXPECT_EQ(*queries().GetSummary(ctx_, kV2), (VaultSummary{0, 0}));
  EXPECT_EQ(*queries().GetSummary(ctx_, kV9), (VaultSummary{0, 0}));
}

TEST_F(NoteQueriesTest, FileStatsOfEveryNote) {
  auto got = queries().GetFileStats(ctx_, kV1);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->size(), 11u);
  EXPECT_FALSE(got->contains("Photo.png"));
  const auto& stat = got->at("notes/diary.md");
  EXPECT_EQ(stat.Path, "notes/diary.md");
  EXPECT_EQ(stat.Size, testing::ParseFixtureNote("queries_vault", "notes/diary.md").Note.FileStat.Size);
  EXPECT_EQ(stat.ModTime, base::Time::FromUnixNanos(1000));
  EXPECT_TRUE(queries().GetFileStats(ctx_, kV9)->empty());
}

}  // namespace
}  // namespace quorl::core::kernel::adapter::index::note
