/*
 * Checks deck reading against golden dumps, and the heading, id and projection helpers against
 * tables of small cases. Fixture decks are read twice, once with line feeds and once with carriage
 * returns, and both must give the same dump. The last test compares the deck's own heading scanner
 * with the note core on whatever Markdown the machine has installed, so what it covers varies from
 * one machine to another.
 */
#include "views-flashcards-studio/backend/domain/format/deck.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "shared/note/markdown/parse.h"
#include "views-flashcards-studio/backend/domain/format/scan.h"
#include "views-flashcards-studio/backend/domain/format/testing/dump.h"
#include "views-flashcards-studio/backend/domain/format/testing/fixtures.h"

namespace quorl::plugins::views_flashcards_studio::domain::format {
namespace {

namespace fs = std::filesystem;
using testing::CheckGolden;
using testing::Dump;
using testing::Fixtures;
using testing::ReadFile;

std::vector<fs::path> FixtureFiles(std::string_view folder) {
  std::vector<fs::path> out;
  for (const auto& entry : fs::directory_iterator(Fixtures() / folder)) {
    const std::string name = entry.path().filename().string();
    if (name.ends_with(".md") && !name.ends_with(".crlf.md")) out.push_back(entry.path());
  }
  // Directory order is unspecified; sorting makes the tests visit the files in the same order on
  // each run.
  std::sort(out.begin(), out.end());
  return out;
}

// Maps "decks/a.md" to "decks/a.crlf.md", the name under which the copy must be stored beside its
// note.
fs::path CrlfCopy(const fs::path& path) { return path.parent_path() / (path.stem().string() + ".crlf.md"); }

// Every deck fixture reads as its golden dump, and its carriage-return copy
// reads the same: the records hold normalised text.
TEST(DeckFormat, FixturesMatchTheirGoldenDumps) {
  const auto files = FixtureFiles("decks");
  // Stops the test when the folder holds too few notes, since a loop over no files would pass.
  ASSERT_GE(files.size(), 20u);
  for (const auto& path : files) {
    SCOPED_TRACE(path.filename().string());
    const std::string dump = Dump(ReadDeck(ReadFile(path), {}));
    EXPECT_EQ(CheckGolden(Fixtures() / "golden/decks" / (path.stem().string() + ".json"), dump), "");
    EXPECT_EQ(Dump(ReadDeck(ReadFile(CrlfCopy(path)), {})), dump);
  }
}

TEST(DeckFormat, EmptyBodyHasNothing) {
  const Deck deck = ReadDeck("", {});
  // Equal to a default deck in every field: an empty body gives no problem and no tail either.
  EXPECT_EQ(deck, Deck{});
}

TEST(DeckFormat, ReadHeadingSplitsOnlyAValidTrailingID) {
  struct Case {
    std::string_view text, heading, id;
  };
  // Rows with an empty id expect the heading back unchanged: upper case, nine characters, a
  // missing '^', a letter outside the alphabet or a tab before the id all leave the text whole.
  const Case cases[] = {
      {"Foo ^abcdefghjk", "Foo", "abcdefghjk"},
      {"Foo ^ABCDEFGHJK", "Foo ^ABCDEFGHJK", ""},
      {"Foo ^abcdefghj", "Foo ^abcdefghj", ""},
      {"Foo abcdefghjk", "Foo abcdefghjk", ""},
      {"Foo ^abcdefghjl", "Foo ^abcdefghjl", ""},  // l is not in the alphabet
      {"^abcdefghjk", "", "abcdefghjk"},
      {"Foo  ^abcdefghjk", "Foo ", "abcdefghjk"},
      {"Foo\t^abcdefghjk", "Foo\t^abcdefghjk", ""},  // only a blank separates
      {"", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto split = ReadHeading(c.text);
    EXPECT_EQ(split.Heading, c.heading);
    EXPECT_EQ(split.CardID, c.id);
    // Only headings that carried an id are written back, and the result must equal the input,
    // doubled blank included.
    if (!c.id.empty()) {
      EXPECT_EQ(WriteHeading(split.Heading, split.CardID), c.text);
    }
  }
  EXPECT_EQ(WriteHeading("Foo", ""), "Foo");
  EXPECT_EQ(WriteHeading("", "abcdefghjk"), "^abcdefghjk");
}

TEST(DeckFormat, HeadingLines) {
  struct Case {
    std::string_view line;
    int level;  // 0: no heading
    std::string_view text;
  };
  // Closing number signs are dropped only after white space, so "Foo#" keeps its sign and "C# ##"
  // becomes "C#". A heading needs white space after its opening signs unless the line ends there,
  // and may not be indented. Level 4 is outside the range asked for.
  const Case cases[] = {
      {"## Foo", 2, "Foo"},         {"##Foo", 0, ""},           {"###Word", 0, ""},
      {"##", 2, ""},                {"## #", 2, ""},            {"## Foo ##", 2, "Foo"},
      {"## Foo#", 2, "Foo#"},       {"## C# ##", 2, "C#"},      {" ## Foo", 0, ""},
      {"##\tFoo\t", 2, "Foo"},      {"## Foo\r", 2, "Foo"},     {"#### Deep", 0, ""},
      {"# One", 1, "One"},          {"## Foo \t##  ", 2, "Foo"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const auto h = ParseHeadingLine(c.line, 1, 3);
    if (c.level == 0) {
      EXPECT_FALSE(h);
      continue;
    }
    // Has to stop the test on failure, because the lines below read through h.
    ASSERT_TRUE(h);
    EXPECT_EQ(h->level, c.level);
    EXPECT_EQ(h->text, c.text);
  }
}

TEST(DeckFormat, ThreeCarriersOfOneIDGiveThreeProblems) {
  const Deck deck = ReadDeck(ReadFile(Fixtures() / "decks/duplicate_ids.md"), {});
  std::vector<int64_t> cards;
  for (const auto& p : deck.Problems) {
    if (p.Fault == fault::kDuplicateCardID) cards.push_back(p.Card);
  }
  // Card 2 does not carry the shared id. The first carrier is reported like the later ones, so
  // three carriers give three problems, not two.
  EXPECT_EQ(cards, (std::vector<int64_t>{0, 1, 3}));
}

TEST(DeckFormat, ProjectCutsAtOneHundredTwentyCharactersOutsideLinksAndEmphasis) {
  const std::string letters(121, 'a');
  const std::string pad(110, 'p');
  struct Case {
    std::string text, want;
  };
  // The pad fills 110 characters and a blank follows, so the link or emphasis starts at 111 and
  // runs across the cut at 120. The cut moves back to 111 and the trailing blank is trimmed, which
  // leaves the pad alone. For an embed the '!' goes with the link. The row with "é" holds 121
  // characters in 122 bytes and loses one 'x', which shows that characters are counted, not bytes.
  const Case cases[] = {
      {letters, std::string(120, 'a')},
      {std::string(120, 'b'), std::string(120, 'b')},
      {"  short  \nsecond line", "short"},
      {pad + " [[a long wikilink target]] end", pad},
      {pad + " ![[embedded picture name]] end", pad},
      {pad + " **bold words here** end", pad},
      {pad + " _some emphasis_ and more words", pad},
      {"[[" + std::string(130, 'w') + "]]", ""},
      {"é" + std::string(120, 'x'), "é" + std::string(119, 'x')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Project(c.text), c.want);
  }
}

TEST(DeckFormat, CreateIDMapsTheLowFiveBits) {
  struct Case {
    uint8_t byte;
    char want;
  };
  // Bytes on both sides of the mask: 32 & 31 is 0 and gives '0', 255 & 31 is 31 and gives 'z'.
  // Byte 18 gives 'j', not 'i', because the alphabet leaves out i.
  const Case cases[] = {{0, '0'}, {31, 'z'}, {32, '0'}, {255, 'z'}, {10, 'a'}, {18, 'j'}};
  for (const auto& c : cases) {
    const std::string id = CreateID([&](std::span<uint8_t> out) { std::fill(out.begin(), out.end(), c.byte); });
    EXPECT_EQ(id, std::string(10, c.want)) << int(c.byte);
    EXPECT_TRUE(IsValidID(id));
  }
  // A fill that writes nothing leaves the zeroed buffer as it was, so the id is ten times '0'.
  EXPECT_EQ(CreateID([](std::span<uint8_t>) {}), "0000000000");
}

// The deck scanner and the note core's heading extractor agree on the level-1
// and level-2 headings of real Markdown, except on lines of number signs
// alone, which a deck counts as empty card headings and the core does not.
TEST(DeckFormat, ScannerSeesTheHeadingsTheNoteCoreSees) {
  std::vector<fs::path> files;
  std::error_code ec;
  // The error code keeps a missing or unreadable folder from throwing. The walk then ends early
  // and the deck fixtures added below are still compared.
  for (auto it = fs::recursive_directory_iterator("/usr/share/doc", fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file(ec) && it->path().extension() == ".md") files.push_back(it->path());
  }
  for (const auto& entry : fs::directory_iterator(Fixtures() / "decks")) files.push_back(entry.path());
  for (const auto& path : files) {
    const std::string content = ReadFile(path);
    // Leaves out files above 8 MiB (8 << 20 = 8388608 bytes).
    if (content.size() > (8 << 20)) continue;
    SCOPED_TRACE(path.string());
    const auto note = shared::note::markdown::Parse(content, {});
    // A view into note, which must outlive it. The offsets on both sides count from the start of
    // this body, not of the file.
    const std::string_view body = note.Body;
    std::vector<std::pair<int64_t, int64_t>> ours, core;
    for (const auto& s : Sections(body, 1, 2)) {
      const std::string_view line = body.substr(s.head, s.from - s.head);
      // Keeps a heading only if its line holds something besides number signs and white space, the
      // one case where the two readers differ.
      if (line.find_first_not_of("# \t\r\n") != std::string_view::npos) ours.emplace_back(s.level, s.head);
    }
    for (const auto& h : note.Headings) {
      // The core also lists deeper headings, so they are dropped to match the levels 1 and 2 asked
      // of Sections.
      if (h.Level <= 2) core.emplace_back(h.Level, h.Offset);
    }
    EXPECT_EQ(ours, core);
  }
}

}  // namespace
}  // namespace quorl::plugins::views_flashcards_studio::domain::format
