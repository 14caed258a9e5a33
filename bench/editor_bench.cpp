// The editor window's opening.
//
// EditorOpen/N: OpenEditor on a vault list holding one vault of N notes that
// an earlier open indexed (none for 0), to the first answered GetVaultState
// over the page handler, then Close; IndexAndListAlone/N opens only the index and
// reads the vault list in the same place, in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/context.h"
#include "core/kernel/adapter/index/open.h"
#include "core/kernel/container/editor/testing/harness.h"
#include "core/kernel/container/editor/testing/stages.h"
#include "core/kernel/internal/adapter/appstate/appstate.h"
#include "quorl/v1/quorlv1connect/note.connect.h"
#include "shared/protocol/connect/curl_client.h"
#include "shared/protocol/connect/loopback_server.h"

namespace {

namespace editor = quorl::core::kernel::container::editor;
using editor::testing::Harness;

// Prepared fills an index once, outside the timed loops, and the first two benchmarks reuse its
// config so that they start over the same existing data. EditorOpen repeats a whole window open up
// to its first answered call, while IndexAndListAlone touches just the index and the vault list.
// EditorWriteNote stands apart: it opens a harness with one note and posts the same save either
// through the harness or straight to the note service on a loopback server, so the difference is
// the cost of what lies in front of the service.
constexpr const char* kVaultID = "01HV0000000000000000000001";

// A harness whose list holds a vault of notes notes, indexed once.
std::unique_ptr<Harness> Prepared(int64_t notes, benchmark::State& state) {
  auto h = std::make_unique<Harness>();
  // With no notes no vault is registered, but the window is still opened and closed once, so that
  // the timed opens are not the first on this config.
  if (notes == 0) {
    if (!h->Open()) state.SkipWithError("open");
    (void)h->Close();
    return h;
  }
  std::vector<std::pair<std::string, std::string>> files;
  for (int64_t i = 0; i < notes; ++i) {
    // A hundred notes share a folder: note 250 becomes f2/n250.md. The number in the title is what
    // the wait below searches for.
    files.emplace_back("f" + std::to_string(i / 100) + "/n" + std::to_string(i) + ".md",
                       "# Note " + std::to_string(i) + "\n\nA plan for the day, and words about it.\n");
  }
  auto vault = editor::testing::MakeVault(h->Path("notes"), kVaultID, "notes", files);
  h->Register(vault);
  if (!h->Open()) {
    state.SkipWithError("open");
    return h;
  }
  // Indexed once every note answers a search.
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  // Notes are still being indexed after Open returns, so this asks every 50 ms for the title of
  // the last note, "Note 9999" for 10,000 notes. A search that fails counts as not found yet.
  while (std::chrono::steady_clock::now() < end) {
    auto found = editor::testing::EditorStages::FindText(h->editor())
                     .Execute(quorl::base::Context::Background(), vault, "Note " + std::to_string(notes - 1),
                              quorl::core::kernel::usecase::search::Mode::kWords, 1);
    if (found && !found->Results.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  (void)h->Close();
  return h;
}

void EditorOpen(benchmark::State& state) {
  std::unique_ptr<Harness> h = Prepared(state.range(0), state);
  for (auto _ : state) {
    Harness again;
    // Points the new harness at the index and vault list that Prepared left behind; with its own
    // config it would not open the indexed notes.
    again.config = h->config;
    if (!again.Open()) {
      state.SkipWithError("open");
      break;
    }
    // The open counts as done when a call is answered, so work put off until the first request is
    // still timed.
    auto reply = again.Post("/quorl.v1.VaultService/GetVaultState", "{}");
    if (reply.status != 200) state.SkipWithError("first call");
    // Close runs untimed. Whatever the destructor of again has left to do comes after timing
    // resumes and is counted.
    state.PauseTiming();
    (void)again.Close();
    state.ResumeTiming();
  }
}
BENCHMARK(EditorOpen)->Arg(0)->Arg(10'000)->Unit(benchmark::kMillisecond)->Iterations(10);

void IndexAndListAlone(benchmark::State& state) {
  std::unique_ptr<Harness> h = Prepared(state.range(0), state);
  for (auto _ : state) {
    auto index = quorl::core::kernel::adapter::index::Open(quorl::base::Context::Background(), h->IndexPath());
    if (!index) {
      state.SkipWithError("index");
      break;
    }
    // Built inside the loop, so that nothing an earlier object may have kept can shorten the read.
    quorl::core::kernel::internal::adapter::appstate::VaultRegistry list(h->config.paths.registry_path);
    benchmark::DoNotOptimize(list.List());
    (void)(*index)->Close();
  }
}
BENCHMARK(IndexAndListAlone)->Arg(0)->Arg(10'000)->Unit(benchmark::kMillisecond)->Iterations(10);

void EditorWriteNote(benchmark::State& state, bool gated) {
  Harness h;
  auto vault = editor::testing::MakeVault(h.Path("notes"), kVaultID, "notes", {{"a.md", "# A\n"}});
  h.Register(vault);
  if (!h.Open()) {
    state.SkipWithError("open");
    return;
  }
  namespace connect = quorl::shared::protocol::connect;
  std::unique_ptr<connect::LoopbackServer> bare;
  // The bare server is given the note service of the same open window, so both variants run the
  // same service over the same vault.
  if (!gated) {
    auto [path, handler] = quorl::v1::quorlv1connect::NewNoteServiceHandler(
        editor::testing::EditorStages::Of(h.editor()).window->note_service);
    auto started = connect::LoopbackServer::Start(handler);
    if (!started) {
      state.SkipWithError("serve");
      return;
    }
    bare = std::move(*started);
  }
  auto http = connect::NewCurlClient();
  int64_t n = 0;
  for (auto _ : state) {
    // The counter gives each save a text different from the last. In the raw string the backslash
    // sequences stay as typed, and decoding the JSON turns them into line ends.
    const std::string body = R"({"path":"a.md","body":"# A\n\n)" + std::to_string(n++) + R"(\n"})";
    if (gated) {
      if (h.Post("/quorl.v1.NoteService/WriteNote", body, "editor").status != 200) state.SkipWithError("write");
      continue;
    }
    connect::HttpClientRequest request;
    request.method = "POST";
    request.url = bare->BaseUrl() + "/quorl.v1.NoteService/WriteNote";
    request.header.Set("Content-Type", "application/json");
    request.body = body;
    auto response = http->Do(quorl::base::Context::Background(), std::move(request));
    if (!response || (*response)->status != 200) state.SkipWithError("write");
  }
  // The server calls into the window's note service, so it is stopped before h goes out of scope.
  if (bare) bare->Close();
}
BENCHMARK_CAPTURE(EditorWriteNote, gated, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(EditorWriteNote, bare, false)->Unit(benchmark::kMicrosecond);

}  // namespace
