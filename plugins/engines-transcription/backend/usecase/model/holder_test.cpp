/*
 * Checks the holder with an opener that counts: shared and repeated openings, a caller that gave
 * up, a changed model choice, and closing after the last user. Openings supplies that opener and
 * is declared before the holder in each test, because the opener and its models write to its
 * counters until the holder is gone. The last test leaves the holder out and runs the mock engine
 * through ModelOf.
 */
#include "engines-transcription/backend/usecase/model/holder.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/signal.h"

namespace quorl::plugins::engines_transcription::backend::usecase::model {
namespace {

using base::Context;

// Counts its closings; it knows no recordings.
class CountedModel final : public Model {
 public:
  explicit CountedModel(std::atomic<int>& closes) : closes_(closes) {}
  base::Result<std::unique_ptr<transcribe::Recording>> Open(const Context&, std::string) override {
    return base::Fail(base::NewError("no recordings here"));
  }
  base::Result<std::string> Transcribe(const Context&, const transcribe::Stretch&) override { return std::string(); }
  void Close() override { ++closes_; }

 private:
  std::atomic<int>& closes_;
};

struct Openings {
  // Atomic, so that openings which wrongly overlap would still be counted correctly.
  std::atomic<int> opens{0};
  std::atomic<int> closes{0};
  std::vector<std::string> models;  // the model each opening was given
  std::mutex mu;

  // The count goes up before any failure. With failures = 1 the first call has n = 1 and fails,
  // the second has n = 2 and succeeds, which leaves opens at 2 and one name in models.
  Opener Counting(base::Signal* gate = nullptr, int failures = 0) {
    return [this, gate, failures](const Context& ctx, const engine::Config& cfg) -> base::Result<std::unique_ptr<Model>> {
      const int n = ++opens;
      if (gate) (void)gate->Wait(Context::Background());
      // Catches a holder that passes its caller's context on: a cancelled request would then fail
      // here.
      if (ctx.Done()) return base::Fail(base::NewError("the opening saw its caller's end"));
      if (n <= failures) return base::Fail(base::NewError("no model files"));
      std::lock_guard lock(mu);
      models.push_back(cfg.Model.Name);
      return std::unique_ptr<Model>(std::make_unique<CountedModel>(closes));
    };
  }
};

engine::Config DefaultConfig() {
  engine::Config cfg;
  cfg.Model.Name = "parakeet-tdt-0.6b-v3-int8";
  return cfg;
}

TEST(HolderTest, RequestsAtOnceShareOneOpening) {
  Openings o;
  base::Signal gate;
  Holder holder(DefaultConfig(), o.Counting(&gate));
  std::vector<transcribe::Recognizer*> got(4, nullptr);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < got.size(); ++i) {
    // The index is captured by value because the loop goes on changing it. Each thread writes its
    // own slot, so the vector needs no lock.
    threads.emplace_back([&, i] {
      auto r = holder.GetRecognizer(Context::Background());
      ASSERT_TRUE(r) << r.error().Message();
      // The raw pointer stays valid after r is gone, because the holder still owns the model.
      got[i] = r->get();
    });
  }
  // Fired once all threads exist, so that requests can pile up behind the first opening. A thread
  // that comes late finds the model held, and the count is the same.
  gate.Fire();
  for (auto& t : threads) t.join();
  EXPECT_EQ(o.opens, 1);
  for (auto* r : got) EXPECT_EQ(r, got[0]);
}

TEST(HolderTest, AFailedOpeningHoldsNothingAndTheNextRequestOpensAgain) {
  Openings o;
  Holder holder(DefaultConfig(), o.Counting(nullptr, 1));
  auto first = holder.GetRecognizer(Context::Background());
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().Message(), "no model files");
  ASSERT_TRUE(holder.GetRecognizer(Context::Background()));
  ASSERT_TRUE(holder.GetRecognizer(Context::Background()));
  // One failed and one successful opening; the third request reused the model.
  EXPECT_EQ(o.opens, 2);
}

TEST(HolderTest, ARequestThatGaveUpDoesNotStopTheOpening) {
  Openings o;
  Holder holder(DefaultConfig(), o.Counting());
  auto [ctx, cancel] = base::WithCancel(Context::Background());
  // Cancelled before the request, so the opening begins with a caller that has already gone.
  cancel();
  auto r = holder.GetRecognizer(ctx);
  ASSERT_TRUE(r) << r.error().Message();
  auto again = holder.GetRecognizer(Context::Background());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->get(), r->get());
  EXPECT_EQ(o.opens, 1);
}

