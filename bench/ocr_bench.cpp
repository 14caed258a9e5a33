// Text recognition: lines a second of our PP-OCR reader on twenty rendered
// sentences and on a page of Debian's live manual, beside the same
// recognition model run by onnxruntime-node on the identical line tensors
// (which isolates our pre- and post-processing) and tesseract on the same
// pictures; and the seconds of one A4 page at 300 DPI split into drawing,
// layout, detection and recognition.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/testing/temp_tree.h"
#include "engines-ocr/backend/internal/adapter/document/reader.h"
#include "engines-ocr/backend/internal/adapter/engine/layout.h"
#include "engines-ocr/backend/internal/adapter/engine/recognizer.h"
#include "engines-ocr/backend/internal/adapter/engine/testing/fixtures.h"
#include "engines-ocr/backend/internal/adapter/ppocr/ppocr.h"
#include "shared/onnx/testing/fixtures.h"

namespace {

namespace ocr = quorl::plugins::engines_ocr::backend::internal::adapter;
namespace scan = quorl::plugins::engines_ocr::backend::domain::scan;
namespace fixtures = ocr::engine::testing;
using quorl::base::Context;

// Serves twice: as the text drawn into the sentence picture and as the line count behind
// tesseract's rate. The reader's own rate uses the number of detected rectangles instead, so the
// two agree only when detection finds one rectangle per sentence.
const std::vector<std::string> kSentences = {
    "The quick brown fox jumps over the lazy dog near the river bank.",
    "A gentle breeze carried the scent of pine across the quiet valley.",
    "Seven musicians rehearsed their parts before the evening concert.",
    "Fresh bread was cooling on the window sill of the small bakery.",
    "The library closes early on Sundays, so plan your visit carefully.",
    "Old maps often show coastlines that no longer look the same today.",
    "She wrote the report in three hours and sent it before lunch.",
    "Heavy rain flooded the narrow streets of the harbour town overnight.",
    "Every morning the baker lights the oven long before sunrise.",
    "Careful measurements revealed a small error in the original design.",
    "The committee approved the budget after a long and tiring debate.",
    "Bright lanterns lined the path that led down to the wooden pier.",
    "Students gathered in the hall to hear the visiting professor speak.",
    "A thin layer of frost covered the fields on the first cold morning.",
    "The museum displays tools that farmers used two centuries ago.",
    "He repaired the bicycle chain with a borrowed set of small pliers.",
    "Migrating birds rest on the lake for a few days every autumn.",
    "The recipe calls for two eggs, a cup of flour and some butter.",
    "Engineers tested the bridge with heavy trucks before it opened.",
    "Quiet evenings by the fire are the best part of the winter season.",
};

// Nothing checks this path by itself. A missing manual yields empty bytes, then a page of width 0,
// which World's constructor turns into its error message.
std::filesystem::path Manual() {
  return fixtures::SamplesDir() / "live-manual-pdf/usr/share/doc/live-manual/pdf/live-manual.portrait.en.a4.pdf";
}

// Everything the benchmarks share, made once: the runtime, the reader, the
// whole-page layout, the two pictures and their detected lines.
struct World {
  // Declared before lines and layout, so it is destroyed after them: members go in reverse order,
  // and the engine is created from this object's address.
  quorl::shared::onnx::Library library{{ocr::engine::BindRuntime}};
  // Scratch space for the files handed over by path: keys.txt for the engine, tensors.bin for node
  // and sentences.ppm for tesseract.
  quorl::base::testing::TempTree dir{{quorl::base::testing::File("keep", "")}};
  std::unique_ptr<ocr::ppocr::Engine> lines;
  std::unique_ptr<ocr::engine::Layout> layout;
  std::vector<uint8_t> manual_bytes;
  scan::Image sentences, page;
  std::vector<scan::Rect> sentence_lines, page_lines;
  // Empty means that set-up succeeded. After an early return lines or layout may still be null, so
  // each benchmark tests this before it touches them.
  std::string error;

