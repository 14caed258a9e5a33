// The recognition plugins' use cases against their bare work: pages a
// minute of a three-page scan (pages 3 to 5 of Debian's live manual at 300
// DPI, wrapped by img2pdf) recognised through the use case (a task, a turn,
// the progress record, the version) beside the same pages read by the
// engine alone; and the transcription use case's time per batch of 16
// stretches with a canned engine beside a bare loop of PutVersion calls on
// the same in-memory fake host.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/testing/temp_tree.h"
#include "engines-ocr/backend/internal/adapter/document/reader.h"
#include "engines-ocr/backend/internal/adapter/engine/recognizer.h"
#include "engines-ocr/backend/internal/adapter/engine/testing/fixtures.h"
#include "engines-ocr/backend/usecase/recognition/recognition.h"
#include "engines-transcription/backend/usecase/transcribe/transcribe.h"
#include "plugin/sdk/host/client.h"
#include "plugin/sdk/host/queue.h"
#include "plugin/sdk/host/store.h"
#include "plugin/sdk/host/text.h"
#include "plugin/sdk/testing/fakehost/fakehost.h"
#include "shared/note/domain/note.h"
#include "shared/onnx/testing/fixtures.h"

namespace {

namespace ocr = quorl::plugins::engines_ocr::backend;
namespace adapter = ocr::internal::adapter;
namespace recognition = ocr::usecase::recognition;
namespace transcribe = quorl::plugins::engines_transcription::backend::usecase::transcribe;
namespace host = quorl::plugin::sdk::host;
namespace fakehost = quorl::plugin::sdk::testing::fakehost;
namespace fixtures = adapter::engine::testing;
using quorl::base::Context;

// Binary mode keeps the PDF's bytes as they are. A file that cannot be opened gives an empty
// string and no error.
std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Puts the opened engine behind the interface the use case asks for and adds nothing but the
// forwarding. It borrows the engine, which has to outlive it; Scan keeps that engine for the whole
// run, so a new wrapper in each iteration loads no model again.
class EngineRecognizer final : public recognition::Recognizer {
 public:
  explicit EngineRecognizer(adapter::engine::Recognizer& r) : r_(r) {}
  ocr::domain::scan::Model GetRecognitionModel() const override { return r_.GetRecognitionModel(); }
  quorl::base::Result<std::vector<ocr::domain::scan::Block>> Recognize(const Context& ctx,
                                                                      const ocr::domain::scan::Image& page) override {
    return r_.Recognize(ctx, page);
  }

 private:
  adapter::engine::Recognizer& r_;
};

// Gives the use case the same document reader that the engine-alone benchmark calls directly, so
// the two differ in what surrounds the reading and not in how pages are made.
class ReaderDocuments final : public recognition::Documents {
 public:
  // Owns the opened document and passes each call on to it, the page index and DPI unchanged.
  class Doc final : public recognition::Document {
   public:
    explicit Doc(std::unique_ptr<adapter::document::Document> d) : d_(std::move(d)) {}
    int GetPageCount() const override { return d_->GetPageCount(); }
    quorl::base::Result<ocr::domain::scan::Image> RenderPage(const Context& ctx, int i, int dpi) override {
      return d_->RenderPage(ctx, i, dpi);
    }
    quorl::base::Result<void> Close() override { return d_->Close(); }

   private:
    std::unique_ptr<adapter::document::Document> d_;
  };
  quorl::base::Result<std::unique_ptr<recognition::Document>> Open(std::string_view path,
                                                                  std::span<const uint8_t> bytes) override {
    // A document that does not open returns here with the reader's own error, before any wrapper
    // is made.
    QUORL_ASSIGN_OR_RETURN(auto d, reader_.Open(path, bytes));
    // The pointer is turned into one to the interface first, so that the value returned already
    // has the type the result holds.
    return std::unique_ptr<recognition::Document>(std::make_unique<Doc>(std::move(d)));
  }
  // The reader needs no preparation here, so the callback is dropped without being called.
  void Prepare(std::function<void(const quorl::base::Error&)>) override {}

 private:
  adapter::document::Reader reader_;
};

// The scan, the models and the opened recogniser, made once.
struct Scan {
  // The library is declared ahead of the recogniser opened with it, so it is destroyed after it.
  // The model tree also outlives the recogniser.
  quorl::shared::onnx::Library library{{adapter::engine::BindRuntime}};
  // The fixtures lie in different places under names of their own. The links gather them in one
  // folder under the names given here, and the config's Dir points at that folder.
  quorl::base::testing::TempTree models{
      {quorl::base::testing::Symlink("pp-doclayout.onnx", fixtures::LayoutModel("whole-page").string()),
       quorl::base::testing::Symlink("pp-ocr-det.onnx", fixtures::DetectModel().string()),
       quorl::base::testing::Symlink("pp-ocr-rec.onnx", fixtures::RecognizeModel().string())}};
  // A scratch folder for the page images and the PDF made of them, removed with the tree.
  quorl::base::testing::TempTree work{{quorl::base::testing::File("keep", "")}};
  std::unique_ptr<adapter::engine::Recognizer> recognizer;
  std::string bytes;
  std::string error;

