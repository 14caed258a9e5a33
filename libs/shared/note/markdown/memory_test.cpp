// Parsing a note holds at most eight times the note's bytes at any moment,
// however its frontmatter or links are shaped, so that a large note cannot
// take the program's memory.
#include <gtest/gtest.h>

#include <string>

#include "shared/note/markdown/parse.h"
#include "shared/note/markdown/testing/peak_memory.h"

namespace quorl::shared::note::markdown {
namespace {

constexpr int64_t kMostPerByte = 8;

// What one parse gave and the most memory it held, kept together so that a test can check the
// result before the bound.
struct Measured {
  domain::Note note;
  int64_t peak = 0;
};

// Parses text as the note "Big.md" under a counter. The counter starts after text and stat are
// built and is read while the parsed note is still held.
Measured ParseCounted(const std::string& text) {
  domain::FileStat stat;
  stat.Path = "Big.md";
  testing::PeakMemory counted;
  // The peak starts as 0 and is filled in on the next line, because it can be read only once Parse
  // has returned.
  Measured out{Parse(text, stat), 0};
  out.peak = counted.Peak();
  return out;
}

// Short keys with short values are the costly shape: the text is 17,777,794 bytes, under 18 a key,
// so the bound leaves about 142 bytes of memory for each entry.
TEST(ParseMemoryTest, AMillionFrontmatterKeysStayWithinEightTimesTheirBytes) {
  constexpr int kKeys = 1000000;
  std::string text = "---\n";
  for (int i = 0; i < kKeys; ++i) text += "key" + std::to_string(i) + ": " + std::to_string(i) + "\n";
  text += "---\nBody.\n";

  const Measured m = ParseCounted(text);
  EXPECT_EQ(m.note.FrontmatterErr, "");
  // Stops here when keys are missing, before the lookups by name below.
  ASSERT_EQ(m.note.Frontmatter.size(), static_cast<size_t>(kKeys));
  EXPECT_EQ(m.note.Frontmatter.at("key999999").int_value(), 999999);
  EXPECT_EQ(m.note.Frontmatter.at("key0").literal(), "0");
  EXPECT_LE(m.peak, kMostPerByte * static_cast<int64_t>(text.size()))
      << "peak " << m.peak << " bytes for a note of " << text.size();
}

// Every target differs, so none can be dropped as a repeat. At about 15 bytes a link, the bound
// leaves some 119 bytes for each.
TEST(ParseMemoryTest, ALineOfDistinctWikilinksStaysWithinEightTimesItsBytes) {
  constexpr int kLinks = 100000;
  std::string text;
  for (int i = 0; i < kLinks; ++i) text += "[[Note " + std::to_string(i) + "]] ";
  text += "\n";

  const Measured m = ParseCounted(text);
  // Ends the test on a wrong count, since the next lines index the first and the last link.
  ASSERT_EQ(m.note.Links.size(), static_cast<size_t>(kLinks));
  EXPECT_EQ(m.note.Links[kLinks - 1].Target, (domain::Address{domain::kSchemeName, "Note 99999"}));
  EXPECT_EQ(m.note.Links[0].Role, domain::kRoleRef);
  EXPECT_LE(m.peak, kMostPerByte * static_cast<int64_t>(text.size()))
      << "peak " << m.peak << " bytes for a note of " << text.size();
}

// The same wikilink again and again: the room counted for them is given back.
TEST(ParseMemoryTest, ALineOfOneRepeatedWikilinkStaysWithinEightTimesItsBytes) {
  std::string text;
  // Five bytes a link make 200000 pairs of brackets in a body of 1,000,001 bytes, but the single
  // target "x" is kept once.
  for (int i = 0; i < 200000; ++i) text += "[[x]]";
  text += "\n";

  const Measured m = ParseCounted(text);
  ASSERT_EQ(m.note.Links.size(), 1u);
  EXPECT_LE(m.peak, kMostPerByte * static_cast<int64_t>(text.size()))
      << "peak " << m.peak << " bytes for a note of " << text.size();
}

// The lines average under 10 bytes, so the bound leaves about 79 bytes a heading. Heading records
// for all of them take more room than the body, which makes ScanBody count the headings exactly
// before it reserves.
TEST(ParseMemoryTest, AMillionHeadingsStayWithinEightTimesTheirBytes) {
  constexpr int kHeadings = 1000000;
  std::string text;
  for (int i = 0; i < kHeadings; ++i) text += "# H" + std::to_string(i) + "\n";

  const Measured m = ParseCounted(text);
  ASSERT_EQ(m.note.Headings.size(), static_cast<size_t>(kHeadings));
  EXPECT_EQ(m.note.Headings.back().Text, "H999999");
  EXPECT_EQ(m.note.Headings.back().Line, kHeadings - 1);
  EXPECT_LE(m.peak, kMostPerByte * static_cast<int64_t>(text.size()))
      << "peak " << m.peak << " bytes for a note of " << text.size();
}

// A line holding a link and ten megabytes of backticks: one run that nothing
// closes, runs that close each other in pairs, and links between runs.
TEST(ParseMemoryTest, TenMegabytesOfBackticksOnALineWithALinkStayWithinEightTimesTheirBytes) {
  constexpr size_t kBytes = 10 * 1024 * 1024;
  // Repeats piece until the text has at least kBytes, so it can run over by less than one piece.
  const auto repeat = [&](std::string_view piece) {
    std::string text;
    while (text.size() < kBytes) text += piece;
    return text;
  };
  // links is the number of distinct targets, not of brackets: the third text repeats "[[a]]"
  // throughout and still expects 1.
  const struct {
    const char* what;
    std::string text;
    size_t links;
  } cases[] = {
      {"one unclosed run", "[[a]] " + std::string(kBytes, '`'), 1},
      {"pairs of runs", "[[a]] " + repeat("` "), 1},
      {"a link after every run", repeat("`[[a]]"), 1},
      {"links between runs of three lengths", "[[a]] " + repeat("`[[b]] ``[[c]] ```"), 3},
  };
  for (const auto& c : cases) {
    const Measured m = ParseCounted(c.text);
    // A wrong count does not end the loop, so the remaining shapes are still measured, and what
    // names the one that failed.
    EXPECT_EQ(m.note.Links.size(), c.links) << c.what;
    EXPECT_LE(m.peak, kMostPerByte * static_cast<int64_t>(c.text.size()))
        << c.what << ": peak " << m.peak << " bytes for a note of " << c.text.size();
  }
}

}  // namespace
}  // namespace quorl::shared::note::markdown
