/*
 * Drives Reranking through a fake profile source, scorer and turn queue, with no model file or
 * host behind them. The fakes write to one shared log, and the tests compare its order to prove
 * when models open, score and close. Fixture wires them together and offers signals that hold back
 * opens or turns, so the concurrent tests reach a known state without sleeping. Model ids and
 * query texts select the failures.
 */
#include "engines-reranking/backend/usecase/reranking/reranking.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/signal.h"

namespace quorl::plugins::engines_reranking::backend::usecase::reranking {
namespace {

namespace connection = plugin::sdk::connection;
namespace host = plugin::sdk::host;
namespace profile = domain::profile;

// What happened, in order, across the fakes.
struct Log {
  // Needed because calls, the loader's task and the test's own thread may all use the log.
  std::mutex mu;
  std::vector<std::string> events;
  void Add(std::string e) {
    std::lock_guard l(mu);
    events.push_back(std::move(e));
  }
  // Returns a copy, so a test can search it while other threads go on adding.
  std::vector<std::string> Events() {
    std::lock_guard l(mu);
    return events;
  }
};

// The query picks the outcome: "fail" gives an error, "short" leaves out the last score, and
// anything else scores each document by its length, so "ab" gives 2 / 100 = 0.02.
class FakeScorer final : public ports::Scorer {
 public:
  FakeScorer(std::string name, Log* log) : name_(std::move(name)), log_(log) {}
  base::Result<std::vector<float>> ScorePairs(const base::Context&, const std::string& query,
                                              const std::vector<std::string>& documents) override {
    log_->Add("score " + name_);
    if (query == "fail") return base::Fail(base::NewError("the run failed"));
    std::vector<float> out;
    for (const auto& d : documents) out.push_back(static_cast<float>(d.size()) / 100.0f);
    if (query == "short") out.pop_back();
    return out;
  }
  base::Result<void> Close() override {
    log_->Add("close " + name_);
    return base::Ok();
  }

 private:
  std::string name_;
  Log* log_;
};

// The built-in set with one user file that the test may change.
class FakeSource final : public ports::ProfileSource {
 public:
  // An error set in err replaces the whole result. Otherwise the text in user is parsed as a
  // single file laid over the shipped profiles. Tests change both fields only between calls, since
  // a running Rerank reads them here.
  base::Partial<profile::Profiles> Load(const profile::Report& report) const override {
    std::lock_guard l(mu);
    ++loads;
    if (err) return {.Value = {}, .Err = err};
    auto shipped = profile::Profiles::Shipped();
    return {.Value = shipped.Value.WithUserProfiles("/profiles", {{.path = "/profiles/a.json", .data = user}}, report),
            .Err = {}};
  }
  // Mutable, as Load is const in the port but has to lock and count.
  mutable std::mutex mu;
  mutable int loads = 0;
  // Two models, so that a test can switch from one to the other.
  std::string user = R"([{"id":"me/a","maxTokens":64,"onnxFile":"a.onnx"},{"id":"me/b","maxTokens":64,"onnxFile":"b.onnx"}])";
  base::Error err;
};

// State shared by the queue and its turns, which the test sets and reads from outside.
struct Turns {
  std::mutex mu;
  std::vector<bool> user_started;
  base::Signal hold;  // fired: turns are granted; the first call waits until then when held
  bool held = false;
  // Empty means that a release succeeds.
  base::Error release_error;

  // Counts the turns asked for, not those granted. As Rerank acquires its model first, a call that
  // shows up here already holds that model, and the concurrent tests rely on this.
  size_t Count() {
    std::lock_guard l(mu);
    return user_started.size();
  }
};

class FakeTurn final : public host::Turn {
 public:
  explicit FakeTurn(Turns* t, Log* log) : t_(t), log_(log) {}
  // Once, as the host's turns: later calls answer the first one's result.
  base::Result<void> Release() override {
    // The log gets one "release turn" per turn, however often Release is called.
    if (!released_) {
      released_ = true;
      log_->Add("release turn");
      result_ = t_->release_error;
    }
    if (result_) return base::Fail(result_);
    return base::Ok();
  }
  base::Signal WatchWaiting() const override { return {}; }