  // Failure is kept in `error`, not thrown. An empty `error` means that both the bytes and the
  // recogniser are ready; after a failure the recogniser is still null, so callers look at `error`
  // first.
  Scan() {
    const auto manual =
        fixtures::SamplesDir() / "live-manual-pdf/usr/share/doc/live-manual/pdf/live-manual.portrait.en.a4.pdf";
    const std::string stem = work.Path("page").string();
    const std::string pdf = work.Path("scan.pdf").string();
    // The first command writes pages 3 to 5 as images named after `stem`; the second binds them
    // into one PDF. It runs only if the first ended with status 0. Sorting the names keeps the
    // pages in order, and both paths are quoted for the shell.
    if (fixtures::RunTool("pdftoppm -r 300 -png -f 3 -l 5 " + fixtures::Quote(manual.string()) + " " +
                          fixtures::Quote(stem) + " 2>&1")
                .Status != 0 ||
        fixtures::RunTool("ls " + fixtures::Quote(work.Path("").string()) + "/page*.png | sort | xargs img2pdf -o " +
                          fixtures::Quote(pdf) + " 2>&1")
                .Status != 0) {
      error = "the scan could not be made (pdftoppm, img2pdf, scripts/setup)";
      return;
    }
    // The scan is held in memory from here on: one benchmark puts it into a fake vault, the other
    // hands it straight to the reader.
    bytes = ReadAll(pdf);
    auto cfg = ocr::domain::settings::DefaultConfig();
    cfg.Runtime = quorl::shared::onnx::testing::ProvisionedLibrary().string();
    cfg.Dir = models.Path("").string();
    // With downloads off, the engine is opened from the provisioned runtime, the linked models and
    // the fixture dictionary, so no network time or changed model can enter the figures.
    cfg.ShouldDownload = false;
    cfg.Recognize.Dict = fixtures::Keys().string();
    auto opened = adapter::engine::Open(Context::Background(), library, nullptr, cfg);
    if (!opened) {
      error = opened.error().Message();
      return;
    }
    recognizer = std::move(*opened);
  }
};

// Built on the first call and shared by both scan benchmarks, which call it before their loops so
// that its cost stays out of the time. A failed setup is kept too: the second benchmark then skips
// with the same message and does not try again.
Scan& GetScan() {
  static Scan scan;
  return scan;
}

void BM_ScanThroughTheUseCase(benchmark::State& state) {
  Scan& s = GetScan();
  if (!s.error.empty()) {
    state.SkipWithError(s.error.c_str());
    return;
  }
  int64_t pages = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // A new host for each iteration, made with the clock stopped, so a run never meets the records
    // or versions of the one before. The plugin entry names the token that the clients below
    // present, with the right to read and write the vault.
    auto fake = std::make_unique<fakehost::FakeHost>(fakehost::Options{
        .vaults = {{.id = "V1", .name = "One", .files = {quorl::base::testing::File("scan.pdf", s.bytes)}}},
        .shown = "V1",
        .plugins = {{.token = "token-1", .id = "qx.quorl.engines.ocr", .permissions = {"vault:read", "vault:write"}}}});
    auto http = fake->NewInMemoryClient();
    const host::Client vaults = host::NewClientOver(http, fake->BaseUrl(), "token-1");
    const host::StoreClient stores = host::NewStoreClientOver(http, fake->BaseUrl(), "token-1");
    const host::TextClient texts = host::NewTextClientOver(http, fake->BaseUrl(), "token-1");
    auto engine = std::make_shared<EngineRecognizer>(*s.recognizer);
    // The use case names a vault on each call, so it gets functions that bind a client to that
    // vault. They hold their own copies of the clients. The last argument hands out the engine
    // that is already open, so opening it is no part of the run.
    recognition::Recognition run(
        recognition::Host{
            .Vaults = [vaults](const std::string& v) { return vaults.With(host::domain::VaultID(v)); },
            .Store = [stores](const std::string& v) { return stores.With(host::domain::VaultID(v)); },
            .Texts = [texts](const std::string& v) { return texts.With(host::domain::VaultID(v)); },
            .Queue = std::make_unique<host::QueueClient>(host::NewQueueClientOver(http, fake->BaseUrl(), "token-1")),
            .Documents = std::make_unique<ReaderDocuments>(),
            .Report = nullptr},
        [engine](const Context&) { return quorl::base::Result<std::shared_ptr<recognition::Recognizer>>(engine); });
    state.ResumeTiming();
    auto started = run.Start(Context::Background(), "V1", "scan.pdf", true);
    // Start can fail, or succeed without starting a run, so both are checked before the wait.
    // Start returns while the run is still going; waiting for its end is what brings the
    // recognition into the measured time.
    if (!started || !started->IsStarted || !started->Ended.Wait(Context::Background())) {
      state.SkipWithError("the run did not start");
      return;
    }
    // Three because the scan was cut from pages 3 to 5.
    pages += 3;
  }
  // A rate is divided by the elapsed seconds, so the factor 60 turns it into pages a minute: two
  // iterations of three pages in 30 s give 6 * 60 / 30 = 12.
  state.counters["pages/min"] = benchmark::Counter(static_cast<double>(pages) * 60, benchmark::Counter::kIsRate);
}
// The rate is divided by real time and not by this thread's CPU time, which would miss work done
// on other threads.
BENCHMARK(BM_ScanThroughTheUseCase)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();

