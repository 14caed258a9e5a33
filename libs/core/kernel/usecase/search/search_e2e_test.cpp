// The plain search and the text searches over the fixture vault: a real
// index, real files, and the hashed search source.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "base/format.h"
#include "core/kernel/container/testing/search/fixture.h"
#include "core/kernel/usecase/search/search.h"
#include "core/kernel/usecase/search/testing/problems.h"
#include "core/kernel/usecase/search/text.h"

namespace quorl::core::kernel::usecase::search {
namespace {

using shared::note::domain::Selector;
using shared::note::domain::TextSegment;

// More than 1200 bytes in one paragraph; "zebra" opens its 15th line.
std::string LongNote() {
  // A filler line is 105 bytes, so "zebra" stands at byte 8 + 14 * 105 = 1478. A passage cut to
  // 1200 bytes from the start of the paragraph would miss it.
  std::string text = "# Long\n\n";
  for (int line = 0; line < 30; ++line) {
    text += line == 14 ? "zebra" : "filler";
    for (int i = 0; i < 14; ++i) text += " filler";
    text += "\n";
  }
  return text;
}

// Gives each test a search over the same small vault. The search is assembled in the constructor
// body because it needs the fixture and the problem recorder, which are declared before it and
// therefore exist by then and are destroyed after it.
class SearchE2ETest : public ::testing::Test {
 protected:
  // The tests rely on the exact wording here: expected paths, line numbers and a similarity follow
  // from it, so an added word or line can change their results. The two segments of the derived
  // text carry different selectors, which lets a test tell which one was found.
  SearchE2ETest()
      : fixture_(
            {
                {"garden.md",
                 "---\ntitle: Garden\n---\n# Tomatoes\n\nTomatoes need sun and water.\n\n## Pests\n\nAphids eat the "
                 "leaves.\n"},
                {"kitchen.md", "# Recipes\n\nA sauce of tomatoes and basil.\n"},
                {"travel.md", "# Trips\n\nThe train to Lisbon was slow.\n"},
                {"long.md", LongNote()},
            },
            {{.path = "manual.pdf",
              .version = "ocr/main",
              .segments = {TextSegment{"Bicycle repair. ", "Repair", Selector("{\"page\":1}")},
                           TextSegment{"Oil the chain weekly.", "", Selector("{\"page\":2}")}}}}) {
    // The source is handed the fixture's index as well, since it looks up its chunk matches there
    // to turn them into results.
    search_ = Search::New(fixture_.search(), fixture_.readers(), fixture_.texts(),
                          {std::make_shared<Source>(fixture_.source(), fixture_.search())}, problems_);
  }

  // A failed search is recorded and gives an empty list, so a test goes on to its own checks. The
  // message is built only on failure, so error() is not read from a good result.
  std::vector<SearchResult> Find(std::string_view text, Mode mode) {
    auto got = search_.Execute(ctx_, fixture_.vault(), text, GetTypingParameters(mode, 10));
    EXPECT_TRUE(got) << text << ": " << got.error().Message();
    return got ? *got : std::vector<SearchResult>{};
  }

  // Several passages of one file fold into one path, so comparisons made through this ignore both
  // order and number of passages.
  static std::set<std::string> Paths(const std::vector<SearchResult>& results) {
    std::set<std::string> out;
    for (const auto& r : results) out.insert(r.Path);
    return out;
  }

