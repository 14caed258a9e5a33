// The page walk of Recognize over stand-in layouts and readers, and the
// canned recogniser.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "base/context.h"
#include "engines-ocr/backend/internal/adapter/engine/recognizer.h"

namespace quorl::plugins::engines_ocr::backend::internal::adapter::engine {
namespace {

namespace scan = domain::scan;

// A blank page with four bytes to the pixel, all 255. The scripted parts look at sizes only, so
// the content does not matter.
scan::Image Page(int w, int h) {
  scan::Image img;
  img.Width = w;
  img.Height = h;
  img.Pixels.assign(static_cast<size_t>(w) * h * 4, 255);
  return img;
}

// A reader that answers by the crop's width: its table names what each
// region's cut-out reads as, or that it fails.
struct Script {
  std::vector<Region> regions;
  // By crop width: the lines found, or a failure text.
  std::map<int, std::vector<ppocr::Found>> lines;
  // Looked up before the lines, so a width named in both maps fails.
  std::map<int, std::string> failures;
};

// The script is copied into the callbacks, so the caller's may change or go afterwards. The crops
// vector is only pointed to and must outlive the recognizer; with several jobs its order is not
// fixed.
std::unique_ptr<PageRecognizer> Scripted(const Script& script, int jobs = 4, int margin = 10,
                                          std::vector<scan::Rect>* crops = nullptr) {
  RecognizerParts parts;
  parts.layout = [script](const base::Context&, const scan::Image&) {
    return base::Result<std::vector<Region>>(script.regions);
  };
  // Several workers may read at once and append to crops. The shared pointer keeps the callback
  // copyable, and its copies use the same lock.
  auto seen = std::make_shared<std::mutex>();
  parts.read = [script, crops, seen](const base::Context&,
                                     const scan::Image& crop) -> base::Result<std::vector<ppocr::Found>> {
    if (crops != nullptr) {
      std::lock_guard lock(*seen);
      crops->push_back(crop.Bounds());
    }
    if (auto f = script.failures.find(crop.Width); f != script.failures.end()) {
      return base::Fail(base::NewError(f->second));
    }
    // A width the script does not know reads as a success with no lines.
    auto it = script.lines.find(crop.Width);
    return it == script.lines.end() ? std::vector<ppocr::Found>{} : it->second;
  };
  const auto& body = domain::settings::DefaultBody();
  parts.body = std::set<std::string>(body.begin(), body.end());
  parts.head = domain::settings::RegionKinds{}.GetHead();
  parts.margin = margin;
  parts.jobs = jobs;
  return std::make_unique<PageRecognizer>(std::move(parts));
}

Region At(std::string label, int x0, int y0, int x1, int y1, int order = 0) {
  return {std::move(label), 0.9F, scan::MakeRect(x0, y0, x1, y1), order};
}

ppocr::Found Word(std::string text, int x0 = 0, int y0 = 0, int x1 = 10, int y1 = 10) {
  return {x0, y0, x1, y1, std::move(text), 0.9F};
}

TEST(Recognize, ReadsOnlyBodyKindsInLayoutOrder) {
  // Regions of widths 100, 200, 300 (each + 2 x margin) tell the reader apart.
  Script s;
  // The table is widened to 220, the same width as the text region. Were it read by mistake it
  // would yield a fourth block, which the size check below would catch.
  s.regions = {At("paragraph_title", 100, 10, 200, 40), At("table", 100, 50, 300, 90), At("text", 100, 100, 300, 200),
               At("doc_title", 0, 300, 300, 340), At("image", 0, 400, 400, 500)};
  s.lines[120] = {Word("Heading")};
  s.lines[220] = {Word("body\t  text")};
  s.lines[310] = {Word("Title")};  // at the left edge: widened only inside the page
  // One worker, one for each region read, and more workers than regions must all give the same
  // blocks in the same order.
  for (int jobs : {1, 3, 8}) {
    auto got = Scripted(s, jobs)->Recognize(base::Context::Background(), Page(1000, 1000));
    ASSERT_TRUE(got) << got.error().Message();
    ASSERT_EQ(got->size(), 3U);
    EXPECT_EQ((*got)[0].Label, "paragraph_title");
    EXPECT_TRUE((*got)[0].IsHeading);
    EXPECT_EQ((*got)[0].Depth, 1);
    EXPECT_EQ((*got)[1].Text, "body text");
    EXPECT_FALSE((*got)[1].IsHeading);
    // A top heading has depth 0 as well, so depth tells nothing without IsHeading.
    EXPECT_EQ((*got)[1].Depth, 0);
    EXPECT_EQ((*got)[2].Label, "doc_title");
    EXPECT_TRUE((*got)[2].IsHeading);
    EXPECT_EQ((*got)[2].Depth, 0);
  }
}

TEST(Recognize, LineBoxesAreMovedIntoPagePixels) {
  Script s;
  s.regions = {At("text", 100, 100, 300, 200)};
  // The right-hand word comes first and has its corners swapped, so the test covers both the
  // ordering of the lines and the sorting of the corners.
  s.lines[220] = {Word("b", 150, 40, 100, 10), Word("a", 5, 10, 60, 30)};
  std::vector<scan::Rect> crops;
  auto got = Scripted(s, 2, 10, &crops)->Recognize(base::Context::Background(), Page(1000, 1000));
  ASSERT_TRUE(got) << got.error().Message();
  ASSERT_EQ(crops.size(), 1U);
  // The reader sees an image of its own that starts at (0, 0): 200 + 2 x 10 wide and 100 + 2 x 10
  // high.
  EXPECT_EQ(crops[0], scan::MakeRect(0, 0, 220, 120));
  ASSERT_EQ(got->size(), 1U);
  const auto& boxes = (*got)[0].Boxes;
  ASSERT_EQ(boxes.size(), 2U);
  // The cut-out's corner is (90, 90); the reader's corners in either order.
  EXPECT_EQ(boxes[0].Rect, scan::MakeRect(95, 100, 150, 120));
  EXPECT_EQ(boxes[1].Rect, scan::MakeRect(190, 100, 240, 130));
  EXPECT_EQ((*got)[0].Text, "a b");
}

TEST(Recognize, FailuresOfSomeRegionsAreDroppedOfAllReported) {
  struct Case {
    const char* name;
    std::map<int, std::vector<ppocr::Found>> lines;
    std::map<int, std::string> failures;
    std::string error;  // empty: success
    size_t blocks;
  };
  // In the last case the first region reads as blanks, the second fails and the third has no
  // script entry. No block is left, so the single failure is reported instead of an empty page.
  const Case cases[] = {
      {"only pictures and tables", {}, {}, "", 0},
      {"one of three fails", {{120, {Word("one")}}, {320, {Word("three")}}}, {{220, "second broke"}}, "", 2},
      {"every region fails, the last in reading order is told", {},
       {{120, "first broke"}, {220, "second broke"}, {320, "third broke"}}, "every part of the page: third broke", 0},
      {"one fails and the others hold no text", {{120, {Word("  ")}}}, {{220, "second broke"}},
       "every part of the page: second broke", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Script s;
    if (std::string(c.name) == "only pictures and tables") {
      s.regions = {At("image", 0, 0, 100, 100), At("table", 0, 200, 100, 300)};
    } else {
      s.regions = {At("text", 0, 0, 100, 50, 0), At("text", 0, 100, 200, 150, 1), At("text", 0, 200, 300, 250, 2)};
      // Moves the regions off the left edge so that the margin fits on both sides. The first then
      // spans 90 to 210, which is 120 wide as the script expects; at the edge it would be cut to
      // 110.
      for (auto& r : s.regions) r.Rect.Min.X += 100, r.Rect.Max.X += 100;
    }
    s.lines = c.lines;
    s.failures = c.failures;
    // Three workers may finish in any order, yet the error told must be that of the third region.
    auto got = Scripted(s, 3)->Recognize(base::Context::Background(), Page(1000, 1000));
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error().Message();
      EXPECT_EQ(got->size(), c.blocks);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Message(), c.error);
    }
  }
}

TEST(Recognize, ACancelledContextIsReturned) {
  Script s;
  s.regions = {At("text", 100, 100, 300, 200)};
  s.lines[220] = {Word("read")};
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  cancel();
  auto got = Scripted(s)->Recognize(ctx, Page(1000, 1000));
  ASSERT_FALSE(got);
  EXPECT_TRUE(base::Is(got.error(), ctx.Err()));

  // Cancelled while reading: the regions already read do not make it a success.
  auto [ctx2, cancel2] = base::WithCancel(base::Context::Background());
  RecognizerParts parts;
  parts.layout = [](const base::Context&, const scan::Image&) {
    return base::Result<std::vector<Region>>(std::vector<Region>{At("text", 0, 0, 10, 10), At("text", 20, 0, 30, 10)});
  };
  // The first read cancels the context and still returns a word, so there is a good result that
  // Recognize has to discard.
  parts.read = [&cancel2](const base::Context&, const scan::Image&) -> base::Result<std::vector<ppocr::Found>> {
    cancel2();
    return std::vector<ppocr::Found>{Word("x")};
  };
  parts.body = {"text"};
  // With a single worker the second region comes up only after the cancel.
  parts.jobs = 1;
  auto mid = PageRecognizer(std::move(parts)).Recognize(ctx2, Page(100, 100));
  ASSERT_FALSE(mid);
  EXPECT_TRUE(base::Is(mid.error(), ctx2.Err()));
}

TEST(Recognize, AStoppedPageRunsNoLayout) {
  std::atomic<int> layouts = 0;
  RecognizerParts parts;
  // Counts its calls, because the error alone would not show whether the layout ran before the
  // stop was noticed.
  parts.layout = [&layouts](const base::Context&, const scan::Image&) {
    ++layouts;
    return base::Result<std::vector<Region>>(std::vector<Region>{At("text", 0, 0, 10, 10)});
  };
  parts.read = [](const base::Context&, const scan::Image&) { return base::Result<std::vector<ppocr::Found>>(); };
  parts.body = {"text"};
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  cancel();
  auto got = PageRecognizer(std::move(parts)).Recognize(ctx, Page(10, 10));
  ASSERT_FALSE(got);
  EXPECT_TRUE(base::Is(got.error(), ctx.Err()));
  EXPECT_EQ(layouts, 0);
}

TEST(Recognize, ALayoutFailureComesAsItIs) {
  RecognizerParts parts;
  auto broke = base::NewError("layout broke");
  parts.layout = [broke](const base::Context&, const scan::Image&) -> base::Result<std::vector<Region>> {
    return base::Fail(broke);
  };
  parts.read = [](const base::Context&, const scan::Image&) { return base::Result<std::vector<ppocr::Found>>(); };
  auto got = PageRecognizer(std::move(parts)).Recognize(base::Context::Background(), Page(10, 10));
  ASSERT_FALSE(got);
  // Compares the error itself, not only its text: Recognize must hand it on without wrapping it.
  EXPECT_EQ(got.error(), broke);
}

TEST(MockRecognizer, OneBlockOverTheTopOfThePage) {
  MockRecognizer mock;
  EXPECT_EQ(mock.GetRecognitionModel(), (scan::Model{"mock", "mock", 72, "mock"}));
  auto got = mock.Recognize(base::Context::Background(), Page(1000, 2000));
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 1U);
  const auto& block = (*got)[0];
  EXPECT_EQ(block.Label, "text");
  EXPECT_EQ(block.Text.size(), 174U);
  ASSERT_EQ(block.Boxes.size(), 1U);
  // A tenth of the width is left free on each side, and the box runs from a tenth to a fifth of
  // the height.
  EXPECT_EQ(block.Boxes[0].Rect, scan::MakeRect(100, 200, 900, 400));
  // The single box covers the text from its first byte to its size.
  EXPECT_EQ(block.Boxes[0].Range, (scan::ByteRange{0, 174}));
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  cancel();
  // The canned recogniser heeds a cancelled context too, so callers can test stopping with it.
  EXPECT_FALSE(mock.Recognize(ctx, Page(10, 10)));
}

}  // namespace
}  // namespace quorl::plugins::engines_ocr::backend::internal::adapter::engine
