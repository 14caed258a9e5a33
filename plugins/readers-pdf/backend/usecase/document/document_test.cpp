/*
 * Drives the Reader with files and text versions held in memory, while the PDF work itself goes
 * through real workers on generated or sample documents. A Fixture ties these together and counts
 * text reads, which lets the highlight tests show both that bad requests are refused before any
 * text is read and that a long book is read only in part. The remaining tests pin image sizes, the
 * pixel budget, error wrapping and request parsing.
 */
#include "readers-pdf/backend/usecase/document/document.h"

#include <gtest/gtest.h>

#include <map>

#include "plugin/sdk/host/domain/errors.h"
#include "readers-pdf/backend/pdf/book.h"
#include "readers-pdf/backend/testing/samples.h"
#include "readers-pdf/backend/textlayer/textlayer.h"

namespace quorl::plugins::readers_pdf::backend::usecase::document {
namespace {

namespace host = plugin::sdk::host::domain;

// Read knows only the files it was given, but StatFile accepts any path that does not start with
// "../". Highlight tests can therefore name a PDF that was never stored.
class MemoryFiles final : public FileReader {
 public:
  explicit MemoryFiles(std::map<std::string, std::vector<uint8_t>> files) : files_(std::move(files)) {}
  base::Result<std::vector<uint8_t>> Read(const base::Context&, std::string_view path) override {
    auto it = files_.find(std::string(path));
    if (it == files_.end()) return base::Fail(host::ErrNotFound());
    return it->second;
  }
  base::Result<shared::note::domain::FileStat> StatFile(const base::Context&, std::string_view path) override {
    if (path.starts_with("../")) return base::Fail(host::ErrOutsideVault());
    return shared::note::domain::FileStat{};
  }

 private:
  std::map<std::string, std::vector<uint8_t>> files_;
};

// Serves one live version in pages of a fixed number of segments, counting reads.
class PagedTexts final : public LiveTexts {
 public:
  PagedTexts(std::vector<TextSegment> segments, size_t per_page, int* reads)
      : segments_(std::move(segments)), per_page_(per_page), reads_(reads) {}
  base::Result<TextListing> ListVersions(const base::Context&, std::string_view path) override {
    // Without segments it acts like a host that has no text for the file, which ReadLiveText turns
    // into an empty text.
    if (segments_.empty()) return base::Fail(host::ErrNotFound());
    TextVersion v;
    v.Path = std::string(path);
    v.PluginID = "qx.quorl.readers.pdf";
    v.Key = "layer";
    // The live ID comes from the listed version itself, so the lookup in ReadLiveText finds it.
    return TextListing{{v}, v.GetID()};
  }
  base::Result<TextPage> ReadText(const base::Context&, std::string_view, const TextVersionID&,
                                  std::string_view cursor) override {
    // The counter lives outside because the Reader's factory makes a new PagedTexts for each
    // request.
    ++*reads_;
    // The cursor is the index of the next segment in decimal. With 2500 segments and 1000 a page,
    // the reads use "", "1000" and "2000", and the third returns an empty cursor.
    size_t from = cursor.empty() ? 0 : std::stoul(std::string(cursor));
    size_t to = std::min(segments_.size(), from + per_page_);
    TextPage page{{segments_.begin() + static_cast<std::ptrdiff_t>(from), segments_.begin() + static_cast<std::ptrdiff_t>(to)},
                  to < segments_.size() ? std::to_string(to) : ""};
    return page;
  }