TEST(HolderTest, AChosenModelIsForTheNextOpeningOnly) {
  struct Case {
    std::map<std::string, std::string> push;
    std::string opened;  // the model an unopened holder then opens
  };
  // The default is the v3 model, so only the first push changes anything. The third differs from a
  // known name by its capital letter alone and is refused, and the last has no "model" key.
  const Case cases[] = {
      {{{"model", "parakeet-tdt-0.6b-v2-int8"}}, "parakeet-tdt-0.6b-v2-int8"},
      {{{"model", "parakeet-tdt-0.6b-v3-int8"}}, "parakeet-tdt-0.6b-v3-int8"},
      {{{"model", "Parakeet-tdt-0.6b-v2-int8"}}, "parakeet-tdt-0.6b-v3-int8"},
      {{{"model", "whisper"}}, "parakeet-tdt-0.6b-v3-int8"},
      {{{"transcribeAutomatically", "true"}}, "parakeet-tdt-0.6b-v3-int8"},
  };
  for (const Case& c : cases) {
    Openings o;
    Holder fresh(DefaultConfig(), o.Counting());
    fresh.UpdateSettings(c.push);
    ASSERT_TRUE(fresh.GetRecognizer(Context::Background()));
    // The list has exactly one name, which also shows that there was a single opening.
    EXPECT_EQ(o.models, std::vector<std::string>{c.opened});
    const engine::Config cfg = fresh.GetConfig();
    EXPECT_EQ(cfg.Model.Name, c.opened);
    // The chosen entry's folder comes with its name.
    EXPECT_EQ(cfg.Model.Repo.find("0.6b-v2") != std::string::npos, c.opened == "parakeet-tdt-0.6b-v2-int8")
        << cfg.Model.Repo;
  }

  // An open model stays in use whatever is chosen.
  Openings o;
  Holder holder(DefaultConfig(), o.Counting());
  auto open = holder.GetRecognizer(Context::Background());
  ASSERT_TRUE(open);
  holder.UpdateSettings({{"model", "parakeet-tdt-0.6b-v2-int8"}});
  auto after = holder.GetRecognizer(Context::Background());
  ASSERT_TRUE(after);
  EXPECT_EQ(after->get(), open->get());
  EXPECT_EQ(o.opens, 1);
  EXPECT_EQ(o.closes, 0);
}

TEST(HolderTest, CloseWaitsForTheLastRunToLetGo) {
  Openings o;
  Holder holder(DefaultConfig(), o.Counting());
  EXPECT_TRUE(holder.Close());  // empty: nothing to close
  auto inUse = holder.GetRecognizer(Context::Background());
  ASSERT_TRUE(inUse);
  EXPECT_TRUE(holder.Close());
  EXPECT_EQ(o.closes, 0);  // a run still holds it
  // After the holder's Close this was the only owner left, so the model closes within this call.
  inUse->reset();
  EXPECT_EQ(o.closes, 1);
  EXPECT_TRUE(holder.Close());
  EXPECT_EQ(o.closes, 1);

  // The returned pointer is dropped at once, so the holder is the sole owner and its Close takes
  // the count from 1 to 2. A closed holder opens again on request, hence two openings.
  ASSERT_TRUE(holder.GetRecognizer(Context::Background()));
  EXPECT_TRUE(holder.Close());
  EXPECT_EQ(o.closes, 2);
  EXPECT_EQ(o.opens, 2);
}

TEST(HolderTest, TheEngineServesRunsThroughTheModel) {
  std::unique_ptr<Model> m = ModelOf(engine::NewMockTranscriber());
  auto rec = m->Open(Context::Background(), "RIFF");
  ASSERT_TRUE(rec) << rec.error().Message();
  EXPECT_EQ((*rec)->GetDuration(), 2000);
  auto stretches = (*rec)->GetSegments(Context::Background(), 0, 16);
  ASSERT_TRUE(stretches);
  ASSERT_EQ(stretches->size(), 1u);
  EXPECT_EQ((*stretches)[0].From, 0);
  EXPECT_EQ((*stretches)[0].To, 1000);
  // One second of audio, from 0 to 1000 ms, at 16 samples per millisecond.
  EXPECT_EQ((*stretches)[0].Samples.size(), 16000u);
  // Done before the recording is closed, since the stretch's samples are views into it.
  auto text = m->Transcribe(Context::Background(), (*stretches)[0]);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, engine::kMockText);
  (*rec)->Close();
  m->Close();
}

}  // namespace
}  // namespace quorl::plugins::engines_transcription::backend::usecase::model