 private:
  Turns* t_;
  Log* log_;
  bool released_ = false;
  base::Error result_;
};

// The host's queue: grants every turn, after the hold while turns are held.
class FakeQueue final : public host::TurnSource {
 public:
  FakeQueue(Turns* turns, Log* log) : turns_(turns), log_(log) {}
  // Records the request before it waits, so "turn" in the log means asked for. The wait comes
  // after the lock is dropped; otherwise Count would block and a test polling it could never fire
  // the hold.
  base::Result<std::unique_ptr<host::Turn>> EnqueueWork(const base::Context& ctx, host::Work work) const override {
    bool wait = false;
    {
      std::lock_guard l(turns_->mu);
      turns_->user_started.push_back(work.IsUserStarted);
      wait = turns_->held;
    }
    log_->Add("turn");
    if (wait) QUORL_RETURN_IF_ERROR(turns_->hold.Wait(ctx));
    return std::unique_ptr<host::Turn>(std::make_unique<FakeTurn>(turns_, log_));
  }

 private:
  Turns* turns_;
  Log* log_;
};

// The order of the members matters: use is declared last and so destroyed first, which closes its
// model and joins the load thread while the log, turns and reports they write to still exist.
struct Fixture {
  Log log;
  Turns turns;
  FakeQueue queue{&turns, &log};
  // Owned by use, which received it in New; valid only as long as use is.
  FakeSource* source = nullptr;
  std::vector<std::string> reports;
  std::mutex report_mu;
  // Raised on the loader's thread and polled from the test's.
  std::atomic<int> opens{0};
  base::Signal open_gate;  // when set up, opens wait for it
  base::Signal switch_waits;  // fired when a switch waits for the replaced model's calls
  bool gated = false;
  std::unique_ptr<Reranking> use;