 private:
  std::vector<TextSegment> segments_;
  size_t per_page_;
  int* reads_;
};

// The reader holds a reference to workers, so workers is declared first and destroyed last. The
// text factory captures this to reach reads, so a Fixture must stay where it was built.
struct Fixture {
  explicit Fixture(std::map<std::string, std::vector<uint8_t>> files, std::vector<TextSegment> segments = {},
                   size_t per_page = 100)
      : workers(pdf::WorkersOptions{}),
        reader([files](std::string_view) { return std::make_unique<MemoryFiles>(files); },
               [this, segments, per_page](std::string_view) {
                 return std::make_unique<PagedTexts>(segments, per_page, &reads);
               },
               workers) {}
  int reads = 0;
  pdf::Workers workers;
  Reader reader;
};

// The width and height a baseline JPEG declares in its frame header.
std::pair<int, int> JPEGSize(const std::string& jpeg) {
  // Starts after the two-byte start marker. Each segment is 0xFF, a marker byte and a big-endian
  // length that counts its own two bytes, hence the step of 2 + length. The bound keeps the reads
  // up to i + 8 inside the string.
  for (size_t i = 2; i + 9 < jpeg.size();) {
    auto marker = static_cast<unsigned char>(jpeg[i + 1]);
    size_t length = (static_cast<unsigned char>(jpeg[i + 2]) << 8) | static_cast<unsigned char>(jpeg[i + 3]);
    // The baseline frame header: one precision byte follows the length, then height and width with
    // the high byte first. A height of 4659 is stored as 0x12 0x33, that is 18 * 256 + 51.
    if (marker == 0xC0) {
      int h = (static_cast<unsigned char>(jpeg[i + 5]) << 8) | static_cast<unsigned char>(jpeg[i + 6]);
      int w = (static_cast<unsigned char>(jpeg[i + 7]) << 8) | static_cast<unsigned char>(jpeg[i + 8]);
      return {w, h};
    }
    i += 2 + length;
  }
  return {0, 0};
}

TEST(RenderPageTest, FitsTheWidthToThePixelBudget) {
  // Nine equal pages, numbered 0 to 8, so page 9 below is the first one past the end.
  Fixture f({{"letter.pdf", testing::MakePDF(std::vector<std::pair<int, int>>(9, {612, 792}))}});
  struct Case {
    int wide;
    std::pair<int, int> size;
  };
  // Heights are rounded to the nearest pixel: 800 * 792 / 612 is 1035.3 and gives 1035. Both
  // larger wishes end at 3600, the widest that fits the budget.
  for (const Case& c : {Case{800, {800, 1035}}, Case{5000, {3600, 4659}}, Case{10000, {3600, 4659}}}) {
    SCOPED_TRACE(c.wide);
    auto jpeg = f.reader.RenderPage(base::Context::Background(), "v", "letter.pdf", 0, c.wide);
    ASSERT_TRUE(jpeg) << jpeg.error().Message();
    EXPECT_EQ(JPEGSize(*jpeg), c.size);
  }
  auto beyond = f.reader.RenderPage(base::Context::Background(), "v", "letter.pdf", 9, 800);
  ASSERT_FALSE(beyond);
  EXPECT_NE(base::As<RenderError>(beyond.error()), nullptr);
  // The wrapper must leave the inner message as it is.
  EXPECT_EQ(beyond.error().Message(), "pdf: page 9 of 9");
  auto missing = f.reader.RenderPage(base::Context::Background(), "v", "none.pdf", 0, 800);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(base::Is(missing.error(), host::ErrNotFound()));
  // Cancelled before the call. MemoryFiles ignores the context, so the read succeeds and the check
  // right after it has to notice.
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  cancel();
  auto gave_up = f.reader.RenderPage(ctx, "v", "letter.pdf", 0, 800);
  ASSERT_FALSE(gave_up);
  EXPECT_NE(base::As<GaveUpError>(gave_up.error()), nullptr);
}

TEST(ScanTest, FittingAndTheBudgetsMessage) {
  pdf::Workers workers(pdf::WorkersOptions{});
  auto bytes = testing::MakePDF({{612, 792}});
  auto doc = workers.OpenBytes(bytes);
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->GetFittingWidth(0, 10000, kPixelBudget), 3600);
  EXPECT_EQ(doc->GetFittingWidth(0, 800, kPixelBudget), 800);
  // At width 1 the height 1.29 rounds to 1, so a budget of a single pixel can still be met.
  EXPECT_EQ(doc->GetFittingWidth(0, 10000, 1), 1);
  // One pixel wider than the fitting width: 3601 by 4660 is 16780660, just over the limit. Drawing
  // reports this instead of shrinking the image, which is why DrawPage asks for the fitting width
  // first.
  auto wide = doc->RenderPageAtWidth(0, 3601, kPixelBudget);
  ASSERT_FALSE(wide);
  EXPECT_EQ(wide.error().Message(),
            "pdf: page 0 cannot be drawn 3601 pixels across: it is 16780660 pixels, and 16777216 is the most");
  auto none = doc->RenderPageAtWidth(0, 0, kPixelBudget);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), "pdf: page 0 cannot be drawn 0 pixels across");
  auto image = doc->RenderPageAtWidth(0, 20, kPixelBudget);
  ASSERT_TRUE(image);
  // 20 * 792 / 612 is 25.9, rounded to 26.
  EXPECT_EQ(image->Height, 26);
  for (uint8_t v : image->Pixels) ASSERT_EQ(v, 255);  // a blank page is opaque white
}

