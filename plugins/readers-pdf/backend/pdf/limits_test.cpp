// Hostile structure: outlines that loop, nest too deep or run too long, page
// counts beyond the limit or beyond the page tree, and text off the page,
// each read within its bound.
#include <gtest/gtest.h>

#include "readers-pdf/backend/pdf/book.h"
#include "readers-pdf/backend/pdf/workers.h"
#include "readers-pdf/backend/testing/samples.h"

namespace quorl::plugins::readers_pdf::backend::pdf {
namespace {

// Three pages (objects 3 to 5); the outline's root is object 6, its entries
// from 7 on, each leading to the page given.
struct Entry {
  std::string title;
  int page;
  int next = 0, first = 0;  // object numbers, 0 for none
};

std::vector<uint8_t> WithOutline(const std::vector<Entry>& entries, const std::string& count = "") {
  std::vector<std::string> extra = {"<< /Type /Outlines /First 7 0 R /Count " + std::to_string(entries.size()) +
                                    " >>"};
  for (const Entry& e : entries) {
    std::string o = "<< /Title (" + e.title + ") /Parent 6 0 R /Dest [" + std::to_string(3 + e.page) + " 0 R /Fit]";
    if (e.next != 0) o += " /Next " + std::to_string(e.next) + " 0 R";
    if (e.first != 0) o += " /First " + std::to_string(e.first) + " 0 R";
    extra.push_back(o + " >>");
  }
  return testing::MakePDF({{100, 100}, {100, 100}, {100, 100}}, extra, " /Outlines 6 0 R", count);
}

Book ReadOrFail(const std::vector<uint8_t>& bytes) {
  Workers workers(WorkersOptions{});
  auto book = Read(workers, bytes);
  EXPECT_TRUE(book) << book.error().Message();
  return book ? *book : Book{};
}

TEST(LimitsTest, OutlinesEndWithinTheirBounds) {
  // Blank pages share one offset, so the outline's order stands.
  Book blank = ReadOrFail(WithOutline({{"  Late\t part ", 2, 8}, {"Early", 0}}));
  ASSERT_EQ(blank.Parts.size(), 2u);
  EXPECT_EQ(blank.Parts[0].Title, "Late part");
  EXPECT_EQ(StructureName(blank.Structure), "outline");

  Book one = ReadOrFail(WithOutline({{"Only", 1}}));
  EXPECT_TRUE(one.Parts.empty());
  EXPECT_EQ(StructureName(one.Structure), "none");

  // The second entry's next sibling is the first again: the reading ends
  // (the engine refuses such an outline whole) and the pages stay readable.
  Book loop = ReadOrFail(WithOutline({{"A", 0, 8}, {"B", 1, 7}}));
  EXPECT_LE(loop.Parts.size(), 2u);
  EXPECT_EQ(loop.Pages.size(), 3u);

  std::vector<Entry> deep;
  for (int i = 0; i < 33; ++i) deep.push_back({"L" + std::to_string(i + 1), 0, 0, i + 1 < 33 ? 8 + i : 0});
  Book nested = ReadOrFail(WithOutline(deep));
  ASSERT_EQ(nested.Parts.size(), 32u);
  EXPECT_EQ(nested.Parts.back().Level, 32);

  std::vector<Entry> many;
  for (int i = 0; i < 10'001; ++i) many.push_back({"E" + std::to_string(i), i % 3, i + 1 < 10'001 ? 8 + i : 0});
  Book cut = ReadOrFail(WithOutline(many));
  ASSERT_EQ(cut.Parts.size(), 10'000u);
}

TEST(OutlinePartsTest, SortsByPageAndSkipsWhatLeadsNowhere) {
  std::vector<Page> pages = {{0}, {5}, {9}};
  auto parts = OutlineParts({{"Late", 2, 1}, {"", 1, 1}, {"Nowhere", -1, 1}, {"Beyond", 3, 1}, {"Early", 0, 2}},
                            pages);
  EXPECT_EQ(parts, (std::vector<Part>{{"Early", 0, 2}, {"Late", 9, 1}}));
}

// A PDF of n blank pages in a page tree of two levels, 100 pages a branch,
// so that finding a page by its index stays cheap.
std::vector<uint8_t> ManyPages(int n) {
  const int branches = (n + 99) / 100;
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>"};
  std::string kids;
  for (int b = 0; b < branches; ++b) kids += std::to_string(3 + b) + " 0 R ";
  objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(n) + " >>");
  const int first_leaf = 3 + branches;
  for (int b = 0; b < branches; ++b) {
    std::string leaves;
    const int count = std::min(100, n - 100 * b);
    for (int i = 0; i < count; ++i) leaves += std::to_string(first_leaf + 100 * b + i) + " 0 R ";
    objects.push_back("<< /Type /Pages /Parent 2 0 R /Kids [" + leaves + "] /Count " + std::to_string(count) + " >>");
  }
  for (int i = 0; i < n; ++i) {
    objects.push_back("<< /Type /Page /Parent " + std::to_string(3 + i / 100) + " 0 R /MediaBox [0 0 10 10] >>");
  }
  return testing::WritePDF(objects);
}

TEST(LimitsTest, OnlyTheFirst20000PagesAreRead) {
  Book book = ReadOrFail(ManyPages(kMostPages + 1));
  EXPECT_EQ(book.Pages.size(), static_cast<size_t>(kMostPages));
}

// A page tree whose count claims more pages than it holds reads as the pages
// it holds, not as a book of empty pages.
TEST(LimitsTest, APageCountBeyondThePageTreeIsThePagesItHolds) {
  struct Case {
    std::string count;
    size_t held;
    size_t want;
  };
  for (const Case& c : std::vector<Case>{{"2147483647", 1, 1}, {"20001", 3, 3}, {"5", 3, 3}, {"3", 3, 3}}) {
    SCOPED_TRACE(c.count);
    const std::vector<std::pair<int, int>> sizes(c.held, {100, 100});
    const auto bytes = testing::MakePDF(sizes, {}, "", c.count);
    Workers workers(WorkersOptions{});
    auto doc = workers.OpenBytes(bytes);
    ASSERT_TRUE(doc) << doc.error().Message();
    EXPECT_EQ(doc->Pages(), static_cast<int>(c.want));
    ASSERT_TRUE(doc->Close());
    EXPECT_EQ(ReadOrFail(bytes).Pages.size(), c.want);
  }
  // The outline still leads to the pages that are there.
  Book book = ReadOrFail(WithOutline({{"A", 0, 8}, {"B", 2}}, "20001"));
  EXPECT_EQ(book.Pages.size(), 3u);
  EXPECT_EQ(book.Parts.size(), 2u);
}

// Text placed beside, below or above the page box, or outside its crop box,
// is not on the page a reader sees: it is no part of the page's text.
TEST(LimitsTest, TextOutsideThePageBoxIsLeftOut) {
  auto text = [](int x, int y, std::string_view word) {
    return "BT /H 12 Tf " + std::to_string(x) + " " + std::to_string(y) + " Td (" + std::string(word) + ") Tj ET ";
  };
  const std::string first = text(10, 50, "inside") + text(500, 50, "right") + text(-400, 50, "left") +
                            text(10, -300, "below") + text(10, 900, "above");
  const std::string second = text(10, 50, "shown") + text(300, 50, "cropped");
  auto stream = [](const std::string& data) {
    return "<< /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
  };
  const std::string fonts = " /Resources << /Font << /H 7 0 R >> >>";
  const auto bytes =
      testing::MakePDF({{200, 200}, {400, 200}},
                       {stream(first), stream(second), "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}, "",
                       "", {" /Contents 5 0 R" + fonts, " /Contents 6 0 R /CropBox [0 0 200 200]" + fonts});
  Book book = ReadOrFail(bytes);
  ASSERT_EQ(book.Pages.size(), 2u);
  EXPECT_EQ(book.Text, "inside\nshown\n");
}

TEST(LimitsTest, SpacesAndValues) {
  EXPECT_EQ(NormalizeSpaces(" \t two\u00a0 words \n"), "two words");
  std::string out;
  for (uint32_t v : {0x41u, 0u, 0xD800u, 0x1F600u, 0x110000u}) AppendValue(out, v);
  EXPECT_EQ(out, "A\xEF\xBF\xBD\xF0\x9F\x98\x80\xEF\xBF\xBD");
}

// Three bytes changed inside the portrait manual's compressed objects (found
// by fuzzing) break one outline entry: the walk keeps the rest of the outline,
// and (under the leak checker) leaves nothing behind.
TEST(LimitsTest, ADamagedOutlineEntryLeavesTheRest) {
  auto path = testing::SamplePath(testing::Sample::kPortrait);
  ASSERT_FALSE(path.empty()) << "the PDF samples are missing: run scripts/setup";
  auto bytes = testing::ReadBytes(path);
  const Book whole = ReadOrFail(bytes);
  for (auto [at, value] : {std::pair{78961, 0272}, {79035, 0307}, {95284, 0202}}) {
    ASSERT_LT(static_cast<size_t>(at), bytes.size());
    bytes[static_cast<size_t>(at)] = static_cast<uint8_t>(value);
  }
  Workers workers(WorkersOptions{});
  auto doc = workers.OpenBytes(bytes);
  ASSERT_TRUE(doc) << doc.error().Message();
  const auto entries = doc->Ref().Outline(kMostOutlineLevels, kMostParts);
  EXPECT_GT(entries.size(), whole.Parts.size() / 2);
  ASSERT_TRUE(doc->Close());
}

// Page 1 draws a form that draws itself; page 2 has text. The form's loop
// costs page 1 its drawing alone, within the time limit, and page 2 still reads.
TEST(HostileTest, AFormThatDrawsItselfEndsAndTheOtherPageReads) {
  std::string loop = "q /F1 Do Q";
  std::string text = "BT /H 12 Tf 10 50 Td (fine) Tj ET";
  auto bytes = testing::MakePDF(
      {{100, 100}, {100, 100}},
      {"<< /Length " + std::to_string(loop.size()) + " >>\nstream\n" + loop + "\nendstream",
       "<< /Type /XObject /Subtype /Form /BBox [0 0 100 100] /Resources << /XObject << /F1 6 0 R >> >> /Length " +
           std::to_string(loop.size()) + " >>\nstream\n" + loop + "\nendstream",
       "<< /Length " + std::to_string(text.size()) + " >>\nstream\n" + text + "\nendstream",
       "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"});
  // Give the pages their contents and resources: rewrite the two page objects.
  std::string pdf(bytes.begin(), bytes.end());
  auto patch = [&](int object, const std::string& words) {
    std::string head = std::to_string(object) + " 0 obj\n<< /Type /Page";
    auto at = pdf.find(head);
    ASSERT_NE(at, std::string::npos);
    pdf.insert(at + head.size(), words);
  };
  patch(3, " /Contents 5 0 R /Resources << /XObject << /F1 6 0 R >> >>");
  patch(4, " /Contents 7 0 R /Resources << /Font << /H 8 0 R >> >>");
  // The offsets moved: the engine repairs the table, as it would for any damaged file.
  std::vector<uint8_t> patched(pdf.begin(), pdf.end());
  WorkersOptions options;
  options.Engine.TimeLimit = std::chrono::seconds(1);
  Workers workers(options);
  auto book = Read(workers, patched);
  ASSERT_TRUE(book) << book.error().Message();
  ASSERT_EQ(book->Pages.size(), 2u);
  EXPECT_EQ(book->Text, "fine\n");
}

}  // namespace
}  // namespace quorl::plugins::readers_pdf::backend::pdf