// The floor for the benchmark above: open, render and recognise the same bytes with the same
// engine, with no host, queue or stored version around it.
void BM_ScanByTheEngineAlone(benchmark::State& state) {
  Scan& s = GetScan();
  if (!s.error.empty()) {
    state.SkipWithError(s.error.c_str());
    return;
  }
  adapter::document::Reader reader;
  int64_t pages = 0;
  for (auto _ : state) {
    // The reader takes unsigned bytes. This is a view of the shared string, not a copy, and the
    // string lives until the program ends.
    const auto* data = reinterpret_cast<const uint8_t*>(s.bytes.data());
    auto doc = reader.Open("scan.pdf", std::span<const uint8_t>(data, s.bytes.size()));
    if (!doc) {
      state.SkipWithError(doc.error().Message().c_str());
      return;
    }
    for (int i = 0; i < (*doc)->GetPageCount(); ++i) {
      // The model states the resolution it wants its pages in, so the DPI is taken from it and not
      // fixed here.
      auto page = (*doc)->RenderPage(Context::Background(), i, s.recognizer->GetRecognitionModel().DPI);
      // A page that cannot be rendered ends the loop over this document. It is not counted, so the
      // rate covers rendered pages alone.
      if (!page) break;
      benchmark::DoNotOptimize(s.recognizer->Recognize(Context::Background(), *page));
      ++pages;
    }
    (void)(*doc)->Close();
  }
  state.counters["pages/min"] = benchmark::Counter(static_cast<double>(pages) * 60, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ScanByTheEngineAlone)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();

// A canned engine: stretches of 100 ms, each heard as one sentence.
class CannedSpeech final : public transcribe::Recognizer {
 public:
  // A recording of n stretches laid end to end with no gaps; n = 128 lasts 12,800 ms.
  class Rec final : public transcribe::Recording {
   public:
    explicit Rec(int64_t n) : n_(n) {}
    int64_t GetDuration() const override { return n_ * 100; }
    quorl::base::Result<std::vector<transcribe::Stretch>> GetSegments(const Context&, int64_t from, int limit) override {
      std::vector<transcribe::Stretch> out;
      // The start is rounded down to a whole stretch: from = 250 begins at 200. At most `limit`
      // stretches follow, so a limit of 16 from there ends at 1800. A start at or past the end
      // gives an empty list.
      for (int64_t at = from / 100 * 100; at < n_ * 100 && static_cast<int>(out.size()) < limit; at += 100) {
        // The first field stays empty, since Transcribe below never looks at the stretch it is
        // given.
        out.push_back(transcribe::Stretch{{}, at, at + 100});
      }
      return out;
    }
    void Close() override {}

   private:
    int64_t n_;
  };
  explicit CannedSpeech(int64_t n) : n_(n) {}
  // The path is ignored: whatever file is named, the recording has the length set at construction.
  // That is why the fake vault can hold a WAV file without any sound in it.
  quorl::base::Result<std::unique_ptr<transcribe::Recording>> Open(const Context&, std::string) override {
    return std::unique_ptr<transcribe::Recording>(std::make_unique<Rec>(n_));
  }
  // Answers at once with the same sentence, so what remains in the measured time is the work of
  // the use case around the engine.
  quorl::base::Result<std::string> Transcribe(const Context&, const transcribe::Stretch&) override {
    return std::string("Mock transcribed text for automated test.");
  }

 private:
  int64_t n_;
};

// Sets the length of the canned recording, the number of bare puts in an iteration and the divisor
// of both ms/batch counters, so the two figures stay comparable when it changes.
constexpr int64_t kBatches = 8;
// The length is given because the text holds zero bytes; without it the string would end at the
// first of them, after five characters.
const std::string kWav("RIFF\x24\0\0\0WAVEfmt ", 16);

// Both transcription benchmarks start from this vault, file and token, so their hosts are set up
// alike.
fakehost::Options SpeechHost() {
  return fakehost::Options{
      .vaults = {{.id = "V1", .name = "One", .files = {quorl::base::testing::File("talk.wav", kWav)}}},
      .shown = "V1",
      .plugins = {{.token = "token-1",
                   .id = "qx.quorl.engines.transcription",
                   .permissions = {"vault:read", "vault:write"}}}};
}

void BM_TranscriptionBatch(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    fakehost::FakeHost fake(SpeechHost());
    auto http = fake.NewInMemoryClient();
    const host::Client vaults = host::NewClientOver(http, fake.BaseUrl(), "token-1");
    const host::StoreClient stores = host::NewStoreClientOver(http, fake.BaseUrl(), "token-1");
    const host::TextClient texts = host::NewTextClientOver(http, fake.BaseUrl(), "token-1");
    // Sixteen stretches a batch times eight batches makes 128 stretches, so every batch is full
    // and the divisor in the counter is exact.
    auto speech = std::make_shared<CannedSpeech>(transcribe::kBatch * kBatches);
    transcribe::Transcriber t(transcribe::Host{
        .Vaults = [vaults](const std::string& v) { return vaults.With(host::domain::VaultID(v)); },
        .Store = [stores](const std::string& v) { return stores.With(host::domain::VaultID(v)); },
        .Texts = [texts](const std::string& v) { return texts.With(host::domain::VaultID(v)); },
        .Queue = std::make_unique<host::QueueClient>(host::NewQueueClientOver(http, fake.BaseUrl(), "token-1")),
        .Engines = [speech](const Context&) { return quorl::base::Result<std::shared_ptr<transcribe::Recognizer>>(speech); },
        .Report = nullptr});
    state.ResumeTiming();
    // The order matters: the run has to put its request on the queue before there is one to wait
    // for, and the closing of that request, number 0, marks the end of the run. A step that fails
    // skips the ones after it.
    if (!t.Start(Context::Background(), "V1", "talk.wav") || !fake.Queue().WaitForRequests(Context::Background(), 1) ||
        !fake.Queue().WaitClosed(Context::Background(), 0)) {
      state.SkipWithError("the run did not end");
      return;
    }
    state.PauseTiming();
    // Closed while the host and clients are still alive, and with the clock stopped, so shutting
    // down does not count towards a batch.
    t.Close();
    state.ResumeTiming();
  }
  // The flags multiply the value by the iterations, divide by the seconds and turn the result
  // over, which leaves time per batch. Ten iterations in 0.4 s give 0.4 / (0.008 * 10) = 5 ms, the
  // same as 40 ms an iteration over 8 batches.
  state.counters["ms/batch"] = benchmark::Counter(static_cast<double>(kBatches) / 1000,
                                                  benchmark::Counter::kIsIterationInvariantRate |
                                                      benchmark::Counter::kInvert);
}
BENCHMARK(BM_TranscriptionBatch)->Unit(benchmark::kMillisecond)->UseRealTime();

