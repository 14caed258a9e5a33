/*
 * Checks the note cutter from the outside: chunk texts, ranges, locations and hashes, the effect
 * of profiles on headings, and the exact recipe strings. MakeNote stands in for the parser and
 * builds notes whose file is kFrontmatter followed by the body, so expected starts are body
 * offsets plus kBodyOffset. Most tests cut one note through CutOne, while the profile tests plug a
 * lambda into Profiles. The last two tests are tables for RemoveID and the recipes.
 */
#include "core/kernel/domain/chunking/notes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <memory>
#include <string>
#include <vector>

#include "base/hash.h"

namespace quorl::core::kernel::domain::chunking {
namespace {

namespace note = shared::note::domain;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Twenty bytes long, so a chunk at the start of the body is expected at 20.
constexpr std::string_view kFrontmatter = "---\ntitle: Plan\n---\n";

// A note whose body follows kFrontmatter in its file; headings are found at
// lines that begin with "#", as the parser would list them.
note::Note MakeNote(std::string title, std::string body, note::NoteType type = note::NoteType("note")) {
  note::Note n;
  n.Title = std::move(title);
  n.Type = std::move(type);
  n.Body = std::move(body);
  n.FileStat.Path = "plan.md";
  // The cutter works out where the body starts from this size less the body's length, so it must
  // count both parts.
  n.FileStat.Size = static_cast<int64_t>(kFrontmatter.size() + n.Body.size());
  int64_t line = 0;
  // Walks the body line by line. A last line without a line feed ends at the body's end, and the
  // step past it stops the loop.
  for (size_t start = 0; start < n.Body.size();) {
    size_t end = n.Body.find('\n', start);
    if (end == std::string::npos) end = n.Body.size();
    const std::string_view text = std::string_view(n.Body).substr(start, end - start);
    if (text.starts_with("#")) {
      // The count of marks is the level, and the one character after them is skipped: "## Beta"
      // gives level 2 and "Beta".
      const size_t marks = text.find_first_not_of('#');
      n.Headings.push_back({static_cast<int64_t>(marks), std::string(text.substr(marks + 1)), line,
                            static_cast<int64_t>(start)});
    }
    start = end + 1;
    ++line;
  }
  return n;
}

const int64_t kBodyOffset = static_cast<int64_t>(kFrontmatter.size());

std::vector<std::string> Texts(const std::vector<note::Heading>& headings) {
  std::vector<std::string> out;
  for (const auto& h : headings) out.push_back(h.Text);
  return out;
}

// Reads the small chunks only; the large chunk's own location is not included.
std::vector<std::string> Locations(const note::Chunk& large) {
  std::vector<std::string> out;
  for (const auto& s : large.Small) out.push_back(s.Location);
  return out;
}

note::NoteChunks CutOne(const CutNotes& cutter, const note::Note& n) {
  const std::vector<note::Note> notes = {n};
  auto out = cutter.Execute(notes);
  EXPECT_EQ(out.size(), 1u);
  // EXPECT_EQ does not stop the test, so at() is used to throw on an empty result instead of
  // reading past the end.
  return out.at(0);
}

TEST(CutNotesTest, EmptyBodyGetsTitleChunk) {
  // The range is empty but still placed after the frontmatter, and there are no small chunks
  // beneath the title.
  const auto got = CutOne(CutNotes{}, MakeNote("Plan", ""));
  ASSERT_EQ(got.Chunks.size(), 1u);
  EXPECT_EQ(got.Chunks[0].Text, "Plan");
  EXPECT_EQ(got.Chunks[0].Start, kBodyOffset);
  EXPECT_EQ(got.Chunks[0].Length, 0);
  EXPECT_EQ(got.Chunks[0].Location, "");
  EXPECT_THAT(got.Chunks[0].Small, IsEmpty());
}

// The index files each text under its hash; the cut hands it over, large
// and small chunks alike.
TEST(CutNotesTest, EveryChunkCarriesTheHashOfItsText) {
  std::string body = "# Part\n";
  // Ten sentences of twelve words, long enough for the section to be cut into several small
  // chunks.
  for (int i = 0; i < 120; ++i) body += "word" + std::to_string(i % 7) + (i % 12 == 11 ? ".\n" : " ");
  const auto got = CutOne(CutNotes{}, MakeNote("Plan", body));
  ASSERT_FALSE(got.Chunks.empty());
  size_t small = 0;
  for (const note::Chunk& large : got.Chunks) {
    EXPECT_EQ(large.Hash, base::Sha256Hex(large.Text));
    for (const note::Chunk& s : large.Small) {
      EXPECT_EQ(s.Hash, base::Sha256Hex(s.Text));
      ++small;
    }
  }
  // Guards the loop above: with no small chunks its inner checks would pass without testing
  // anything.
  EXPECT_GT(small, 1u);
}

TEST(CutNotesTest, IllegibleBodyGetsTitleChunkOverTheBody) {
  // Digits alone do not count as legible under the default thresholds, so the title stands in for
  // the body.
  const auto got = CutOne(CutNotes{}, MakeNote("Numbers", "1234 5678 9012\n"));
  ASSERT_EQ(got.Chunks.size(), 1u);
  EXPECT_EQ(got.Chunks[0].Text, "Numbers");
  EXPECT_EQ(got.Chunks[0].Start, kBodyOffset);
  // The range covers the whole body, line feed included: three groups of four digits and three
  // separators make 15.
  EXPECT_EQ(got.Chunks[0].Length, 15);
}

TEST(CutNotesTest, LargeChunkTextLeadsWithTitle) {
  const auto got = CutOne(CutNotes{}, MakeNote("Plan", "Buy milk"));
  ASSERT_EQ(got.Chunks.size(), 1u);
  const note::Chunk& large = got.Chunks[0];
  EXPECT_EQ(large.Text, "Plan\nBuy milk");
  EXPECT_EQ(large.Start, kBodyOffset);
  // Eight bytes of body, although the text with its title line has 13.
  EXPECT_EQ(large.Length, 8);
  ASSERT_EQ(large.Small.size(), 1u);
  EXPECT_EQ(large.Small[0].Text, "Buy milk");
  EXPECT_EQ(large.Small[0].Start, kBodyOffset);
  EXPECT_EQ(got.Recipe, "note-cut-1/large=-1+40/small=50+10/limit=1000");

  // The line feed stands even without a title.
  const auto untitled = CutOne(CutNotes{}, MakeNote("", "Buy milk"));
  EXPECT_EQ(untitled.Chunks.at(0).Text, "\nBuy milk");
}

TEST(CutNotesTest, SmallChunksAreCutBySectionAndCountFromFileStart) {
  // The lead text has 15 bytes with its line feed, so "# Alpha" begins at 15 in the body and at 35
  // in the file.
  const std::string body = "lead text here\n# Alpha\nfirst words\n## Beta\nsecond words";
  const note::Note n = MakeNote("T", body);
  const auto got = CutOne(CutNotes{}, n);
  // Without a profile the headings pass through untouched.
  EXPECT_EQ(got.Headings, n.Headings);
  ASSERT_EQ(got.Chunks.size(), 1u);
  const note::Chunk& large = got.Chunks[0];
  EXPECT_EQ(large.Start, kBodyOffset);
  EXPECT_EQ(large.Length, static_cast<int64_t>(body.size()));
  EXPECT_THAT(Locations(large), ElementsAre("", "Alpha", "Beta"));
  for (const note::Chunk& s : large.Small) {
    // Each small chunk's text is the file's bytes at its range.
    const std::string file = std::string(kFrontmatter) + body;
    EXPECT_EQ(file.substr(static_cast<size_t>(s.Start), static_cast<size_t>(s.Length)), s.Text);
    EXPECT_THAT(s.Opens, IsEmpty());
  }
  // The heading line belongs to its section's text, and the line feed before the next heading does
  // not.
  EXPECT_EQ(large.Small[1].Text, "# Alpha\nfirst words");

  // A note that opens with a heading has no small chunk without a location.
  const auto headed = CutOne(CutNotes{}, MakeNote("T", "# Alpha\nfirst words"));
  EXPECT_THAT(Locations(headed.Chunks.at(0)), ElementsAre("Alpha"));
  // Without headings every small chunk has an empty location.
  const auto plain = CutOne(CutNotes{}, MakeNote("T", "first words\nsecond words"));
  EXPECT_THAT(Locations(plain.Chunks.at(0)), ElementsAre(""));
}

TEST(CutNotesTest, BodyLongerThanFileCountsFromZero) {
  note::Note n = MakeNote("T", "some words");
  // A size of 0 less ten bytes of body would give -10; the offset is held at 0 instead.
  n.FileStat.Size = 0;
  const auto got = CutOne(CutNotes{}, n);
  EXPECT_EQ(got.Chunks.at(0).Start, 0);
  EXPECT_EQ(got.Chunks.at(0).Small.at(0).Start, 0);
}

TEST(CutNotesTest, ProfileWithoutChunksKeepsHeadingsAndRecipe) {
  CutNotes cutter;
  std::vector<std::string> asked;
  // Records each lookup, so the test can check that Profiles is asked once per note and in order.
  cutter.Profiles = [&](const note::NoteType& type) -> std::optional<note::NoteProfile> {
    asked.push_back(type.str());
    if (type != "card") return std::nullopt;
    note::NoteProfile p;
    p.HasChunks = false;
    return p;
  };
  const std::vector<note::Note> notes = {MakeNote("A", "# Head\nsome words", note::NoteType("card")),
                                         MakeNote("B", "# Head\nsome words")};
  const auto got = cutter.Execute(notes);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_THAT(asked, ElementsAre("card", "note"));
  // Switching chunks off also leaves out the title chunk that an illegible body would get.
  EXPECT_THAT(got[0].Chunks, IsEmpty());
  EXPECT_THAT(Texts(got[0].Headings), ElementsAre("Head"));
  EXPECT_EQ(got[0].Recipe, cutter.Recipe());
  EXPECT_EQ(got[0].Note.Title, "A");
  // The type without a profile takes the default one.
  EXPECT_EQ(got[1].Chunks.size(), 1u);
  EXPECT_EQ(got[1].Note.Title, "B");
}

TEST(CutNotesTest, EmptyHeadingLevelsIndexNoHeading) {
  CutNotes cutter;
  cutter.Profiles = [](const note::NoteType&) -> std::optional<note::NoteProfile> {
    note::NoteProfile p;
    // A list that is set but empty, as opposed to an unset one, which would keep both headings.
    p.HeadingLevels = std::vector<int64_t>{};
    return p;
  };
  const auto got = CutOne(cutter, MakeNote("T", "# One\nfirst words\n## Two\nsecond words"));
  EXPECT_THAT(got.Headings, IsEmpty());
  ASSERT_EQ(got.Chunks.size(), 1u);
  // With no headings left to part it, the body is one section without a location.
  EXPECT_THAT(Locations(got.Chunks[0]), ElementsAre(""));
}

TEST(CutNotesTest, HeadingLevelsChooseHeadings) {
  CutNotes cutter;
  cutter.Profiles = [](const note::NoteType&) -> std::optional<note::NoteProfile> {
    note::NoteProfile p;
    p.HeadingLevels = std::vector<int64_t>{2};
    return p;
  };
  const auto got = CutOne(cutter, MakeNote("T", "# One\nfirst words\n## Two\nsecond words\n### Three\nthird"));
  EXPECT_THAT(Texts(got.Headings), ElementsAre("Two"));
  // Lines count from 0 within the body, so the frontmatter does not shift them.
  EXPECT_EQ(got.Headings[0].Line, 2);
  // "# One" starts no section and leaves its text without a location, and the text under "###
  // Three" stays in the section of "Two".
  EXPECT_THAT(Locations(got.Chunks.at(0)), ElementsAre("", "Two"));
}

TEST(CutNotesTest, BlockIdentifiersRemovedFromChosenLevels) {
  CutNotes cutter;
  cutter.Profiles = [](const note::NoteType&) -> std::optional<note::NoteProfile> {
    note::NoteProfile p;
    // Only level 2 loses its identifiers. HeadingLevels stays unset, so the level-3 heading is
    // kept as written.
    p.IDHeadingLevels = {2};
    return p;
  };
  const auto got =
      CutOne(cutter, MakeNote("T", "## Intro ^x-1\nfirst words\n### Intro ^x-1\nsecond words\n## ^a1\nthird words"));
  // The level-2 heading left empty is not indexed; its section joins the one before.
  EXPECT_THAT(Texts(got.Headings), ElementsAre("Intro", "Intro ^x-1"));
  EXPECT_THAT(Locations(got.Chunks.at(0)), ElementsAre("Intro", "Intro ^x-1"));
  // Trimming the text leaves the heading's place and level as they were.
  EXPECT_EQ(got.Headings[0].Offset, 0);
  EXPECT_EQ(got.Headings[0].Level, 2);
}

TEST(RemoveIDTest, Table) {
  note::NoteProfile plain;
  note::NoteProfile digits;
  // Replaces the default letters, digits and "-" rule, so "x-1" fails here though the plain
  // profile would accept it.
  digits.IDPattern = std::make_shared<const re2::RE2>("[0-9]{3}");
  struct Case {
    std::string text;
    const note::NoteProfile* profile;
    std::string want;
  };
  // "Setup ^" stays because no character follows the mark, "^a_b" because of the underscore, and
  // "Setup ^a1 " because its last word is empty. A text that is nothing but an identifier becomes
  // empty.
  const Case cases[] = {
      {"Setup notes ^a1-b2", &plain, "Setup notes"},
      {"Setup ^", &plain, "Setup ^"},
      {"Setup ^a_b", &plain, "Setup ^a_b"},
      {"^a1", &plain, ""},
      {"Setup  ^a1", &plain, "Setup "},  // only the one space before the identifier goes
      {"Setup\t^a1", &plain, "Setup\t^a1"},  // a tab does not part words here
      {"Setup ^a1 ", &plain, "Setup ^a1 "},
      {"Intro ^123", &digits, "Intro"},
      {"Intro ^12a", &digits, "Intro ^12a"},
      {"Intro ^1234", &digits, "Intro ^1234"},  // the pattern must match the whole word
      {"Intro ^x-1", &digits, "Intro ^x-1"},
  };
  // The input is printed on failure, since the cases have no names.
  for (const Case& c : cases) EXPECT_EQ(RemoveID(c.text, *c.profile), c.want) << c.text;
}

TEST(RecipeTest, Table) {
  EXPECT_EQ(CutNotes{}.Recipe(), "note-cut-1/large=-1+40/small=50+10/limit=1000");
  // A zero takes the default, so only the limit differs from the line above.
  EXPECT_EQ((CutNotes{.Sizes = {0, 0, 0, 0, 1024}}.Recipe()), "note-cut-1/large=-1+40/small=50+10/limit=1024");
  // The large size is ignored for notes; thresholds and profiles do not enter.
  EXPECT_EQ((CutNotes{.Sizes = {300, 0, 0, 0, 0}, .Legibility = {0.9, 0.9}}.Recipe()),
            "note-cut-1/large=-1+40/small=50+10/limit=1000");
  EXPECT_EQ(GetTextVersionRecipe({}), "text-version-1/large=200+40/small=50+10/limit=1000");
  // The fields are large, small, large overlap, small overlap and limit. An overlap of 500 does
  // not fit a size of 300 and is cut to 299, one less than the size.
  EXPECT_EQ(GetTextVersionRecipe({300, 60, 500, 0, 0}), "text-version-1/large=300+299/small=60+10/limit=1000");
}

}  // namespace
}  // namespace quorl::core::kernel::domain::chunking