  // A constructor has no result to return, so the first failure puts its message in error and
  // stops. The steps build on each other: the runtime, the two models, the pictures, and last the
  // detection that needs both engine and pictures.
  World() {
    auto runtime = library.Open(Context::Background(), quorl::shared::onnx::testing::ProvisionedLibrary().string());
    if (!runtime) {
      error = runtime.error().Message();
      return;
    }
    std::ifstream keys(fixtures::Keys(), std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(keys)), std::istreambuf_iterator<char>());
    std::ofstream dict(dir.Path("keys.txt"), std::ios::binary);
    // The engine takes its dictionary as a path, so the parsed entries are written back out, one
    // to a line.
    for (const auto& e : ocr::engine::ParseAlphabet(text).entries) dict << e << "\n";
    // Closing flushes the stream. Without it the engine could find a dictionary with its tail
    // still in the buffer.
    dict.close();
    ocr::ppocr::EngineOptions o;
    o.Detection = fixtures::DetectModel().string();
    o.Recognition = fixtures::RecognizeModel().string();
    o.Dictionary = dir.Path("keys.txt").string();
    // Keep this equal to the thread count in NodeLines' command, or the two recognition rates no
    // longer compare like with like.
    o.Threads = 4;
    o.Sessions = 4;
    auto made = ocr::ppocr::Engine::Create(&library, o);
    if (!made) {
      error = made.error().Message();
      return;
    }
    lines = std::move(*made);
    auto opts = library.NewSessionOptions(**runtime, quorl::shared::onnx::Provider::kCpu, 4, "");
    if (!opts) {
      error = opts.error().Message();
      return;
    }
    auto opened = ocr::engine::OpenLayout(**runtime, "", fixtures::LayoutModel("whole-page").string(), opts->options, {});
    if (!opened) {
      error = opened.error().Message();
      return;
    }
    layout = std::move(*opened);
    sentences = fixtures::RenderLines(kSentences, 32, 1400);
    std::ifstream in(Manual(), std::ios::binary);
    manual_bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // Draw reads manual_bytes, so the file has to be loaded first.
    page = Draw();
    if (sentences.Width == 0 || page.Width == 0) {
      error = "ImageMagick and scripts/setup's live manual make the pictures";
      return;
    }
    // A failed detection becomes an empty list and leaves error unset; found.size() in the
    // counters is then 0.
    sentence_lines = lines->Detect(Context::Background(), sentences).value_or(std::vector<scan::Rect>{});
    page_lines = lines->Detect(Context::Background(), page).value_or(std::vector<scan::Rect>{});
  }

  // Runs once during set-up and again in each round of BM_OcrPageDraw, so that time covers opening
  // the document as well as rendering. Either step failing gives an image of width 0.
  scan::Image Draw() {
    ocr::document::Reader reader;
    auto doc = reader.Open("manual.pdf", manual_bytes);
    if (!doc) return {};
    // The 300 is the resolution: A4 is 210 by 297 mm, so the page comes out at about 2480 by 3508
    // pixels.
    auto drawn = (*doc)->RenderPage(Context::Background(), 2, 300);
    (void)(*doc)->Close();  // a benchmark's reader; nothing waits on it
    return drawn ? *drawn : scan::Image{};
  }
};

// Built on the first call and kept until exit. Callers reach it before their timing loop, so
// loading models and drawing pictures stay out of the measurements.
World& Shared() {
  static World world;
  return world;
}