// What the host calls cost by themselves. One host serves all iterations, and the setup is done
// before the loop.
void BM_BarePutVersionLoop(benchmark::State& state) {
  fakehost::FakeHost fake(SpeechHost());
  auto http = fake.NewInMemoryClient();
  const host::StoreClient store =
      host::NewStoreClientOver(http, fake.BaseUrl(), "token-1").With(host::domain::VaultID("V1"));
  const host::TextClient texts =
      host::NewTextClientOver(http, fake.BaseUrl(), "token-1").With(host::domain::VaultID("V1"));
  // The content hash serves as the version's key, as its input hash and as the stem of the stored
  // file's name. The file is written once, before the loop, because each put below refers to it by
  // that name.
  const std::string key = quorl::shared::note::domain::HashContent(kWav);
  (void)store.Write(Context::Background(), key + ".partial.jsonl", "{}\n");
  for (auto _ : state) {
    // One put for each batch of the use case's run, so an iteration here stands beside an
    // iteration there.
    for (int64_t i = 0; i < kBatches; ++i) {
      benchmark::DoNotOptimize(texts.PutVersion(Context::Background(),
                                                host::TextPut{.Path = "talk.wav",
                                                              .Key = key,
                                                              .Source = {},
                                                              .SourceProperty = {},
                                                              .Kind = host::TextKind("transcript"),
                                                              .InputHash = key,
                                                              .File = key + ".partial.jsonl"}));
    }
  }
  // The same sum as in the use case's benchmark, so the counters compare directly: 2 ms an
  // iteration is 0.25 ms a batch.
  state.counters["ms/batch"] = benchmark::Counter(static_cast<double>(kBatches) / 1000,
                                                  benchmark::Counter::kIsIterationInvariantRate |
                                                      benchmark::Counter::kInvert);
}
BENCHMARK(BM_BarePutVersionLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
