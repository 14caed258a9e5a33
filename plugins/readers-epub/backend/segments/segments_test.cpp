/*
 * Checks Cut with hand-made blocks and parts, then with small generated books, then with two
 * sample books. The first tests pass places without runs, so the results depend on offsets alone.
 * The later ones take text, parts and places from one book, so the selectors can be checked too.
 * The last test also resolves the selectors back to offsets and sends the segments through the
 * text file format.
 */
#include "readers-epub/backend/segments/segments.h"

#include <gtest/gtest.h>

#include "base/context.h"

#include "base/json.h"
#include "readers-epub/backend/epub/cfi/cfi.h"
#include "readers-epub/backend/epub/testing/samples.h"
#include "readers-epub/backend/epub/testing/zip_writer.h"
#include "shared/note/textfile/textfile.h"

namespace quorl::plugins::readers_epub::backend::segments {
namespace {

namespace domain = shared::note::domain;
using epub::text::Part;

// A segment as "H:title" or "T:text", without its selector.
std::vector<std::string> Shape(const std::vector<domain::TextSegment>& segments) {
  std::vector<std::string> out;
  // Empty text is enough to tell a heading, since Cut makes no text segment of length zero.
  for (const auto& s : segments) out.push_back(s.Text.empty() ? "H:" + s.Heading : "T:" + s.Text);
  return out;
}

// Offsets count bytes: the second line of the two-line text starts at 4. In the last case the text
// is 2 bytes long, so the heading at 2 comes out and the one at 3 does not.
TEST(SegmentsTest, CutsAtBlocksAndHeadings) {
  struct Case {
    std::string name, text;
    std::vector<Part> parts;
    std::vector<int64_t> blocks;
    std::vector<std::string> want;
  } cases[] = {
      {"empty text", "", {{"A", 0, 0}, {"B", 5, 0}}, {}, {"H:A"}},
      {"empty, no parts", "", {}, {}, {}},
      {"blocks", "one\ntwo\n", {}, {0, 4}, {"T:one\n", "T:two\n"}},
      {"heading before its text", "one\ntwo\n", {{"A", 0, 1}, {"B", 4, 1}}, {0, 4},
       {"H:A", "T:one\n", "H:B", "T:two\n"}},
      {"two parts at one offset", "one\ntwo\n", {{"A", 4, 1}, {"B", 4, 2}}, {}, {"T:one\n", "H:A", "H:B", "T:two\n"}},
      {"a part behind the one before", "one\ntwo\n", {{"A", 4, 0}, {"B", 2, 0}}, {},
       {"T:one\n", "H:A", "H:B", "T:two\n"}},
      {"a heading inside a block", "one two\n", {{"A", 4, 0}}, {0}, {"T:one ", "H:A", "T:two\n"}},
      {"parts at and past the end", "x\n", {{"End", 2, 0}, {"Past", 3, 0}}, {}, {"T:x\n", "H:End"}},
  };
  for (const auto& c : cases) {
    epub::Places places;
    places.Blocks = c.blocks;
    auto got = Cut(c.text, c.parts, places);
    ASSERT_TRUE(got.has_value()) << c.name;
    EXPECT_EQ(Shape(*got), c.want) << c.name;
    for (const auto& s : *got) EXPECT_TRUE(s.Selector.empty()) << c.name;  // no runs: no selectors
  }
}

TEST(SegmentsTest, PiecesStayWithinTheBound) {
  const std::string ascii(200000, 'a');
  auto got = Cut(ascii, {}, {});
  ASSERT_TRUE(got.has_value());
  std::vector<size_t> sizes;
  for (const auto& s : *got) sizes.push_back(s.Text.size());
  // Three full pieces take 196608 bytes, which leaves 3392 of the 200000.
  EXPECT_EQ(sizes, (std::vector<size_t>{65536, 65536, 65536, 3392}));

  // The byte at start + 65536 is inside a three-byte character.
  const std::string wide = std::string(65535, 'a') + "\xe3\x81\xae" + std::string(10, 'b');
  auto cut = Cut(wide, {}, {});
  ASSERT_TRUE(cut.has_value());
  ASSERT_EQ(cut->size(), 2u);
  // The character takes bytes 65535 to 65537, so the end backs up from 65536 to 65535 and the
  // second piece gets the whole character.
  EXPECT_EQ((*cut)[0].Text.size(), 65535u);

  // No character starts in the whole stretch: the bound holds anyway.
  const std::string junk(70000, '\x80');
  auto junk_cut = Cut(junk, {}, {});
  ASSERT_TRUE(junk_cut.has_value());
  // Every byte is a continuation byte, so backing up reaches the start of the piece. GetEnd then
  // returns to the full bound, as an end equal to the start would keep Cut looping forever.
  EXPECT_EQ((*junk_cut)[0].Text.size(), 65536u);
}

TEST(SegmentsTest, HeadingsShareTheSelectorOfTheirText) {
  auto book = epub::Book::Read(base::Context::Background(), epub::testing::SimpleBook({"<h1>One</h1><p>a</p>", "<h1>Two</h1><p>b</p>"}));
  ASSERT_TRUE(book.has_value());
  const epub::Places places = (*book)->ReadPlaces((*book)->Documents());
  auto got = Cut((*book)->Text(), (*book)->Parts(), places);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(Shape(*got), (std::vector<std::string>{"H:One", "T:One\n", "T:a\n", "H:Two", "T:Two\n", "T:b\n"}));
  EXPECT_EQ((*got)[0].Selector, (*got)[1].Selector);
  // In a CFI even steps count elements and odd ones the text between them: /6/2! leads to the
  // first spine item, /4/2 to the first element of its body, /1:0 to the start of the text there.
  // The second chapter differs in the spine step alone.
  EXPECT_EQ((*got)[0].Selector, "{\"cfi\":\"epubcfi(/6/2!/4/2/1:0)\"}");
  EXPECT_EQ((*got)[3].Selector, (*got)[4].Selector);
  EXPECT_EQ((*got)[3].Selector, "{\"cfi\":\"epubcfi(/6/4!/4/2/1:0)\"}");
}

// Text past the budget of markup and places is still cut into segments, but
// names no place: a selector there would point into another chapter.
TEST(SegmentsTest, TextPastTheBudgetOfPlacesHasNoSelector) {
  const std::string bytes = epub::testing::SimpleBook({"<p>one</p>", "<p>two</p>", "<p>three</p>"});
  const int64_t first = static_cast<int64_t>(epub::testing::XHTML("<p>one</p>").size());
  // The budget is exactly the size of the first chapter's markup, so the second chapter is already
  // past it.
  auto book = epub::Book::Read(base::Context::Background(), bytes, {.TreeBudget = first});
  ASSERT_TRUE(book.has_value());
  const epub::Places places = (*book)->ReadPlaces((*book)->Documents());
  auto got = Cut((*book)->Text(), (*book)->Parts(), places);
  ASSERT_TRUE(got.has_value());
  // Without places the later chapters have no blocks to cut at either.
  EXPECT_EQ(Shape(*got), (std::vector<std::string>{"T:one\n", "T:two\nthree\n"}));
  EXPECT_EQ((*got)[0].Selector, "{\"cfi\":\"epubcfi(/6/2!/4/2/1:0)\"}");
  EXPECT_TRUE((*got)[1].Selector.empty());
}

// The "cfi" of a selector.
std::string CFIOf(const domain::Selector& selector) {
  const std::string& s = selector.str();
  const std::string head = "{\"cfi\":\"";
  // A selector of another form gives an empty string, which the caller asserts against. Nothing is
  // unescaped, so this suits only identifiers that JSON writes unchanged.
  if (!s.starts_with(head) || !s.ends_with("\"}")) return "";
  return s.substr(head.size(), s.size() - head.size() - 2);
}

TEST(SegmentsTest, RealBooks) {
  for (const char* name : {"live-manual.en.epub", "ubuntu-packaging-guide.epub"}) {
    auto book = epub::Book::Read(base::Context::Background(), epub::testing::ReadSample(name));
    ASSERT_TRUE(book.has_value()) << name;
    const epub::Book& b = **book;
    const epub::Places places = b.ReadPlaces(b.Documents());
    auto got = Cut(b.Text(), b.Parts(), places);
    ASSERT_TRUE(got.has_value()) << name;
    std::string joined;
    std::map<std::string, int64_t> starts;  // cfi -> the first segment start that carries it
    for (const auto& s : *got) {
      ASSERT_LE(s.Text.size(), static_cast<size_t>(kMaxPiece)) << name;
      if (!s.Text.empty()) {
        EXPECT_NE(static_cast<unsigned char>(s.Text[0]) & 0xC0, 0x80) << name << " cuts a character";
      }
      const std::string id = CFIOf(s.Selector);
      ASSERT_FALSE(id.empty()) << name << ": " << s.Selector.str();
      // The segment is not yet appended, so the size of joined is its start. Headings are skipped,
      // and emplace keeps the earlier start when an identifier repeats.
      if (!s.Text.empty()) starts.emplace(id, static_cast<int64_t>(joined.size()));
      joined += s.Text;
    }
    EXPECT_EQ(joined, b.Text()) << name;
    // Every selector parses and lands on its segment's start.
    std::map<std::pair<int64_t, int64_t>, std::vector<epub::PlacedRun>> runs;
    for (const auto& [id, start] : starts) {
      auto parsed = epub::cfi::Parse(id);
      ASSERT_TRUE(parsed.has_value()) << id;
      const epub::text::Document* doc = nullptr;
      for (const auto& d : b.Documents()) {
        // The range is half-open, so a start on a boundary goes to the document that begins there.
        if (start >= d.Offset && start < d.Offset + d.Length) doc = &d;
      }
      ASSERT_NE(doc, nullptr) << id;
      auto& doc_runs = runs[{doc->Offset, doc->Length}];
      // Many starts share a document, so its runs are read once and kept; an empty list counts as
      // not read yet.
      if (doc_runs.empty()) doc_runs = b.ReadRuns(*doc);
      EXPECT_EQ(epub::Book::FindDocumentOffset(*doc, doc_runs, *parsed), start) << name << " " << id;
    }
    auto file = shared::note::textfile::Encode(*got);
    ASSERT_TRUE(file.has_value()) << file.error().Message();
    auto back = shared::note::textfile::Decode(*file);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, *got);
  }
}

}  // namespace
}  // namespace quorl::plugins::readers_epub::backend::segments