  Fixture() {
    // Fired from the start, so opens pass straight through unless a test calls Gate.
    open_gate.Fire();
    auto src = std::make_unique<FakeSource>();
    source = src.get();
    auto made = Reranking::New(
        std::move(src),
        [this](const base::Context& ctx, const profile::Profile& p) -> base::Result<std::unique_ptr<ports::Scorer>> {
          // Counted before the gate, so a test can see that a load has begun while it is still
          // held back.
          ++opens;
          // Waits on the load's context, not the caller's: a caller that gives up does not end
          // this wait, but closing the loader does.
          QUORL_RETURN_IF_ERROR(open_gate.Wait(ctx));
          log.Add("open " + p.id + " " + std::to_string(p.max_tokens));
          // Logged as an open above, although it fails.
          if (p.id == "me/broken") return base::Fail(base::NewError("cannot open"));
          return std::unique_ptr<ports::Scorer>(std::make_unique<FakeScorer>(p.id, &log));
        },
        host::InferenceQueue::Of(queue),
        [this](const std::string& subject, const base::Error& err) {
          std::lock_guard l(report_mu);
          reports.push_back(subject + ": " + err.Message());
        },
        LoaderHooks{.SwitchWaits = [this] { switch_waits.Fire(); }});
    EXPECT_TRUE(made) << made.error().Message();
    use = std::move(*made);
  }
  // Swaps the fired signal for a fresh one. Call it before the first scoring, as an open already
  // past the gate is not held.
  void Gate() {
    open_gate = base::Signal();
  }
  std::vector<std::string> Reports() {
    std::lock_guard l(report_mu);
    return reports;
  }
};

// An empty model leaves the options unset, which is how a call asks for the default model.
connection::Call CallFor(const std::string& model, connection::Priority priority = connection::Priority::kInteractive) {
  connection::Call call;
  call.Priority = priority;
  if (!model.empty()) call.Options = std::map<std::string, std::string>{{"model", model}};
  return call;
}

const auto kCtx = base::Context::Background();

TEST(RerankingTest, ScoresWithTheChosenModelOnOneTurnPerScoring) {
  Fixture f;
  // New has already loaded the profiles once, so the test compares with this number and not with
  // zero.
  const int loads_at_start = f.source->loads;
  auto none = f.use->Rerank(kCtx, "q", {}, CallFor("me/a"));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(f.source->loads, loads_at_start) << "no documents: no profile read";
  EXPECT_TRUE(f.log.Events().empty()) << "no model, no turn";

  // The id is matched without regard to case: the log below shows a single open for "ME/A" and the
  // later "me/a".
  auto got = f.use->Rerank(kCtx, "q", {"ab", "abcd"}, CallFor("ME/A"));
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(*got, (std::vector<float>{0.02f, 0.04f}));
  ASSERT_TRUE(f.use->Rerank(kCtx, "q", {"x"}, CallFor("me/a", connection::Priority::kBackground)));
  ASSERT_TRUE(f.use->Rerank(kCtx, "q", {"x"}, CallFor("")));  // no option: the default model
  // Three scorings, two opens: the second call reuses me/a, and the third closes it before the
  // default model opens. Each scoring has one turn, released before the next step.
  EXPECT_EQ(f.log.Events(), (std::vector<std::string>{"open me/a 64", "turn", "score me/a", "release turn", "turn",
                                                      "score me/a", "release turn", "close me/a",
                                                      "open onnx-community/bge-reranker-v2-m3-ONNX 512", "turn",
                                                      "score onnx-community/bge-reranker-v2-m3-ONNX",
                                                      "release turn"}));
  // Only the middle call had background priority.
  EXPECT_EQ(f.turns.user_started, (std::vector<bool>{true, false, true}));
  ASSERT_TRUE(f.use->Close());
  EXPECT_EQ(f.log.Events().back(), "close onnx-community/bge-reranker-v2-m3-ONNX");
}

TEST(RerankingTest, FailuresAndWhatTheHostIsTold) {
  Fixture f;
  struct Case {
    std::string name, model, query;
    std::vector<std::string> documents;
    bool stop;            // else try-next
    std::string report;   // the one report line, empty for none
  };
  // Exactly the limit by itself; the one-byte query "q" takes the pair one byte over.
  const std::string big(kMaxPairBytes, 'x');
  const Case cases[] = {
      {"unknown model", "Nobody/None", "q", {"d"}, true,
       "Nobody/None: no profile for the model \"Nobody/None\": add a profile for it as a .json file in /profiles, or "
       "choose one of onnx-community/bge-reranker-v2-m3-ONNX, onnx-community/gte-multilingual-reranker-base, me/a, "
       "me/b"},
      {"scoring fails", "me/a", "fail", {"d"}, false, "me/a: the run failed"},
      {"wrong count", "me/a", "short", {"d", "e"}, false, "me/a: the model answered 1 scores for 2 documents"},
      {"too many documents", "me/a", "q", std::vector<std::string>(kMaxDocuments + 1, "d"), true, ""},
      {"pair over the byte limit", "me/a", "q", {"d", big}, true, ""},
  };
  for (const auto& c : cases) {
    // The reports add up across the cases, so each case checks only its own increase: one line, or
    // none for requests refused by size.
    const size_t before = f.Reports().size();
    auto got = f.use->Rerank(kCtx, c.query, c.documents, CallFor(c.model));
    ASSERT_FALSE(got) << c.name;
    if (c.stop) {
      EXPECT_TRUE(connection::IsStop(got.error())) << c.name;
      EXPECT_EQ(connection::GetReason(got.error()), connection::Reason::kInvalidRequest) << c.name;
    } else {
      EXPECT_TRUE(connection::IsTryNext(got.error())) << c.name;
      EXPECT_EQ(connection::GetReason(got.error()), connection::Reason::kUnavailable) << c.name;
    }
    const auto reports = f.Reports();
    if (c.report.empty()) {
      EXPECT_EQ(reports.size(), before) << c.name;
    } else {
      ASSERT_EQ(reports.size(), before + 1) << c.name;
      EXPECT_EQ(reports.back(), c.report) << c.name;
    }
  }

  // A model that fails to open: reported by the load, try-next for the
  // caller, and the next call tries again.
  f.source->user = R"({"id":"me/broken","maxTokens":64,"onnxFile":"a.onnx"})";
  // A failed load leaves no model and no remembered error, so the second round opens again and
  // fails in the same way. The switch has also closed me/a.
  for (int i = 1; i <= 2; ++i) {
    auto got = f.use->Rerank(kCtx, "q", {"d"}, CallFor("me/broken"));
    ASSERT_FALSE(got);
    EXPECT_TRUE(connection::IsTryNext(got.error()));
    EXPECT_EQ(f.Reports().back(), "me/broken: cannot open");
  }
  // Profiles that cannot be read.
  f.source->err = base::NewError("profiles.json: broken");
  auto got = f.use->Rerank(kCtx, "q", {"d"}, CallFor("me/a"));
  ASSERT_FALSE(got);
  EXPECT_TRUE(connection::IsTryNext(got.error()));
  EXPECT_EQ(f.Reports().back(), "profiles: profiles.json: broken");
  // Listing reads the same profiles, so it fails along with scoring.
  EXPECT_FALSE(f.use->ListModels(kCtx, {}, {}));
  f.source->err = {};

  // A turn that cannot be given back fails the call that scored.
  f.turns.release_error = base::NewError("host: the queue stream broke");
  f.source->user = R"({"id":"me/a","maxTokens":64,"onnxFile":"a.onnx"})";
  // The scoring itself succeeds here; the release error alone fails the call and is returned as it
  // is, not as try-next.
  got = f.use->Rerank(kCtx, "q", {"d"}, CallFor("me/a"));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), "host: the queue stream broke");
  // Now both fail: the joined error still counts as try-next, and its message carries the release
  // error too.
  got = f.use->Rerank(kCtx, "fail", {"d"}, CallFor("me/a"));
  ASSERT_FALSE(got);
  EXPECT_TRUE(connection::IsTryNext(got.error())) << "the scoring's failure stays first";
  EXPECT_NE(got.error().Message().find("host: the queue stream broke"), std::string::npos);
}