TEST(GetPagesTest, SizesOrTheReadError) {
  // The second page is wider than it is high, so swapped sides or swapped pages would show.
  const std::vector<uint8_t> two = testing::MakePDF({{612, 792}, {842, 595}});
  const std::vector<uint8_t> one = testing::MakePDF({{612, 792}});
  Fixture f({{"two.pdf", two}, {"one.pdf", one}, {"text.pdf", {'h', 'i'}}});
  auto pages = f.reader.GetPages(base::Context::Background(), "v", "two.pdf");
  ASSERT_TRUE(pages);
  EXPECT_EQ(pages->List, (std::vector<Page>{{612, 792}, {842, 595}}));
  // The hash of the bytes read names the images: other bytes, another name.
  EXPECT_EQ(pages->Hash, shared::note::domain::HashContent(std::string(two.begin(), two.end())));
  auto other = f.reader.GetPages(base::Context::Background(), "v", "one.pdf");
  ASSERT_TRUE(other);
  EXPECT_NE(other->Hash, pages->Hash);
  auto bad = f.reader.GetPages(base::Context::Background(), "v", "text.pdf");
  ASSERT_FALSE(bad);
  // Both the outer and the inner error must be found, since GetPages wraps the two with %w.
  EXPECT_TRUE(base::Is(bad.error(), ErrReadPDF()));
  EXPECT_TRUE(base::Is(bad.error(), pdf::ErrNotPDF()));
}

TEST(ParsePageRequestTest, ChecksInOrder) {
  struct Case {
    std::string page, path, wide, error;
  };
  // In the first row all three fields are wrong and only the page is named, which fixes the order
  // of the checks. "8x" shows that a number with trailing text is refused.
  for (const Case& c : std::vector<Case>{{"-1", "", "0", "invalid page"},
                                         {"x", "a.pdf", "800", "invalid page"},
                                         {"3", "", "800", "path required"},
                                         {"3", "a.pdf", "0", "invalid wide"},
                                         {"3", "a.pdf", "8x", "invalid wide"},
                                         {"3", "a.pdf", "800", ""}}) {
    SCOPED_TRACE(c.page + " " + c.path + " " + c.wide);
    auto got = ParsePageRequest(c.page, c.path, c.wide);
    if (c.error.empty()) {
      ASSERT_TRUE(got);
      EXPECT_EQ(got->Page, 3);
      EXPECT_EQ(got->Wide, 800);
    } else {
      ASSERT_FALSE(got);
      EXPECT_NE(base::As<BadRequestError>(got.error()), nullptr);
      EXPECT_EQ(got.error().Message(), c.error);
    }
  }
}

TEST(GetHighlightsTest, RefusesBadRangesBeforeReading) {
  // The fixture does have a live text, so the count of 0 reads below means the ranges were refused
  // first, not that there was nothing to read.
  Fixture f({}, {TextSegment{"a", "", {}}});
  std::vector<Range> many(65, Range{0, 1});
  struct Case {
    std::vector<Range> ranges;
    std::string error;
  };
  // One bad range refuses the whole request, even when a good one precedes it. 2..2 fails because
  // a range must hold at least one byte.
  for (const Case& c : std::vector<Case>{{many, "expected between one and 64 ranges, got 65"},
                                         {{}, "expected between one and 64 ranges, got 0"},
                                         {{{0, 1}, {2, 2}}, "2..2 is not a range of the text"},
                                         {{{-1, 3}}, "-1..3 is not a range of the text"}}) {
    auto got = f.reader.GetHighlights(base::Context::Background(), "v", "a.pdf", c.ranges);
    ASSERT_FALSE(got);
    EXPECT_NE(base::As<RangeError>(got.error()), nullptr);
    EXPECT_EQ(got.error().Message(), c.error);
  }
  EXPECT_EQ(f.reads, 0);
  auto outside = f.reader.GetHighlights(base::Context::Background(), "v", "../a.pdf", {{0, 1}});
  ASSERT_FALSE(outside);
  EXPECT_TRUE(base::Is(outside.error(), host::ErrOutsideVault()));
  Fixture none({});  // no text versions: one empty list a range
  auto empty = none.reader.GetHighlights(base::Context::Background(), "v", "a.pdf", {{0, 1}, {1, 2}});
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, (std::vector<std::vector<Place>>{{}, {}}));
}