  const base::Context ctx_ = base::Context::Background();
  container::testing::search::FixtureIndex fixture_;
  std::shared_ptr<testing::RecordedProblems> problems_ = std::make_shared<testing::RecordedProblems>();
  Search search_;
};

TEST_F(SearchE2ETest, EveryModeFindsWhatTheVaultHolds) {
  struct Case {
    std::string text;
    Mode mode;
    std::set<std::string> paths;
  };
  const std::vector<Case> cases = {
      {"lisbon", Mode::kWords, {"travel.md"}},
      {"tomat", Mode::kWords, {"garden.md", "kitchen.md"}},  // the last word is a prefix
      {"pests", Mode::kNames, {"garden.md"}},
      {"aphids leaves", Mode::kMeaning, {"garden.md"}},
      {"train lisbon", Mode::kMeaning, {"travel.md"}},
      {"chain", Mode::kWords, {"manual.pdf"}},
      {"basil", Mode::kAll, {"kitchen.md"}},
      {"nothing matches this", Mode::kWords, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Paths(Find(c.text, c.mode)), c.paths) << c.text;
  // A failing meaning source does not fail Execute, and words alone may still find the file. This
  // check is what would reveal such a failure.
  EXPECT_TRUE(problems_->Errors().empty());
}

TEST_F(SearchE2ETest, PassagesCarryTheirTextLineAndScores) {
  auto words = Find("aphids", Mode::kAll);
  // Stops the test here if the count is wrong, since the lines below index the first element.
  ASSERT_EQ(words.size(), 1u);
  EXPECT_EQ(words[0].Text, "Aphids eat the leaves.");
  EXPECT_EQ(words[0].MatchLine, 6);
  EXPECT_TRUE(words[0].WordScore.has_value());
  EXPECT_GT(*words[0].WordScore, 0);
  ASSERT_TRUE(words[0].Similarity.has_value());  // found by meaning as well
  // 0.5 is 1 / sqrt(4), the cosine between a single word and a text of four different words that
  // includes it.
  EXPECT_NEAR(*words[0].Similarity, 0.5, 0.02);  // one word of four

  auto derived = Find("chain", Mode::kWords);
  ASSERT_EQ(derived.size(), 1u);
  EXPECT_EQ(derived[0].Text, "Oil the chain weekly.");
  // The word is in the second segment, so page 2 shows that the selector belongs to the segment
  // found and not simply to the file's first one.
  EXPECT_EQ(derived[0].Selector.str(), "{\"page\":2}");
  EXPECT_EQ(derived[0].VersionID, "ocr/main");
}

TEST_F(SearchE2ETest, TypedPunctuationIsSearchedAsWords) {
  const PlainFinder finder(search_);
  SearchText text(finder);
  // These inputs hold things that full-text query syntax gives a meaning to, such as an unclosed
  // quote, a bare star, a column prefix or a dangling operator. The loop checks only that each
  // search succeeds, not what it finds.
  for (std::string typed : {"\") OR *", "path:x", "NEAR(", "\"", "*", "lisbon\" OR \"basil", "a AND", "-train"}) {
    auto got = text.Execute(ctx_, fixture_.vault(), SearchResultQuery{.Query = typed});
    EXPECT_TRUE(got) << typed << ": " << got.error().Message();
  }
  // By words, OR is a word like the others, and no chunk holds all three.
  EXPECT_TRUE(Find("lisbon\" OR \"basil", Mode::kWords).empty());
  // A stray quote after the word changes nothing: the result is the same as for the plain word.
  EXPECT_EQ(Paths(Find("lisbon\"", Mode::kWords)), std::set<std::string>{"travel.md"});
}

TEST_F(SearchE2ETest, APluginsPassageIsCutAndStillDescribesTheFile) {
  const PlainFinder finder(search_);
  SearchText text(finder);
  auto got = text.Execute(ctx_, fixture_.vault(), SearchResultQuery{.Query = "zebra", .Kinds = {SourceKind("note")}});
  ASSERT_TRUE(got) << got.error().Message();
  ASSERT_EQ(got->size(), 1u);
  const SearchResult& r = (*got)[0];
  // The paragraph is over 3000 bytes long, so the passage has to be cut. The lower bound shows
  // that it still fills most of the allowed size and is not trimmed down to the matching line.
  EXPECT_LE(r.Text.size(), 1200u);
  EXPECT_GT(r.Text.size(), 1000u);
  const std::string file = fixture_.tree().Read("long.md");
  // Start and Length must describe the cut passage, in bytes of the file on disk, and not the
  // longer paragraph it was taken from.
  EXPECT_EQ(file.substr(static_cast<size_t>(r.Start), static_cast<size_t>(r.Length)), r.Text);
  // MatchOffset counts from the start of the passage, unlike Start, which counts from the start of
  // the file.
  EXPECT_EQ(r.Text.substr(static_cast<size_t>(r.MatchOffset), 5), "zebra");
  // The line is the file's, counted from 0, and not the passage's. The match lies beyond byte
  // 1200, so a passage of at most that size that contains it must begin further down the file.
  EXPECT_EQ(r.MatchLine, 16);  // the heading, a blank line and 14 lines before it
}

TEST_F(SearchE2ETest, WindowSearchesAnswerNotesTypesAndNames) {
  adapter::index::note::Queries queries = fixture_.db().NoteQueries();
  // Reports no tab kinds for any path, so the type expected below has to come from the note
  // itself.
  class NoTabs final : public port::notequery::TabKinds {
   public:
    base::Result<std::unordered_map<std::string, std::string>> ListTabKinds(const base::Context&, const Vault&,
                                                                            const std::vector<std::string>&) override {
      return std::unordered_map<std::string, std::string>{};
    }
  };
  NoTabs tabs;
  const PlainFinder finder(search_);
  // The same queries object fills two of the finder's parameters.
  FindText find(finder, queries, queries, tabs);
  auto got = find.Execute(ctx_, fixture_.vault(), "tomatoes", Mode::kWords, 10);
  ASSERT_TRUE(got) << got.error().Message();
  // The title comes from the frontmatter; the note's first heading says "Tomatoes". A missing path
  // makes at() throw, which also fails the test.
  EXPECT_EQ(got->Notes.at("garden.md").Title, "Garden");
  EXPECT_EQ(got->Types.at("kitchen.md").str(), "note");

  FindNames names(GetNameMatches(queries), tabs);
  // In kitchen.md only the heading "Recipes" contains "rec"; neither its path nor its body does. A
  // hit there shows that section names are matched, and by their beginning.
  auto matched = names.Execute(ctx_, fixture_.vault(), "rec", 0);
  ASSERT_TRUE(matched) << matched.error().Message();
  ASSERT_FALSE(matched->Matches.empty());
  EXPECT_EQ(matched->Matches[0].Path, "kitchen.md");
}

// A large note holding a word on every line, its hits all better than a
// small note's one, crowds nothing out: the small note is on the first page
// of the search box in every mode that searches words, and of a plugin's
// search, beside as many passages of the large note as each allows.
TEST(CrowdedSearchTest, AFileWithManyHitsLeavesRoomForTheOthers) {
  std::string big = "# Foxes\n\n";
  for (int paragraph = 0; paragraph < 40; ++paragraph) {
    // Gives 200 lines in 40 paragraphs, each with the word three times and a number of its own
    // that keeps the lines distinct.
    for (int line = 0; line < 5; ++line) big += "fox fox fox " + std::to_string(paragraph * 5 + line) + "\n";
    big += "\n";
  }
  const std::vector<container::testing::search::FixtureNote> notes = {
      {"big.md", big},
      {"small.md", "# Walk\n\nOn the long walk home past the old mill we saw a fox near the river bank.\n"},
      {"other.md", "# Other\n\nNothing of the kind here.\n"},
  };
  container::testing::search::FixtureIndex fixture(notes);
  auto problems = std::make_shared<testing::RecordedProblems>();
  const Search search = Search::New(fixture.search(), fixture.readers(), fixture.texts(),
                                    {std::make_shared<Source>(fixture.source(), fixture.search())}, problems);
  const base::Context ctx = base::Context::Background();
  const std::set<std::string> both = {"big.md", "small.md"};
  for (Mode mode : {Mode::kWords, Mode::kAll}) {
    // A limit of 2 is the tightest case: both files fit only if the large note takes a single
    // place, however many of its hits rank above the small note's.
    for (int64_t limit : {1, 2, 10, 20}) {
      auto got = search.Execute(ctx, fixture.vault(), "fox", GetTypingParameters(mode, limit));
      ASSERT_TRUE(got) << got.error().Message();
      std::set<std::string> paths;
      for (const auto& r : *got) paths.insert(r.Path);
      // The best hits are the large note's; one result has room for it alone.
      EXPECT_EQ(paths, limit == 1 ? std::set<std::string>{"big.md"} : both)
          << "mode " << static_cast<int>(mode) << " limit " << limit;
    }
  }
  const PlainFinder finder(search);
  const SearchText text(finder);
  for (int64_t each : {0, 1, 5}) {
    auto got = text.Execute(ctx, fixture.vault(), SearchResultQuery{.Query = "fox", .Limit = 10, .ResultsPerSource = each});
    ASSERT_TRUE(got) << got.error().Message();
    std::map<std::string, int64_t> per_file;
    for (const auto& r : *got) ++per_file[r.Path];
    // With each at 0 the test expects three passages per file. Even at 5 the total is 5 + 1 = 6,
    // below the limit of 10, so it is the cap per file that decides the counts.
    const int64_t most = each > 0 ? each : 3;
    // Comparing the whole map also proves that other.md, which lacks the word, is not among the
    // results.
    EXPECT_EQ(per_file, (std::map<std::string, int64_t>{{"big.md", most}, {"small.md", 1}})) << "each " << each;
  }
  EXPECT_TRUE(problems->Errors().empty());
}

// Notes of every heading shape, cut as the vault scan cuts them: every word
// of their bodies is found by words, and a data dump is not.
TEST(RealCutSearchTest, EveryBodyWordOfARealNoteIsFound) {
  // The headings cover dates, an impossible date, a time, bare numbers, an emoji, non-Latin
  // script, punctuation, links and code. Whatever the heading looks like, the words beneath it
  // must stay searchable.
  const std::vector<container::testing::search::FixtureNote> notes = {
      {"Daily/2026-03-02.md",
       "---\ntitle: \"2026-03-02\"\ntype: daily\n---\n\n# 2026-03-02\n\n- Morning: [[Team meeting 2026-03-02]].\n"
       "- Afternoon: read a chapter from the [[Reading list]].\n"},
      {"Daily/2026-03-04.md",
       "---\ntitle: \"2026-03-04\"\ntype: daily\n---\n\n# 2026-03-04\n\n- Cooked [[Recipe - lentil soup]].\n"
       "- Updated the [[Weekly plan]].\n"},
      {"date.md", "# 2027-01-05\n\nwalked gorvany\n"},
      {"date-words.md", "## 2027-01-05 notes\n\nbrisket telmora\n"},
      {"no-such-date.md", "# 2027-13-45\n\nquillet\n"},
      {"time.md", "## 12:30\n\nlunch pembrast\n"},
      {"year.md", "# 2027\n\nyearly sondrik\n"},
      {"number.md", "# 12345\n\nnumbered vaskel\n"},
      {"emoji.md", "# \xF0\x9F\x8E\x89\n\nballoons trevick\n"},
      {"cjk.md", "# \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\n\nwritten furlinda\n"},
      {"punctuation.md", "# ?! (--) #\n\nclosing marlupe\n"},
      {"trailing.md", "# 2027-01-05 ##\n\ntrailing quombit\n"},
      {"setext.md", "2027-01-05\n==========\n\nsetext dravonel\n"},
      {"links.md", "# [[Team meeting]] and [docs](https://example.com/x/2027/01/05)\n\nlinked hesperin\n"},
      {"code.md", "# `make_install` 2027-01-05\n\ncode ostravel\n"},
      {"table.md", "# 2027-01-05\n\n| Date | Item |\n|---|---|\n| 2021-06-11 | bread tarvolen |\n"},
      {"html.md", "# 2027-01-05\n\n<div class=\"note\"><p>milk zentrova</p></div>\n"},
      {"sections.md",
       "# Week\n\n## Monday\n\nfirst glavien\n\n#### 2021-06-11\nbread paper read kadarodo\n\n### 18:00\n"
       "supper wendrash\n"},
      {"dump.md",
       "# Dump\n\n00000000: 69b9 4b0d 982e 85bb 55b6 72a8 7263 7acd  i.K.....U.r.rcz.\n"
       "00000010: 7466 fcb6 0e0e 8ff1 8463 b0e4 b2ba 2970  tf.......c....)p\n"},
  };
  // The empty list stands where the other fixture passes its derived texts, so only notes are
  // indexed here.
  container::testing::search::FixtureIndex fixture(notes, {}, container::testing::search::NoteCut::kReal);
  auto problems = std::make_shared<testing::RecordedProblems>();
  // Without meaning sources, a hit can come only from the word or name ranker and never from mere
  // similarity.
  const Search search = Search::New(fixture.search(), fixture.readers(), fixture.texts(), {}, problems);
  const PlainFinder finder(search);
  const SearchText text(finder);
  const base::Context ctx = base::Context::Background();
  auto found = [&](const std::string& word) {
    std::set<std::string> paths;
    // The limit is far above the number of notes, so a word shared by several of them does not
    // push the expected one out of the results.
    auto got = text.Execute(ctx, fixture.vault(), SearchResultQuery{.Query = word, .Limit = 500});
    EXPECT_TRUE(got) << word << ": " << got.error().Message();
    if (got) {
      for (const auto& r : *got) paths.insert(r.Path);
    }
    return paths;
  };
  for (const auto& note : notes) {
    // The dump's body is meant not to be found, so it is checked separately below.
    if (note.path == "dump.md") continue;
    // Every run of ASCII letters after the frontmatter is a body word.
    const std::string_view content = note.content;
    // The opening marker has no newline before it, so the first match is the closing one, and
    // adding its 5 bytes lands on the text after it.
    size_t at = content.starts_with("---\n") ? content.find("\n---\n") + 5 : 0;
    while (at < content.size()) {
      // Digits, underscores and the bytes of emoji or other scripts end a word, so "make_install"
      // is looked up as "make" and "install". Markup is not stripped: tag and attribute names such
      // as "div" and "class" have to be found too.
      const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
      if (!letter(content[at])) {
        ++at;
        continue;
      }
      size_t end = at;
      while (end < content.size() && letter(content[end])) ++end;
      const std::string word(content.substr(at, end - at));
      EXPECT_TRUE(found(word).contains(note.path)) << word << " in " << note.path;
      // The run holds at least the letter tested above, so every round moves forward.
      at = end;
    }
  }
  // Here the whole set is compared: the word must find its own note and no other, which the loop
  // above does not check.
  EXPECT_EQ(found("Cooked"), std::set<std::string>{"Daily/2026-03-04.md"});
  EXPECT_EQ(found("kadarodo"), std::set<std::string>{"sections.md"});
  // The dump keeps only its title.
  EXPECT_TRUE(found("7acd").empty());
  // Finding the note by its title shows that it was indexed, so the empty result above is due to
  // its body being left out.
  EXPECT_EQ(found("Dump"), std::set<std::string>{"dump.md"});
  EXPECT_TRUE(problems->Errors().empty());
}

}  // namespace
}  // namespace quorl::core::kernel::usecase::search
