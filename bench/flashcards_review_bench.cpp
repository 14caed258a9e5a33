// The flashcards review domain: replaying 100,000 cards' histories (about
// 1.5 million answers, scheduled by ts-fsrs 4.7.1) through Replay, beside
// ts-fsrs scheduling the same histories in Node (its answers/s is the counter
// ts_fsrs_answers_per_s, timed by the script in the same run); one FSRS step
// beside a bare loop of the same exp and pow calls; and reading 1 M
// answer-log lines beside nlohmann parsing the same lines one by one.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include <nlohmann/json.hpp>

#include "views-flashcards-studio/backend/domain/review/answer.h"
#include "views-flashcards-studio/backend/domain/review/day.h"
#include "views-flashcards-studio/backend/domain/review/fsrs.h"
#include "views-flashcards-studio/backend/domain/review/history.h"
#include "views-flashcards-studio/backend/domain/review/preset.h"

namespace {

namespace review = quorl::plugins::views_flashcards_studio::domain::review;
using quorl::base::Time;

// A non-empty error means history is not usable. The rate may stay 0 without an error, when the
// script's timing could not be read.
struct Histories {
  review::History history;
  double ts_fsrs_answers_per_s = 0;
  std::string error;
};

// Runs the Node script at most once per process, on the first call. A failure is kept as well:
// later callers get the same error and nothing is tried again.
const Histories& Generated() {
  static const Histories h = [] {
    Histories out;
    const std::string modules = std::string(QUORL_BENCH_SOURCE_DIR) + "/third_party/fsrs-node/node_modules";
    const std::string dir = std::string(QUORL_BENCH_BINARY_DIR) + "/flashcards_histories";
    // popen hands this to a shell, so the paths are quoted to survive spaces. With --time the
    // script must print two numbers, answers and then seconds, which are read below.
    const std::string command =
        "node '" + std::string(QUORL_BENCH_SOURCE_DIR) +
        "/plugins/views-flashcards-studio/backend/domain/review/testdata/fsrs_histories.cjs' '" + modules + "' '" +
        dir + "' 100000 20261219 --time";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
      out.error = "node cannot be started";
      return out;
    }
    double answers = 0, seconds = 0;
    // Both numbers are needed, and seconds must be above zero before dividing. 1,500,000 answers
    // in 3 s would give 500,000 a second. Otherwise the rate stays 0 and the replay can still be
    // measured.
    if (std::fscanf(pipe, "%lf %lf", &answers, &seconds) == 2 && seconds > 0) out.ts_fsrs_answers_per_s = answers / seconds;
    // pclose waits for the script to end, so the log is opened only once it is fully written. A
    // non-zero status also covers a shell that could not find node.
    if (pclose(pipe) != 0) {
      out.error = "the histories were not made (is third_party/fsrs-node there?)";
      return out;
    }
    std::ifstream in(dir + "/log.jsonl", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Parsing and ordering happen here, once, so BM_ReplayHistories times the replay alone.
    out.history = review::OrderAnswers(review::Read(bytes).Answers);
    return out;
  }();
  return h;
}

void BM_ReplayHistories(benchmark::State& state) {
  const Histories& h = Generated();
  if (!h.error.empty()) {
    state.SkipWithError(h.error.c_str());
    return;
  }
  // The order is tied to the index chosen in the lambda below: template r70 takes the first, r90
  // the second and any other name the third. Replay gets pointers into this array and to preset,
  // so both must outlive the call.
  const review::FSRS by[] = {review::NewFSRSAt(0.7), review::NewFSRSAt(0.9), review::NewFSRSAt(0.99)};
  review::Preset preset = review::Defaults();
  preset.IsEvenLoad = state.range(0) != 0;
  auto zone = review::LocateZone("Europe/Berlin");
  const review::Day day{std::chrono::hours(4), zone ? *zone : nullptr};
  for (auto _ : state) {
    auto schedules = review::Replay(h.history, day, [&](const review::CardID& id) {
      const size_t k = id.Template == "r70" ? 0 : id.Template == "r90" ? 1 : 2;
      return review::SchedulingPolicy{&by[k], &preset};
    });
    benchmark::DoNotOptimize(schedules);
  }
  state.counters["answers"] = static_cast<double>(h.history.size());
  // This kind of counter is multiplied by the iterations and divided by the time, so the count of
  // a single replay is the right value. 1,500,000 answers replayed in 0.5 s show as 3,000,000 a
  // second.
  state.counters["answers_per_s"] =
      benchmark::Counter(static_cast<double>(h.history.size()), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["ts_fsrs_answers_per_s"] = h.ts_fsrs_answers_per_s;
}
// 0: due days as scheduled; 1: placed for an even load (as presets do by default).
BENCHMARK(BM_ReplayHistories)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A fixed starting point for BM_FSRSNext. Last is set because the benchmark counts its answer
// times from it.
review::Schedule ReviewCard() {
  review::Schedule s;
  s.Last = Time::FromUnixMillis(1740816000000);
  s.Due = s.Last;
  s.Stability = 10;
  s.Difficulty = 5;
  s.Phase = review::Phase::kReview;
  s.Reps = 3;
  return s;
}

void BM_FSRSNext(benchmark::State& state) {
  const review::FSRS f = review::NewFSRS();
  const review::Schedule s = ReviewCard();
  int64_t k = 0;
  for (auto _ : state) {
    // The gap runs from 1 to 32 days and starts over, while the rating switches between 2 and 3.
    // For k = 33 the gap is 2 days and the rating 3. s is never replaced by the result, so every
    // step starts from the same state.
    const Time at = s.Last.Add(std::chrono::hours(24 * (1 + (k & 31))));
    const review::Rating r = static_cast<review::Rating>(2 + (k & 1));  // hard, good: the full review step
    benchmark::DoNotOptimize(f.Next(s, at, r));
    ++k;
  }
}
BENCHMARK(BM_FSRSNext);

// The floor under a review step: its 4 pow and 3 exp calls alone.
void BM_BareExpPowLoop(benchmark::State& state) {
  const auto& w = review::DefaultParameters().W;
  double t = 1;
  for (auto _ : state) {
    // t changes each round so that the powers cannot be computed once ahead of the loop. It stays
    // within 1 to 32, the same range as the gaps in BM_FSRSNext. At t = 10, r is 1.2345 to the
    // power -0.5, about 0.90.
    t = t >= 32 ? 1 : t + 1;
    const double r = std::pow(1 + 0.2345 * t / 10, -0.5);
    double sum = r;
    for (int i = 0; i < 3; ++i) {
      // The base differs for each i, so the three pow calls cannot be folded into one. Everything
      // flows into sum, which is kept alive below.
      sum += std::pow(10.0 + i, -w[9]) * (std::exp(w[10] * (1 - r)) - 1);
    }
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_BareExpPowLoop);

// Made once and shared by both log readers, so they parse identical bytes. The fixed seed repeats
// the data from one run of the program to the next.
const std::string& MillionLines() {
  static const std::string bytes = [] {
    std::mt19937 rng(7);
    std::string out;
    out.reserve(130u << 20);
    const Time start = Time::FromUnixMillis(1740816000000);
    for (int i = 0; i < 1'000'000; ++i) {
      // Counting from ten million keeps the number at eight digits up to the last line, so every
      // id has 26 characters and ids sort in the order they were made.
      const std::string id = "01JN" + std::to_string(10'000'000 + i) + "ABCDEFGHJKMNPQ";
      const review::CardID card{"k3m9x" + std::to_string(10000 + rng() % 90000), i % 3 ? "Front" : "Back"};
      // Answers lie 7 s apart. Every fiftieth line passes 01JN000 as its last argument, so 20,000
      // of the million differ from the rest there.
      out += review::Write(id, card, start.Add(std::chrono::seconds(i * 7)), static_cast<review::Rating>(1 + rng() % 4),
                           std::chrono::milliseconds(rng() % 30000), i % 50 == 0 ? "01JN000" : "");
    }
    return out;
  }();
  return bytes;
}

void BM_ReadLog(benchmark::State& state) {
  const std::string& bytes = MillionLines();
  for (auto _ : state) {
    auto read = review::Read(bytes);
    if (read.Bad != 0) state.SkipWithError("bad lines");
    benchmark::DoNotOptimize(read);
  }
  // The 1e6 must stay equal to the number of lines MillionLines writes.
  state.counters["lines_per_s"] = benchmark::Counter(1e6, benchmark::Counter::kIsIterationInvariantRate);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_ReadLog)->Unit(benchmark::kMillisecond);

// nlohmann's parse of each line, taking the same fields out.
void BM_ReadLogNlohmann(benchmark::State& state) {
  const std::string& bytes = MillionLines();
  for (auto _ : state) {
    size_t answers = 0;
    size_t pos = 0;
    while (pos < bytes.size()) {
      // Relies on every line ending in a newline, the last one included: pos then lands exactly on
      // bytes.size() and the loop ends.
      const size_t nl = bytes.find('\n', pos);
      const auto line = std::string_view(bytes).substr(pos, nl - pos);
      pos = nl + 1;
      // The false turns exceptions off: a line that does not parse comes back as a discarded value
      // and is skipped without being counted.
      auto j = nlohmann::json::parse(line, nullptr, false);
      if (j.is_discarded()) continue;
      review::Answer a;
      a.ID = j.value("id", "");
      a.ReviewCard.Card = j.value("card", "");
      a.ReviewCard.Template = j.value("template", "");
      a.Undoes = j.value("undo", "");
      // The time is only copied out as text; no Time is made from it.
      const std::string at = j.value("at", "");
      a.Rating = static_cast<review::Rating>(j.value("rating", 0));
      // The type of the default decides the type read, so int64_t{0} asks for a 64-bit number of
      // milliseconds.
      a.Took = std::chrono::milliseconds(j.value("ms", int64_t{0}));
      benchmark::DoNotOptimize(at);
      benchmark::DoNotOptimize(a);
      ++answers;
    }
    benchmark::DoNotOptimize(answers);
  }
  state.counters["lines_per_s"] = benchmark::Counter(1e6, benchmark::Counter::kIsIterationInvariantRate);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_ReadLogNlohmann)->Unit(benchmark::kMillisecond);

}  // namespace
