/*
 * Checks the text layer in both directions: page selectors to JSON and back, a book cut into
 * segments, and stored segments turned back into boxes. The early tests use small hand-built books
 * whose byte offsets can be counted by eye, while the last two send sample PDFs through a worker
 * pool. Two rules recur: the joined segment texts equal the book's text, and pages count from 0 in
 * boxes but from 1 in selectors.
 */
#include "readers-pdf/backend/textlayer/textlayer.h"

#include <gtest/gtest.h>

#include "readers-pdf/backend/pdf/book.h"
#include "readers-pdf/backend/pdf/words.h"
#include "readers-pdf/backend/pdf/workers.h"
#include "readers-pdf/backend/testing/samples.h"

namespace quorl::plugins::readers_pdf::backend::textlayer {
namespace {

using shared::note::domain::Selector;
using shared::note::domain::TextVersion;
using shared::note::domain::VersionText;

TEST(SelectorTest, EncodesCompactlyAndReadsBack) {
  struct Case {
    PageSelector selector;
    std::string text;
  };
  // The numbers sit at the edges of the format: 0.000001 still prints as a plain decimal while
  // 5e-7 takes an exponent, and 0.123456789f prints as 0.12345679 because those eight digits
  // already single out the float.
  std::vector<Case> cases = {
      {{}, "{}"},
      {{3, {}}, R"({"page":3})"},
      {{1, {{0.0f, 0.5f, 1.0f, 0.1f}}}, R"({"page":1,"boxes":[[0,0.5,1,0.1]]})"},
      {{2, {{5e-7f, 0.000001f, 0.123456789f, 0.25f}}}, R"({"page":2,"boxes":[[5e-7,0.000001,0.12345679,0.25]]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto encoded = c.selector.Encode();
    ASSERT_TRUE(encoded);
    EXPECT_EQ(*encoded, c.text);
    auto read = ReadPageSelector(c.text);
    ASSERT_TRUE(read);
    // Compares floats exactly, so a number printed with too few digits would fail here even if its
    // text looked right.
    EXPECT_EQ(*read, c.selector);
  }
  auto empty = ReadPageSelector("");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, PageSelector{});
  auto other = ReadPageSelector(R"x({"cfi":"epubcfi(/6/2)","page":4})x");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->Page, 4);
  // In turn: JSON that breaks off, a page that is not a number, a box with three numbers where
  // four are needed, and an array where an object must stand.
  for (std::string_view bad : {"{", R"({"page":"x"})", R"({"boxes":[[1,2,3]]})", "[]"}) {
    EXPECT_FALSE(ReadPageSelector(bad)) << bad;
  }
}

// Takes a page from 0. The coordinates are sums of powers of two, which a float holds exactly, so
// they print briefly and compare equal.
pdf::HighlightBox Box(int page, int64_t start, int64_t end, float x) {
  return pdf::HighlightBox{page, {start, end}, {x, 0.25f, x + 0.125f, 0.5f}};
}

// Takes a page from 1, unlike Box, so the box of page 2 is expected under SelectorOf(3).
std::string SelectorOf(int page, const pdf::Rect* box = nullptr) {
  PageSelector s{page, {}};
  if (box != nullptr) s.Boxes.push_back({box->MinX, box->MinY, box->MaxX, box->MaxY});
  return *s.Encode();
}

TEST(CutPagesTest, WordsGetTheirBoxesAndPartsTheirHeadings) {
  // Page 0 "ab cd\n", page 1 empty, page 2 "ef\n"; one part inside "cd"
  // and one waiting at the empty page.
  pdf::Book book;
  book.Text = "ab cd\nef\n";
  // A page runs from its offset to the next one's: page 0 is bytes 0 to 6, page 1 begins and ends
  // at 6, and page 2 takes the rest up to 9.
  book.Pages = {{0}, {6}, {6}};
  book.Parts = {{"Start", 0, 1}, {"Inside", 4, 2}, {"Third", 6, 1}};
  std::vector<pdf::HighlightBox> boxes = {Box(0, 0, 2, 0.0f), Box(0, 3, 5, 0.5f), Box(2, 6, 8, 0.25f)};
  auto segments = CutPages(book, 0, 3, boxes);
  ASSERT_TRUE(segments);
  // A heading is a segment of its own with empty text, so it shifts no offset. "Inside" at byte 4
  // splits "cd", and both halves keep the box of the whole word. "Third" at byte 6 fits both page
  // 1 and page 2 and goes to the one that has text, hence selector page 3. Text outside the boxes,
  // such as the space and line ends, carries only its page.
  std::vector<TextSegment> want = {
      {"", "Start", Selector(SelectorOf(1))},
      {"ab", "", Selector(SelectorOf(1, &boxes[0].Rect))},
      {" ", "", Selector(SelectorOf(1))},
      {"c", "", Selector(SelectorOf(1, &boxes[1].Rect))},
      {"", "Inside", Selector(SelectorOf(1))},
      {"d", "", Selector(SelectorOf(1, &boxes[1].Rect))},
      {"\n", "", Selector(SelectorOf(1))},
      {"", "Third", Selector(SelectorOf(3))},
      {"ef", "", Selector(SelectorOf(3, &boxes[2].Rect))},
      {"\n", "", Selector(SelectorOf(3))},
  };
  EXPECT_EQ(*segments, want);
}

TEST(GetSegmentsTest, AsksForBoxesSixteenPagesAtATime) {
  pdf::Book book;
  for (int i = 0; i < 40; ++i) {
    // The offset is taken before the page's text is added, so it marks where the page begins.
    book.Pages.push_back({static_cast<int64_t>(book.Text.size())});
    book.Text += "p" + std::to_string(i) + "\n";
  }
  std::vector<size_t> asked;
  auto segments = GetSegments(book, [&](std::span<const int> pages) -> base::Result<std::vector<pdf::HighlightBox>> {
    asked.push_back(pages.size());
    return std::vector<pdf::HighlightBox>{};
  });
  ASSERT_TRUE(segments);
  EXPECT_EQ(asked, (std::vector<size_t>{16, 16, 8}));
  std::string joined;
  // No boxes were supplied, yet the text must come through whole: a missing box costs a segment
  // its rectangle, never its words.
  for (const auto& s : *segments) joined += s.Text;
  EXPECT_EQ(joined, book.Text);
  auto failing = GetSegments(book, [](std::span<const int>) -> base::Result<std::vector<pdf::HighlightBox>> {
    return base::Fail(base::NewError("no boxes today"));
  });
  ASSERT_FALSE(failing);
  EXPECT_EQ(failing.error().Message(), "no boxes today");
}

TEST(GetBoxesTest, FindsTheBoxesOfOverlappingSegments) {
  pdf::Rect r1{0.1f, 0.1f, 0.2f, 0.2f};
  pdf::Rect r2{0.3f, 0.3f, 0.4f, 0.4f};
  // Offsets follow from the text lengths: "ab" is 0 to 2, the space 2 to 3, "cd" 3 to 5 and "ef" 5
  // to 7. The last selector has neither page nor boxes.
  VersionText text(TextVersion{}, {{"ab", "", Selector(SelectorOf(1, &r1))},
                                   {" ", "", Selector(SelectorOf(1))},
                                   {"cd", "", Selector(SelectorOf(2, &r2))},
                                   {"ef", "", Selector(R"x({"cfi":"epubcfi(/6/4)"})x")}});
  struct Case {
    int64_t start, end;
    std::vector<pdf::HighlightBox> want;
  };
  // A range that touches part of a word gets the word's whole box, so 1..2 yields the box of 0..2.
  // An empty range, the bare space and the segment without boxes yield nothing.
  std::vector<Case> cases = {
      {1, 1, {}},
      {1, 2, {{0, {0, 2}, r1}}},
      {0, 5, {{0, {0, 2}, r1}, {1, {3, 5}, r2}}},
      {2, 3, {}},
      {5, 7, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.start) + ".." + std::to_string(c.end));
    EXPECT_EQ(GetBoxes(c.start, c.end, text), c.want);
  }
}

