/*
 * Checks the layout stage in three steps: Distinct and DecodeRows on hand-made values, Layout with
 * small fixture models, and a PageRecognizer stopped while its layout model runs. The model tests
 * share one static library, and SetUp takes the engine and session options from it before
 * OpenNamed can be used. The last test runs the recognizer on a second thread and judges it by the
 * events its parts log.
 */
#include "engines-ocr/backend/internal/adapter/engine/layout.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/testing/eventually.h"
#include "engines-ocr/backend/internal/adapter/engine/recognizer.h"
#include "base/testing/scoped_env.h"
#include "base/testing/thread_cpu.h"
#include "engines-ocr/backend/internal/adapter/engine/testing/fixtures.h"
#include "shared/onnx/testing/fixtures.h"

namespace quorl::plugins::engines_ocr::backend::internal::adapter::engine {
namespace {

namespace scan = domain::scan;

Region R(std::string label, float score, int x0, int y0, int x1, int y1, int order) {
  return {std::move(label), score, scan::MakeRect(x0, y0, x1, y1), order};
}

// Labels alone are compared, so the cases give their regions different names wherever it matters
// which one survives.
std::vector<std::string> Labels(const std::vector<Region>& regions) {
  std::vector<std::string> out;
  for (const auto& r : regions) out.push_back(r.Label);
  return out;
}

TEST(Distinct, Table) {
  // Two 100 x 100 boxes shifted by d along x have IoU (100-d)/(100+d):
  // d = 25 gives exactly 0.6, d = 24 about 0.6129.
  struct Case {
    const char* name;
    std::vector<Region> in;
    std::vector<std::string> want;
  };
  // The nine-tenths cases isolate the inside rule. With b starting at 910, 90 x 100 of its 10000
  // pixels lie in a, exactly 0.9, which is not more than the share. At 909 it is 0.91 and b goes.
  // The intersection over union is only about 0.09 in both, far under its own threshold.
  const Case cases[] = {
      {"overlap of 0.6 keeps both", {R("a", 0.9F, 0, 0, 100, 100, 0), R("b", 0.8F, 25, 0, 125, 100, 1)}, {"a", "b"}},
      {"overlap above 0.6 drops the weaker",
       {R("a", 0.8F, 0, 0, 100, 100, 0), R("b", 0.9F, 24, 0, 124, 100, 1)}, {"b"}},
      {"a small region inside a stronger large one goes",
       {R("big", 0.9F, 0, 0, 1000, 1000, 0), R("small", 0.5F, 10, 10, 60, 60, 1)}, {"big"}},
      {"the large one stays when the small inside one is stronger",
       {R("big", 0.5F, 0, 0, 1000, 1000, 0), R("small", 0.9F, 10, 10, 60, 60, 1)}, {"big", "small"}},
      {"exactly nine tenths inside is kept",
       {R("a", 0.9F, 0, 0, 1000, 100, 0), R("b", 0.5F, 910, 0, 1010, 100, 1)}, {"a", "b"}},
      {"just over nine tenths inside goes",
       {R("a", 0.9F, 0, 0, 1000, 100, 0), R("b", 0.5F, 909, 0, 1009, 100, 1)}, {"a"}},
      {"order numbers, not scores or places",
       {R("first", 0.5F, 0, 500, 10, 510, 0), R("second", 0.9F, 0, 0, 10, 10, 1), R("third", 0.7F, 0, 900, 10, 910, 2)},
       {"first", "second", "third"}},
      {"equal orders come strongest first",
       {R("weak", 0.5F, 0, 0, 10, 10, 3), R("strong", 0.9F, 0, 100, 10, 110, 3)}, {"strong", "weak"}},
      {"an unscored region sorts after the scored ones",
       {R("nan", std::numeric_limits<float>::quiet_NaN(), 0, 0, 100, 100, 0), R("scored", 0.1F, 5, 0, 105, 100, 1)},
       {"scored"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // In the unscored case the two regions share 9500 pixels of 10500, so one has to go. The NaN
    // region is sorted behind the scored one and is therefore the one dropped, although it comes
    // first in the input.
    EXPECT_EQ(Labels(Distinct(c.in, kDefaultOverlap)), c.want);
  }
}

TEST(DecodeRows, Table) {
  const auto& labels = domain::settings::DefaultLabels();
  // Smaller than some of the boxes below, so that the cut at the page edge shows: x 900 to 1200
  // becomes 900 to 1000, and y 700 to 900 becomes 700 to 800.
  const scan::Rect page = scan::MakeRect(0, 0, 1000, 800);
  struct Case {
    const char* name;
    std::vector<float> row;
    bool kept;
    Region want;
  };
  // Class and order lose their fraction and are not rounded: 22.9 is class 22 and 2.7 is order 2.
  // A score equal to the minimum passes, since only smaller ones are refused.
  const Case cases[] = {
      {"class 22.9 reads as text", {22.9F, 0.9F, 10, 20, 30, 40, 2.7F}, true, R("text", 0.9F, 10, 20, 30, 40, 2)},
      {"class 25 is outside the table", {25, 0.9F, 10, 20, 30, 40, 0}, false, {}},
      {"a negative class", {-1, 0.9F, 10, 20, 30, 40, 0}, false, {}},
      {"the minimum itself is kept", {22, 0.4F, 10, 20, 30, 40, 0}, true, R("text", 0.4F, 10, 20, 30, 40, 0)},
      {"under the minimum", {22, 0.39F, 10, 20, 30, 40, 0}, false, {}},
      {"corners in either order", {6, 0.9F, 500, 300, 100, 50, 1}, true, R("doc_title", 0.9F, 100, 50, 500, 300, 1)},
      {"cut at the page edge", {22, 0.9F, 900, 700, 1200, 900, 0}, true, R("text", 0.9F, 900, 700, 1000, 800, 0)},
      {"wholly outside", {22, 0.9F, 1100, 900, 1200, 950, 0}, false, {}},
      {"a line without area", {22, 0.9F, 10, 20, 10, 40, 0}, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = DecodeRows(c.row, labels, kDefaultLayoutMinimum, page);
    // Fatal, because got[0] is read next and does not exist when the row was dropped.
    ASSERT_EQ(got.size(), c.kept ? 1U : 0U);
    if (c.kept) {
      EXPECT_EQ(got[0].Label, c.want.Label);
      EXPECT_EQ(got[0].Rect, c.want.Rect);
      EXPECT_EQ(got[0].Order, c.want.Order);
    }
  }
  // A short tail is ignored; whole rows before it count.
  std::vector<float> rows = {22, 0.9F, 1, 1, 5, 5, 0, 22, 0.9F, 1};
  EXPECT_EQ(DecodeRows(rows, labels, kDefaultLayoutMinimum, page).size(), 1U);
}

class LayoutModelTest : public ::testing::Test {
 protected:
  // Done in SetUp and not in a constructor, because fatal assertions cannot be used in
  // constructors. A failure here also keeps the test body from running.
  void SetUp() override {
    auto runtime = library.Open(base::Context::Background(), shared::onnx::testing::ProvisionedLibrary().string());
    ASSERT_TRUE(runtime) << runtime.error().Message();
    engine = *runtime;
    auto opts = library.NewSessionOptions(*engine, shared::onnx::Provider::kCpu, 1, "");
    ASSERT_TRUE(opts) << opts.error().Message();
    // Moved into the fixture so that the options live as long as the test, which may open a
    // session from them at any point.
    options = std::move(opts->options);
  }

  // Opens a fixture model by its short name with default-constructed settings, so a test is about
  // the model's answer and not about configuration.
  base::Result<std::unique_ptr<Layout>> OpenNamed(std::string_view name) {
    return OpenLayout(*engine, "", testing::LayoutModel(name).string(), options, {});
  }

  static shared::onnx::Library library;
  const shared::onnx::Engine* engine = nullptr;
  shared::onnx::SessionOptions options;
};

shared::onnx::Library LayoutModelTest::library;

// An all-white page with four bytes for each pixel. The cast comes first so that the product is
// computed in size_t and not in int. A side of 0 gives no pixels at all.
scan::Image Blank(int w, int h) {
  scan::Image img;
  img.Width = w;
  img.Height = h;
  img.Pixels.assign(static_cast<size_t>(w) * h * 4, 255);
  return img;
}

TEST_F(LayoutModelTest, WholePageComesBackInThePagesOwnPixels) {
  auto layout = OpenNamed("whole-page");
  ASSERT_TRUE(layout) << layout.error().Message();
  // Far from square: squeezed to 800 x 800 for the model, answered in page pixels.
  for (auto [w, h] : {std::pair{1000, 2000}, std::pair{2480, 3508}, std::pair{300, 40}}) {
    // The same Layout serves all three sizes, so its input buffer is reused from page to page and
    // only the scale factors tell the model about the page's shape.
    auto regions = (*layout)->Regions(base::Context::Background(), Blank(w, h));
    ASSERT_TRUE(regions) << regions.error().Message();
    ASSERT_EQ(regions->size(), 1U);
    EXPECT_EQ((*regions)[0].Label, "text");
    // The model computes the size back from the float scale factors.
    EXPECT_NEAR((*regions)[0].Rect.Max.X, w, 1);
    EXPECT_NEAR((*regions)[0].Rect.Max.Y, h, 1);
  }
  // A page without width is answered with an empty list and no error, without a run of the model.
  auto none = (*layout)->Regions(base::Context::Background(), Blank(0, 10));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  (*layout)->Close();
  (*layout)->Close();
}

TEST_F(LayoutModelTest, FixedRowsInTheModelsOrder) {
  auto layout = OpenNamed("fixed-rows");
  ASSERT_TRUE(layout) << layout.error().Message();
  auto regions = (*layout)->Regions(base::Context::Background(), Blank(1000, 1400));
  ASSERT_TRUE(regions) << regions.error().Message();
  // The picture is still listed at this stage. Leaving it unread is up to the code that takes the
  // regions.
  EXPECT_EQ(Labels(*regions), (std::vector<std::string>{"doc_title", "text", "image", "paragraph_title", "text"}));
  // The second row in page pixels: 5 to 95 percent of the width of 1000 and 12 to 40 percent of
  // the height of 1400.
  const scan::Rect want = scan::MakeRect(50, 168, 950, 560);
  const scan::Rect& got = (*regions)[1].Rect;
  EXPECT_NEAR(got.Min.X, want.Min.X, 1);
  EXPECT_NEAR(got.Min.Y, want.Min.Y, 1);
  EXPECT_NEAR(got.Max.X, want.Max.X, 1);
  EXPECT_NEAR(got.Max.Y, want.Max.Y, 1);
}

TEST_F(LayoutModelTest, AnOutputOfAnotherNameIsNamedInTheFailure) {
  auto layout = OpenNamed("misnamed");
  // Opening succeeds, since the output's name is looked at only when a page is read.
  ASSERT_TRUE(layout) << layout.error().Message();
  auto regions = (*layout)->Regions(base::Context::Background(), Blank(100, 100));
  ASSERT_FALSE(regions);
  EXPECT_EQ(regions.error().Message(), "the layout model answered with [boxes] and not fetch_name_0");
}

TEST_F(LayoutModelTest, AMissingModelNamesItsPath) {
  auto layout = OpenLayout(*engine, "", "/nonexistent/pp-doclayout.onnx", options, {});
  ASSERT_FALSE(layout);
  // Only the start is compared, because the rest of the message comes from the session's own
  // error.
  EXPECT_TRUE(layout.error().Message().starts_with("layout model /nonexistent/pp-doclayout.onnx: "))
      << layout.error().Message();
}

using base::testing::ThreadCpu;

// Other work comes to wait for the turn while the layout model runs on a
// page (the page's context ends): the model's run stops there, and the
// page ends with the context's error before any line is read, so that the
// waiting work goes before the rest of the page.
TEST_F(LayoutModelTest, APageStoppedWhileTheLayoutModelRunsEndsWithinTheRun) {
  auto slow = OpenNamed("slow");  // seconds of steps on one thread
  ASSERT_TRUE(slow) << slow.error().Message();
  // A plain pointer for the lambda below. The unique_ptr in slow keeps ownership and lives past
  // the join of the worker.
  Layout* layout = slow->get();
  // Guards events, which the worker writes through log while this thread holds the list.
  std::mutex mu;
  std::vector<std::string> events;
  const auto log = [&](std::string event) {
    std::lock_guard lock(mu);
    events.push_back(std::move(event));
  };
  RecognizerParts parts;
  parts.layout = [&](const base::Context& ctx, const scan::Image& page) {
    auto regions = layout->Regions(ctx, page);
    // Tells a stop caused by the context from any other failure of the model, so that an unrelated
    // error cannot pass for the expected stop.
    log(regions ? "layout answered" : regions.error() == ctx.Err() ? "layout stopped" : "layout failed");
    return regions;
  };
  parts.read = [&](const base::Context&, const scan::Image&) -> base::Result<std::vector<ppocr::Found>> {
    log("lines read");
    return std::vector<ppocr::Found>{};
  };
  parts.body = {"text"};
  PageRecognizer recognizer(std::move(parts));
  auto [page, others_wait] = base::WithCancel(base::Context::Background());
  std::atomic<bool> began = false;
  // Carries the result out of the worker, and its future lets this thread wait for the answer.
  std::promise<base::Result<std::vector<scan::Block>>> done;
  auto result = done.get_future();
  // The worker gets its own copy of the context, while everything else is captured by reference
  // and has to outlive the join.
  std::thread worker([&, page = page] {
    began = true;
    done.set_value(recognizer.Recognize(page, Blank(800, 800)));
  });
  const pthread_t handle = worker.native_handle();
  // Well into the layout's run: the page was scaled in a few milliseconds.
  EXPECT_TRUE(base::testing::Eventually([&] { return began && ThreadCpu(handle) > std::chrono::milliseconds(100); }));
  // Reached even when the wait above fails, as that is a non-fatal check. Leaving the test earlier
  // would destroy a thread that was not joined, which ends the whole program.
  others_wait();
  auto got = result.get();
  // Joined before the fatal assertion below, for the same reason.
  worker.join();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), page.Err()) << got.error().Message();
  std::lock_guard lock(mu);
  // The whole list is compared: a single stop, with no answer from the layout and no lines read
  // after it.
  EXPECT_EQ(events, std::vector<std::string>{"layout stopped"});
}

}  // namespace
}  // namespace quorl::plugins::engines_ocr::backend::internal::adapter::engine
