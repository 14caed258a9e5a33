/*
 * Checks that a holder opens one recogniser for requests made at once, tries again after a failed
 * opening, reopens only when the recogniser's settings change, and closes what it dropped. The
 * engines built by CountingOpener write their closes into a Counts shared with the test, and the
 * opener counts the opens. These numbers, and the DPI an engine was opened with, tell an old
 * engine from a new one.
 */
#include "engines-ocr/backend/usecase/engines/holder.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/error.h"
#include "base/signal.h"

namespace quorl::plugins::engines_ocr::backend::usecase::engines {
namespace {

namespace settings = domain::settings;

struct Counts {
  std::atomic<int> opens{0};
  std::atomic<int> closes{0};
  std::atomic<bool> failClose{false};
  std::vector<int> dpis;
};

class CountedEngine final : public Engine {
 public:
  CountedEngine(Counts& counts, int dpi) : counts_(counts), dpi_(dpi) {}
  domain::scan::Model GetRecognitionModel() const override { return {"layout", "rec", dpi_, "provisioned"}; }
  base::Result<std::vector<domain::scan::Block>> Recognize(const base::Context&, const domain::scan::Image&) override {
    return std::vector<domain::scan::Block>{};
  }
  base::Result<void> Close() override {
    // Counted before the failure, so closes holds failed attempts too.
    ++counts_.closes;
    if (counts_.failClose) return base::Fail(base::NewError("the session would not end"));
    return {};
  }

 private:
  // Must outlive the engine, so the tests declare their Counts before the Holder.
  Counts& counts_;
  int dpi_;
};

Opener CountingOpener(Counts& counts) {
  return [&counts](const base::Context&, const settings::Config& cfg) -> base::Result<std::unique_ptr<Engine>> {
    ++counts.opens;
    return std::make_unique<CountedEngine>(counts, cfg.Recognize.GetDPI());
  };
}

TEST(HolderTest, RequestsAtOnceOpenOneRecognizer) {
  Counts counts;
  // entered tells that an opening has begun; gate holds it there while the other threads may ask.
  base::Signal entered, gate;
  Holder holder(settings::DefaultConfig(),
                [&](const base::Context& ctx, const settings::Config& cfg) -> base::Result<std::unique_ptr<Engine>> {
                  entered.Fire();
                  (void)gate.Wait(base::Context::Background());
                  return CountingOpener(counts)(ctx, cfg);
                },
                nullptr);
  std::vector<std::shared_ptr<recognition::Recognizer>> got(4);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < got.size(); ++i) {
    threads.emplace_back([&, i] {
      auto e = holder.GetEngine(base::Context::Background());
      ASSERT_TRUE(e);
      got[i] = *e;
    });
  }
  // The opening now waits at the gate with the holder's lock taken, so the other three threads can
  // get nothing until it ends, and then they find the engine held.
  ASSERT_TRUE(entered.Wait(base::Context::Background()));
  gate.Fire();
  for (auto& t : threads) t.join();
  EXPECT_EQ(counts.opens, 1);
  for (const auto& e : got) EXPECT_EQ(e.get(), got[0].get());
}

TEST(HolderTest, AFailedOpeningHoldsNothingAndACancelledCallerDoesNotStopIt) {
  int calls = 0;
  Counts counts;
  Holder holder(settings::DefaultConfig(),
                [&](const base::Context& ctx, const settings::Config& cfg) -> base::Result<std::unique_ptr<Engine>> {
                  // GetEngine takes the cancellation off, so the opening sees a live context even
                  // for the cancelled caller.
                  EXPECT_FALSE(ctx.Done());
                  if (++calls == 1) return base::Fail(base::NewError("no model"));
                  return CountingOpener(counts)(ctx, cfg);
                },
                nullptr);
  auto first = holder.GetEngine(base::Context::Background());
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().Message(), "no model");
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  cancel();
  ASSERT_TRUE(holder.GetEngine(ctx));
  ASSERT_TRUE(holder.GetEngine(base::Context::Background()));
  // One opening failed and one succeeded; the third request found the engine held.
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(holder.Close());
  // With nothing held a second close succeeds, and closes stays at 1.
  EXPECT_TRUE(holder.Close());
  EXPECT_EQ(counts.closes, 1);
}

TEST(HolderTest, OnlyAChangeOfTheRecognizerSettingsReopens) {
  struct Case {
    std::map<std::string, std::string> push;
    bool reopens;
  };
  const Case cases[] = {
      {{}, false},
      {{{"recognizeAutomatically", "true"}}, false},
      {{{"dpi", "0"}}, false},
      {{{"dpi", "200"}}, true},
      {{{"customDictPath", "/d.txt"}}, true},
      {{{"model", "pp-ocrv4"}}, false},
  };
  for (const Case& c : cases) {
    Counts counts;
    Holder holder(settings::DefaultConfig(), CountingOpener(counts), nullptr);
    ASSERT_TRUE(holder.GetEngine(base::Context::Background()));
    holder.UpdateSettings(c.push);
    // The repeated push equals the settings now in use, so it changes nothing.
    holder.UpdateSettings(c.push);
    auto again = holder.GetEngine(base::Context::Background());
    ASSERT_TRUE(again);
    EXPECT_EQ(counts.opens, c.reopens ? 2 : 1) << testing::PrintToString(c.push);
    EXPECT_EQ(counts.closes, c.reopens ? 1 : 0) << testing::PrintToString(c.push);
    if (c.push.contains("dpi") && c.reopens) {
      EXPECT_EQ((*again)->GetRecognitionModel().DPI, 200);
    }
  }
}

TEST(HolderTest, ADroppedRecognizerInUseClosesWhenItsUserLetsGo) {
  Counts counts;
  std::vector<std::string> reported;
  Holder holder(settings::DefaultConfig(), CountingOpener(counts),
                [&](const base::Error& err) { reported.push_back(err.Message()); });
  auto inUse = holder.GetEngine(base::Context::Background());
  ASSERT_TRUE(inUse);
  holder.UpdateSettings({{"dpi", "150"}});
  // inUse still holds the old engine, so dropping it closes nothing yet.
  EXPECT_EQ(counts.closes, 0);
  auto fresh = holder.GetEngine(base::Context::Background());
  ASSERT_TRUE(fresh);
  EXPECT_NE(fresh->get(), inUse->get());
  EXPECT_EQ((*inUse)->GetRecognitionModel().DPI, 300);
  counts.failClose = true;
  // The last reference goes here: ~Held closes the engine and hands the failure to the reporter,
  // as no caller is there to get it.
  inUse->reset();
  EXPECT_EQ(counts.closes, 1);
  EXPECT_EQ(reported, std::vector<std::string>{"the session would not end"});
  // The holder still has its own reference, so this closes nothing. Close does, and returns the
  // failure instead of reporting it, which leaves one report for two closes.
  fresh->reset();
  auto closed = holder.Close();
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().Message(), "the session would not end");
  EXPECT_EQ(counts.closes, 2);
  EXPECT_EQ(reported.size(), 1u);
}

}  // namespace
}  // namespace quorl::plugins::engines_ocr::backend::usecase::engines