pdf::WorkersOptions Plain() {
  pdf::WorkersOptions options;
  options.Size = 1;
  options.Idle = 1;
  return options;
}

TEST(GetSegmentsTest, HelloWorldGivesItsWordsWithBoxes) {
  auto path = testing::SamplePath(testing::Sample::kHelloWorld);
  ASSERT_FALSE(path.empty()) << "the PDF samples are missing: run scripts/setup";
  auto bytes = testing::ReadBytes(path);
  pdf::Workers workers(Plain());
  auto book = pdf::Read(workers, bytes);
  ASSERT_TRUE(book);
  auto segments = GetSegments(*book, [&](std::span<const int> pages) {
    return pdf::Highlights(*book, workers, bytes, pages);
  });
  ASSERT_TRUE(segments) << segments.error().Message();
  ASSERT_EQ(segments->size(), 4u);
  std::vector<std::string> texts;
  for (const auto& s : *segments) texts.push_back(s.Text);
  EXPECT_EQ(texts, (std::vector<std::string>{"Hello,", " ", "world!", "\n"}));
  for (size_t i : {1u, 3u}) EXPECT_EQ((*segments)[i].Selector, R"({"page":1})");
  for (size_t i : {0u, 2u}) {
    auto selector = ReadPageSelector((*segments)[i].Selector.view());
    ASSERT_TRUE(selector);
    EXPECT_EQ(selector->Page, 1);
    ASSERT_EQ(selector->Boxes.size(), 1u);
    const auto& b = selector->Boxes[0];
    // Boxes are fractions of the page, so they lie within 0 to 1, and the strict comparisons
    // demand a real width and height.
    EXPECT_TRUE(0 <= b[0] && b[0] < b[2] && b[2] <= 1 && 0 <= b[1] && b[1] < b[3] && b[3] <= 1);
    EXPECT_TRUE((*segments)[i].Selector.view().starts_with(R"({"page":1,"boxes":[[)"));
  }
}

TEST(GetSegmentsTest, TheLiveManualJoinsBackToItsText) {
  auto path = testing::SamplePath(testing::Sample::kPortrait);
  ASSERT_FALSE(path.empty()) << "the PDF samples are missing: run scripts/setup";
  auto bytes = testing::ReadBytes(path);
  pdf::Workers workers(Plain());
  auto book = pdf::Read(workers, bytes);
  ASSERT_TRUE(book);
  int calls = 0;
  auto segments = GetSegments(*book, [&](std::span<const int> pages) {
    ++calls;
    return pdf::Highlights(*book, workers, bytes, pages);
  });
  ASSERT_TRUE(segments) << segments.error().Message();
  auto pages = static_cast<int>(book->Pages.size());
  // Rounds up, so a last batch that is not full still counts: 17 pages would need 2 calls.
  EXPECT_EQ(calls, (pages + 15) / 16);
  std::string joined;
  size_t headings = 0;
  for (const auto& s : *segments) {
    joined += s.Text;
    if (!s.Heading.empty()) ++headings;
  }
  EXPECT_EQ(joined, book->Text);
  // One heading for each part: a part dropped, or repeated where two batches meet, would change
  // the count.
  EXPECT_EQ(headings, book->Parts.size());
}

}  // namespace
}  // namespace quorl::plugins::readers_pdf::backend::textlayer