// The rectangles come in ready made, so the loop times recognition without detection.
void Lines(benchmark::State& state, const scan::Image& img, const std::vector<scan::Rect>& found) {
  World& w = Shared();
  if (!w.error.empty()) return state.SkipWithError(w.error.c_str());
  for (auto _ : state) {
    auto read = w.lines->ReadLines(Context::Background(), img, found);
    if (!read) return state.SkipWithError(read.error().Message().c_str());
    benchmark::DoNotOptimize(read->data());
  }
  // This counter kind multiplies by the iterations and divides by the elapsed time: 20 lines over
  // 10 iterations in 2 seconds give 100 lines/s.
  state.counters["lines/s"] =
      benchmark::Counter(static_cast<double>(found.size()), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_OcrLinesSentences(benchmark::State& state) { Lines(state, Shared().sentences, Shared().sentence_lines); }
void BM_OcrLinesManualPage(benchmark::State& state) { Lines(state, Shared().page, Shared().page_lines); }

// The same batches through onnxruntime-node: the model's run alone.
void NodeLines(benchmark::State& state, const scan::Image& img, const std::vector<scan::Rect>& found) {
  World& w = Shared();
  if (!w.error.empty()) return state.SkipWithError(w.error.c_str());
  const auto file = w.dir.Path("tensors.bin");
  {
    // The enclosing block ends the stream's life, which flushes the file before node opens it.
    // Both node benchmarks reuse the name, each rewriting it before its own runs.
    std::ofstream out(file, std::ios::binary);
    for (const auto& batch : w.lines->PlanBatches(found)) {
      // Each batch starts with two 32-bit integers in the machine's byte order, line count then
      // width, so 6 lines at width 320 begin with 6 and 320. The raw floats follow with no length
      // of their own.
      int32_t header[2] = {static_cast<int32_t>(batch.lines.size()), batch.width};
      out.write(reinterpret_cast<const char*>(header), sizeof header);
      for (size_t i : batch.lines) {
        // batch.lines holds indices into found, not rectangles. Every line is prepared at its
        // batch's common width.
        auto t = w.lines->LineTensor(img, found[i], batch.width);
        out.write(reinterpret_cast<const char*>(t.data()), static_cast<std::streamsize>(t.size() * sizeof(float)));
      }
    }
  }
  const std::string src = QUORL_SOURCE_DIR;
  const std::string cmd = "node " + fixtures::Quote(src + "/plugins/engines-ocr/backend/internal/adapter/ppocr/testing/ort_rec_run.cjs") +
                          " " + fixtures::Quote(src + "/third_party/onnxruntime/node_modules") + " " +
                          fixtures::Quote(fixtures::RecognizeModel().string()) + " " + fixtures::Quote(file.string()) +
                          " 48 4 3 2>/dev/null";  // four intra-op threads, as ours use
  for (auto _ : state) {
    auto run = fixtures::RunTool(cmd);
    if (run.Status != 0) return state.SkipWithError("onnxruntime-node did not run");
    // Node prints nanoseconds, so 250000000 is recorded as 0.25 s. Under manual time this figure
    // alone counts, and process start-up outside node's own measurement is left out.
    state.SetIterationTime(std::stod(run.Output) / 1e9);
  }
  state.counters["lines/s"] =
      benchmark::Counter(static_cast<double>(found.size()), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_OcrLinesSentencesNode(benchmark::State& state) { NodeLines(state, Shared().sentences, Shared().sentence_lines); }
void BM_OcrLinesManualPageNode(benchmark::State& state) { NodeLines(state, Shared().page, Shared().page_lines); }

// tesseract on the same picture, the whole program's time.
void BM_OcrTesseractSentences(benchmark::State& state) {
  World& w = Shared();
  if (!w.error.empty()) return state.SkipWithError(w.error.c_str());
  const auto file = w.dir.Path("sentences.ppm");
  {
    std::ofstream out(file, std::ios::binary);
    out << "P6\n" << w.sentences.Width << " " << w.sentences.Height << "\n255\n";
    // The picture has four bytes a pixel and binary PPM takes three, so the loop steps by 4 and
    // writes 3: two pixels in bytes 0 to 7 are written as bytes 0-2 and 4-6.
    for (size_t i = 0; i < w.sentences.Pixels.size(); i += 4) out.write(reinterpret_cast<const char*>(&w.sentences.Pixels[i]), 3);
  }
  for (auto _ : state) {
    // Each round starts a new process, so start-up, model loading and reading the picture all
    // count. The "-" sends the text to standard output.
    auto run = fixtures::RunTool("tesseract " + fixtures::Quote(file.string()) + " - 2>/dev/null");
    if (run.Status != 0) return state.SkipWithError("tesseract is not installed");
  }
  state.counters["lines/s"] =
      benchmark::Counter(static_cast<double>(kSentences.size()), benchmark::Counter::kIsIterationInvariantRate);
}

// One A4 page at 300 DPI, stage by stage.
void BM_OcrPageDraw(benchmark::State& state) {
  World& w = Shared();
  if (!w.error.empty()) return state.SkipWithError(w.error.c_str());
  // The temporary image lives until the end of the full expression, so the pointer is valid while
  // DoNotOptimize uses it.
  for (auto _ : state) benchmark::DoNotOptimize(w.Draw().Pixels.data());
}

void BM_OcrPageLayout(benchmark::State& state) {
  World& w = Shared();
  if (!w.error.empty()) return state.SkipWithError(w.error.c_str());
  for (auto _ : state) {
    auto regions = w.layout->Regions(Context::Background(), w.page);
    if (!regions) return state.SkipWithError(regions.error().Message().c_str());
  }
}

void BM_OcrPageDetect(benchmark::State& state) {
  World& w = Shared();
  if (!w.error.empty()) return state.SkipWithError(w.error.c_str());
  for (auto _ : state) {
    // Detects afresh in each round; the stored page_lines serve only the recognition benchmarks.
    auto found = w.lines->Detect(Context::Background(), w.page);
    if (!found) return state.SkipWithError(found.error().Message().c_str());
  }
}

// Real time throughout: the work runs on the engine's threads, not the benchmark's.
BENCHMARK(BM_OcrLinesSentences)->UseRealTime()->Unit(benchmark::kMillisecond);
// Manual time makes the rate divide by the seconds node reported. The iterations are fixed at 3
// because each one launches a process.
BENCHMARK(BM_OcrLinesSentencesNode)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OcrTesseractSentences)->UseRealTime()->Iterations(3)->Unit(benchmark::kMillisecond);
// Also the recognition stage of the page split, beside the draw, layout and detect benchmarks
// below.
BENCHMARK(BM_OcrLinesManualPage)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OcrLinesManualPageNode)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OcrPageDraw)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OcrPageLayout)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OcrPageDetect)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