TEST(GetHighlightsTest, ReadsOnlyAsFarAsTheLargestEndNearTheStartOfABook) {
  auto path = testing::SamplePath(testing::Sample::kCplusplus);
  ASSERT_FALSE(path.empty()) << "the PDF samples are missing: run scripts/setup";
  auto bytes = testing::ReadBytes(path);
  pdf::Workers workers(pdf::WorkersOptions{});
  auto book = pdf::Read(workers, bytes);
  ASSERT_TRUE(book);
  // Boxes for the first 32 pages only: the ranges lie there, and the rest of
  // the book's text still makes segments.
  int box_calls = 0;
  auto segments = textlayer::GetSegments(*book, [&](std::span<const int> pages)
                                                    -> base::Result<std::vector<pdf::HighlightBox>> {
    // Batches begin at pages 0, 16, 32 and so on, so exactly the first two ask for real boxes.
    if (pages.front() >= 32) return std::vector<pdf::HighlightBox>{};
    ++box_calls;
    return pdf::Highlights(*book, workers, bytes, pages);
  });
  ASSERT_TRUE(segments);
  EXPECT_EQ(box_calls, 2);
  // No PDF is stored here: highlights need only the segments, served 1000 at a time.
  Fixture f({}, *segments, 1000);
  // 64 ranges of the words of pages 2 to 20.
  std::vector<Range> ranges;
  int64_t from = book->Pages[2].Offset;
  int64_t to = book->Pages[20].Offset;
  // Spreads the starts evenly, the last one 63/64 of the way. Starts never decrease, so the last
  // range has the largest End, the one that decides how far to read.
  for (int i = 0; i < 64; ++i) {
    int64_t start = from + (to - from) * i / 64;
    ranges.push_back({start, start + 20});
  }
  auto places = f.reader.GetHighlights(base::Context::Background(), "v", "c.pdf", ranges);
  ASSERT_TRUE(places) << places.error().Message();
  ASSERT_EQ(places->size(), 64u);
  // Adds up the text that the counted reads delivered, 1000 segments for each, to compare it with
  // the largest End.
  int64_t read_through = 0;
  // Rounds up to the number of reads the whole book would take.
  size_t pages_of_segments = (segments->size() + 999) / 1000;
  for (size_t i = 0, c = 0; i < segments->size() && c < static_cast<size_t>(f.reads) * 1000; ++i, ++c) {
    read_through += static_cast<int64_t>((*segments)[i].Text.size());
  }
  EXPECT_LT(f.reads, static_cast<int>(pages_of_segments));  // the book was not read to its end
  EXPECT_GE(read_through, ranges.back().End);  // but far enough
  size_t with_rects = 0;
  for (const auto& range : *places) {
    // A range may hit only text without boxes, so an empty list is allowed here and the count at
    // the end asks for more than 48 of the 64.
    if (range.empty()) continue;
    ++with_rects;
    for (const Place& p : range) {
      EXPECT_GE(p.Page, 2);
      // Page 20 is possible although the starts lie before it, because 20 bytes from a late start
      // can run over the page's edge.
      EXPECT_LE(p.Page, 20);
      EXPECT_FALSE(p.Rects.empty());
    }
  }
  EXPECT_GT(with_rects, 48u);
}

}  // namespace
}  // namespace quorl::plugins::readers_pdf::backend::usecase::document