// The gate keeps the load open while one of its two callers is cancelled.
TEST(RerankingTest, CallsForOneModelShareOneLoadAndAGiveUpLeavesItRunning) {
  Fixture f;
  f.Gate();
  auto [ctx, cancel] = base::WithCancel(kCtx);
  auto first = std::async(std::launch::async, [&] { return f.use->Rerank(ctx, "q", {"d"}, CallFor("me/a")); });
  auto second = std::async(std::launch::async, [&] { return f.use->Rerank(kCtx, "q", {"dd"}, CallFor("me/a")); });
  // Both wait on the one load; the first caller gives up.
  while (f.opens.load() == 0) std::this_thread::yield();
  // It does not matter which call started the load, or whether the first has even begun: a
  // cancelled context ends it either way, and the load does not depend on it.
  cancel();
  auto gave_up = first.get();
  ASSERT_FALSE(gave_up);
  EXPECT_TRUE(base::Is(gave_up.error(), base::ErrCanceled())) << gave_up.error().Message();
  f.open_gate.Fire();
  auto got = second.get();
  ASSERT_TRUE(got) << got.error().Message();
  // A second open would mean that the load had died with the caller who gave up.
  EXPECT_EQ(f.opens.load(), 1);
  ASSERT_TRUE(f.use->Rerank(kCtx, "q", {"d"}, CallFor("me/a")));
  EXPECT_EQ(f.opens.load(), 1) << "the model stayed loaded";

  // What decides the model changes the key: the next call loads again.
  f.source->user = R"({"id":"me/a","maxTokens":32,"onnxFile":"a.onnx"})";
  // The id is the same, but maxTokens went from 64 to 32, so the key differs and the loaded model
  // no longer matches. Below, a revision alone has the same effect.
  ASSERT_TRUE(f.use->Rerank(kCtx, "q", {"d"}, CallFor("me/a")));
  EXPECT_EQ(f.opens.load(), 2);
  f.source->user = R"({"id":"me/a","maxTokens":32,"onnxFile":"a.onnx","revision":"r2"})";
  ASSERT_TRUE(f.use->Rerank(kCtx, "q", {"d"}, CallFor("me/a")));
  EXPECT_EQ(f.opens.load(), 3);
}

// Holds a call on A at the queue, starts a switch to B and checks the order of events in the log.
TEST(RerankingTest, ASwitchClosesTheOldModelOnlyAfterItsCallsEnd) {
  Fixture f;
  ASSERT_TRUE(f.use->Rerank(kCtx, "q", {"d"}, CallFor("me/a")));
  {
    std::lock_guard l(f.turns.mu);
    // Set after the first scoring, which needed its turn at once; from here on, calls stop at the
    // queue.
    f.turns.held = true;
    f.turns.hold = base::Signal();
  }
  // A call on A holds A and waits for its turn.
  auto on_a = std::async(std::launch::async, [&] { return f.use->Rerank(kCtx, "q", {"d"}, CallFor("me/a")); });
  while (f.turns.Count() < 2) std::this_thread::yield();
  auto on_b = std::async(std::launch::async, [&] { return f.use->Rerank(kCtx, "q", {"d"}, CallFor("me/b")); });
  // B's load waits for the held call on A: A is still open, B not yet.
  ASSERT_TRUE(f.switch_waits.Wait(kCtx));
  EXPECT_EQ(f.opens.load(), 1);
  {
    const auto before = f.log.Events();
    EXPECT_EQ(std::count(before.begin(), before.end(), "close me/a"), 0);
  }
  // Stays fired, so B's later request for a turn passes as well.
  f.turns.hold.Fire();
  ASSERT_TRUE(on_a.get());
  ASSERT_TRUE(on_b.get());
  const auto events = f.log.Events();
  // Gives the position of the first match, or the size of the log when there is none.
  auto at = [&](const std::string& e) { return std::find(events.begin(), events.end(), e) - events.begin(); };
  // The first "score me/a" comes from the warm-up call, so the search starts one past it to find
  // the held call's own.
  const auto second_score_a = std::find(events.begin() + at("score me/a") + 1, events.end(), "score me/a") -
                              events.begin();
  EXPECT_LT(second_score_a, at("close me/a")) << "the held call scored on A before A closed";
  EXPECT_LT(at("close me/a"), at("open me/b 64")) << "A closes before B opens";
  EXPECT_LT(at("open me/b 64"), at("score me/b"));
}

