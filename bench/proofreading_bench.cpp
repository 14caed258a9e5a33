// Proofreading: the edit distance over letters against a plain byte
// Levenshtein, the gathering of overlapping answers, and a whole
// proofreading against a model that takes 50 ms a call. The proofreading
// holds its queue turn from start to end, so its wall time is how long other
// heavy work of the host waits behind it.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "plugin/sdk/host/hosts/hosts.h"
#include "plugin/sdk/testing/fakehost/fakehost.h"
#include "tools-proofreading/backend/domain/numbered/answers.h"
#include "tools-proofreading/backend/internal/adapter/hostclient/hostclient.h"
#include "tools-proofreading/backend/usecase/proofread/proofread.h"

namespace {

namespace numbered = quorl::plugins::tools_proofreading::backend::domain::numbered;
namespace proofread = quorl::plugins::tools_proofreading::backend::usecase::proofread;
namespace hostclient = quorl::plugins::tools_proofreading::backend::internal::adapter::hostclient;

// Measures three parts of proofreading: edit distance on two 500-byte texts, gathering the answers
// for 10,000 lines, and a full run over 1,000 stored lines with a simulated model.
// ProofreadingLine makes repeatable text for the first and the last by cycling through nine words
// from the one its seed selects. ByteLevenshtein is the yardstick for the edit distance and gets
// the same two texts. The full run reads from an in-memory host and subtracts the model's sleeping
// time, leaving the cost of the work around the calls.
std::string ProofreadingLine(int seed, size_t length) {
  static const std::string words[] = {"the", "quick", "brown", "fox", "jumps", "über", "café", "lazy", "dog,"};
  std::string out;
  for (int i = seed; out.size() < length; ++i) out += words[static_cast<size_t>(i) % 9] + " ";
  // The length is in bytes, and "ü" and "é" take two each in UTF-8. One cycle of words is 48
  // bytes, so seed 0 at length 60 gives the cycle and then "the quick br".
  out.resize(length);
  return out;
}

size_t ByteLevenshtein(const std::string& a, const std::string& b) {
  // One row is enough: after pass i, row[j] is the distance between the first i bytes of a and the
  // first j bytes of b.
  std::vector<size_t> row(b.size() + 1);
  // Reaching j bytes from an empty text takes j insertions.
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    // Keeps the previous row's value for j - 1, which the inner loop is about to overwrite.
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      // The least of a deletion, an insertion and a substitution, the last one free for equal
      // bytes. For "ab" and "b" the row goes from 0 1 to 1 1 and then 2 1, so the distance is 1.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

void BM_ProofreadingEditDistance500(benchmark::State& state) {
  // Seeds 0 and 1 give the same word cycle one word apart, so the texts differ at the start but
  // largely align after a shift.
  const std::string a = ProofreadingLine(0, 500), b = ProofreadingLine(1, 500);
  for (auto _ : state) benchmark::DoNotOptimize(numbered::EditDistance(a, b));
  state.SetLabel("letters after NFD");
}
BENCHMARK(BM_ProofreadingEditDistance500)->Unit(benchmark::kMicrosecond);

void BM_ProofreadingByteLevenshtein500(benchmark::State& state) {
  const std::string a = ProofreadingLine(0, 500), b = ProofreadingLine(1, 500);
  for (auto _ : state) benchmark::DoNotOptimize(ByteLevenshtein(a, b));
  state.SetLabel("plain bytes");
}
BENCHMARK(BM_ProofreadingByteLevenshtein500)->Unit(benchmark::kMicrosecond);

void BM_ProofreadingGatherAnswers10k(benchmark::State& state) {
  // Speech batches of 40 sharing 4 lines, every line corrected in each.
  std::vector<numbered::Line> lines;
  for (int i = 1; i <= 10000; ++i) lines.push_back({i, 0, "word " + std::to_string(i)});
  std::vector<numbered::Answer> answers;
  for (const numbered::Batch& b : numbered::SpeechBatches(lines, 40, 4)) {
    numbered::Answer a{.Batch = b, .Lines = {}, .Reaching = {}, .IsAnswer = true};
    // The capital makes every correction differ from its line: "word 7" becomes "Word 7". A line
    // shared by two batches gets an answer from both.
    for (const numbered::Line& l : b.Lines) a.Lines.push_back({l.Number, l.Number, "Word " + std::to_string(l.Number)});
    answers.push_back(std::move(a));
  }
  for (auto _ : state) benchmark::DoNotOptimize(numbered::GatherAnswers(answers));
}
BENCHMARK(BM_ProofreadingGatherAnswers10k)->Unit(benchmark::kMillisecond);

void BM_ProofreadingThousandLinesAtFiftyMs(benchmark::State& state) {
  namespace fakehost = quorl::plugin::sdk::testing::fakehost;
  fakehost::FakeHost host;
  {
    // 25 pages of 40 lines: 25 model calls.
    auto& texts = host.Texts();
    std::lock_guard lock(texts.mu);
    // The key is the path, a newline and the version id, the same strings as set on the version
    // below; keep them in step.
    auto& stored = texts.texts["V1"]["scan.pdf\nqx.quorl.engines.ocr/recognition"];
    stored.version.set_id("qx.quorl.engines.ocr/recognition");
    stored.version.set_path("scan.pdf");
    stored.version.set_plugin_id("qx.quorl.engines.ocr");
    stored.version.set_key("recognition");
    stored.version.set_create_time_unix_ms(1);
    for (int i = 0; i < 1000; ++i) {
      quorl::v1::TextSegment seg;
      seg.set_text(ProofreadingLine(i, 60));
      seg.set_selector("{\"page\":" + std::to_string(i / 40 + 1) + "}");
      stored.segments.push_back(std::move(seg));
    }
  }
  auto clients = *hostclient::Clients::Open(
      quorl::plugin::sdk::host::Hosts::Over(host.NewInMemoryClient(), {.BaseURL = host.BaseUrl(), .Token = "token-1"}));
  constexpr auto kLatency = std::chrono::milliseconds(50);
  int calls = 0;
  proofread::Proofreading use(
      clients.GetHost(),
      [&](const quorl::base::Context&, std::string_view, std::string_view user) -> quorl::base::Result<std::string> {
        ++calls;
        // The model's own time, which the proofreading waits out.
        std::this_thread::sleep_for(kLatency);
        const size_t close = user.find("⟧");
        // Skips the first three bytes of the prompt and copies up to the first closing mark: with
        // the mark at byte 5, bytes 3 and 4 are copied. The reply thus corrects a single line.
        return std::string(user.substr(3, close - 3)) + "|The first line, corrected";
      },
      [] { return quorl::plugins::tools_proofreading::backend::domain::settings::Config(); });
  double overheadMs = 0;
  for (auto _ : state) {
    // Reset each time, so the count and the overhead below belong to one proofreading, and the
    // reported values are those of the last.
    calls = 0;
    const auto start = std::chrono::steady_clock::now();
    auto got = use.Proofread(quorl::base::Context::Background(), quorl::shared::note::domain::VaultID(""), "scan.pdf",
                             quorl::shared::note::domain::TextVersionID(""));
    const auto wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (!got) state.SkipWithError(got.error().Message().c_str());
    // At 25 calls 1250 ms are taken off, so a wall time of 1262 ms leaves 12 ms. This holds for
    // calls made one after another; overlapping ones would take off more than was waited.
    overheadMs = wall - calls * std::chrono::duration<double, std::milli>(kLatency).count();
  }
  state.counters["calls"] = calls;
  state.counters["overhead_ms"] = overheadMs;
}
BENCHMARK(BM_ProofreadingThousandLinesAtFiftyMs)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