// The call in flight is counted before Close starts, so whichever thread runs first, its scoring
// ends before the model closes.
TEST(RerankingTest, CloseWaitsForCallsInFlightAndThenRefuses) {
  Fixture f;
  ASSERT_TRUE(f.use->Rerank(kCtx, "q", {"d"}, CallFor("me/a")));
  {
    std::lock_guard l(f.turns.mu);
    f.turns.held = true;
    f.turns.hold = base::Signal();
  }
  auto in_flight = std::async(std::launch::async, [&] { return f.use->Rerank(kCtx, "q", {"d"}, CallFor("me/a")); });
  while (f.turns.Count() < 2) std::this_thread::yield();
  auto closing = std::async(std::launch::async, [&] { return f.use->Close(); });
  f.turns.hold.Fire();
  ASSERT_TRUE(in_flight.get()) << "the call in flight finishes on its model";
  ASSERT_TRUE(closing.get());
  const auto events = f.log.Events();
  // Last in the log, hence after the held call's score and the release of its turn.
  EXPECT_EQ(events.back(), "close me/a");
  // The closed loader refuses in Acquire, so the host is told to try its next connection.
  auto after = f.use->Rerank(kCtx, "q", {"d"}, CallFor("me/a"));
  ASSERT_FALSE(after);
  EXPECT_TRUE(connection::IsTryNext(after.error()));
}

TEST(RerankingTest, ModelsAndDetection) {
  Fixture f;
  f.source->user = R"({"id":"me/tiered","tier":"tiny","title":"Tiny","sizeMB":3,"maxTokens":64,"onnxFile":"a.onnx"})";
  auto listed = f.use->ListModels(kCtx, {}, {.Operations = {"llm.rerank"}, .IsFresh = true});
  ASSERT_TRUE(listed);
  EXPECT_FALSE(listed->IsPartial);
  // The shipped models come first, then the user's. The label is built from title, tier and size:
  // "Tiny", "tiny" and 3 give "Tiny (tiny, 3 MB)".
  EXPECT_EQ(listed->Options,
            (std::vector<connection::Option>{
                {"onnx-community/bge-reranker-v2-m3-ONNX", "BGE reranker v2 M3 (default, 571 MB)", ""},
                {"onnx-community/gte-multilingual-reranker-base", "GTE multilingual reranker (smaller, 341 MB)", ""},
                {"me/tiered", "Tiny (tiny, 3 MB)", ""}}));
  // An unknown model and a stray field, to show that detection ignores the call's content.
  connection::Call odd = CallFor("whatever");
  odd.Fields = std::map<std::string, std::string>{{"x", "y"}};
  auto found = f.use->DetectConnections(kCtx, odd);
  ASSERT_TRUE(found);
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ((*found)[0].Name, "Local reranker");
  EXPECT_TRUE((*found)[0].Fields.empty());
  EXPECT_EQ((*found)[0].Path, "");

  // With a context that has already ended, each method fails at its first check; Rerank returns
  // the cancellation itself and not try-next.
  auto [ended, cancel] = base::WithCancel(kCtx);
  cancel();
  EXPECT_FALSE(f.use->ListModels(ended, {}, {}));
  EXPECT_FALSE(f.use->DetectConnections(ended, {}));
  auto r = f.use->Rerank(ended, "q", {"d"}, CallFor("me/a"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(base::Is(r.error(), base::ErrCanceled()));
}

}  // namespace
}  // namespace quorl::plugins::engines_reranking::backend::usecase::reranking
