// The PDF reader: text plus word boxes plus segments of the C++ book, a page
// drawn and encoded at 1600 pixels, 64 highlight ranges and a pool start,
// each beside the outside tools doing the same work on the same file in the
// same run (pdftotext, pdftotext -bbox, mutool's text pass, pdftoppm, mutool draw).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "../plugins/readers-pdf/backend/pdf/book.h"
#include "../plugins/readers-pdf/backend/pdf/words.h"
#include "../plugins/readers-pdf/backend/pdf/workers.h"
#include "../plugins/readers-pdf/backend/testing/samples.h"
#include "../plugins/readers-pdf/backend/textlayer/textlayer.h"
#include "../plugins/readers-pdf/backend/usecase/document/jpeg.h"

namespace quorl::bench {
namespace {

namespace pdf = plugins::readers_pdf::backend::pdf;
namespace samples = plugins::readers_pdf::backend::testing;
namespace textlayer = plugins::readers_pdf::backend::textlayer;

// Pages of the book that each run reads: a spread through it.
constexpr int kFirst = 200;
constexpr int kPages = 32;

// Read from disk on the first call and kept for the whole process. Each benchmark calls Ready
// before its timed loop, so the disk read stays out of the measured time. An empty vector means
// the sample could not be had.
const std::vector<uint8_t>& Book() {
  static const std::vector<uint8_t> bytes = samples::ReadBytes(samples::SamplePath(samples::Sample::kCplusplus));
  return bytes;
}

// Call it first and leave the benchmark when it returns false: SkipWithError marks the run as
// failed but does not return from the caller.
bool Ready(benchmark::State& state) {
  if (Book().empty()) {
    state.SkipWithError("the PDF samples are missing: run scripts/setup");
    return false;
  }
  return true;
}

// Quoted because the path is pasted into command lines that a shell parses.
std::string BookPath() { return samples::Quote(samples::SamplePath(samples::Sample::kCplusplus).string()); }

// Runs the command once per iteration through the shell, so the time includes starting the process
// and opening the file. A nonzero exit status ends the benchmark with an error, since the time of
// a failed run would mean nothing.
void Tool(benchmark::State& state, const std::string& command) {
  for (auto _ : state) {
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
      state.SkipWithError(("cannot run: " + command).c_str());
      return;
    }
  }
  // The library multiplies the value by the iterations and divides by the elapsed time: 32 pages
  // over 10 iterations in 2 seconds show as 160 pages/s.
  state.counters["pages/s"] = benchmark::Counter(static_cast<double>(kPages), benchmark::Counter::kIsIterationInvariantRate);
}

// The tools count pages from 1 and include the last one, while the reader counts from 0. Pages 200
// to 231 here are therefore " -f 201 -l 232" there, 32 pages on both sides.
std::string Range() { return " -f " + std::to_string(kFirst + 1) + " -l " + std::to_string(kFirst + kPages); }

void BM_PdfTextBoxesSegments(benchmark::State& state) {
  if (!Ready(state)) return;
  pdf::Workers workers(pdf::WorkersOptions{});
  for (auto _ : state) {
    auto doc = workers.OpenBytes(Book());
    pdf::Book book;
    for (int p = kFirst; p < kFirst + kPages; ++p) {
      // The offset is taken before the page's text is appended, so it marks where that page begins
      // in book.Text. If the first page has 10 bytes of text, the newline makes the second page's
      // offset 11.
      book.Pages.push_back({static_cast<int64_t>(book.Text.size())});
      auto chars = doc->Ref().ReadChars(p);
      book.Text += pdf::PageText(*chars) + "\n";
    }
    (void)doc->Close();  // measured work only
    // The boxes read the pages again, as the text-version writer does.
    auto segments = textlayer::GetSegments(book, [&](std::span<const int> indexes) {
      auto opened = workers.OpenBytes(Book());
      std::vector<pdf::HighlightBox> boxes;
      // The indexes count within the excerpt, not the PDF: index 3 is page 203 of the file but
      // book.Pages[3]. Mixing the two would pair words with another page's offset.
      for (int i : indexes) {
        auto chars = opened->Ref().ReadChars(kFirst + i);
        auto words = pdf::Words(*chars, i, book.Pages[static_cast<size_t>(i)].Offset);
        boxes.insert(boxes.end(), words.begin(), words.end());
      }
      (void)opened->Close();
      return base::Result<std::vector<pdf::HighlightBox>>(std::move(boxes));
    });
    benchmark::DoNotOptimize(segments);
  }
  state.counters["pages/s"] = benchmark::Counter(static_cast<double>(kPages), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_PdfTextBoxesSegments)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PdftotextPeer(benchmark::State& state) {
  if (Ready(state)) Tool(state, "pdftotext" + Range() + " " + BookPath() + " -");
}
// The tool works in a child process, whose CPU time is not charged to this thread, so wall-clock
// time is what counts.
BENCHMARK(BM_PdftotextPeer)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PdftotextBboxPeer(benchmark::State& state) {
  if (Ready(state)) Tool(state, "pdftotext -bbox" + Range() + " " + BookPath() + " -");
}
BENCHMARK(BM_PdftotextBboxPeer)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MutoolStextPeer(benchmark::State& state) {
  if (Ready(state)) {
    // mutool takes the pages after the file name as a range, here 201-232, so Range() with its -f
    // and -l options does not fit.
    Tool(state, "mutool draw -F stext -o /dev/null " + BookPath() + " " + std::to_string(kFirst + 1) + "-" +
                    std::to_string(kFirst + kPages));
  }
}
BENCHMARK(BM_MutoolStextPeer)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PdfRenderJPEG1600(benchmark::State& state) {
  if (!Ready(state)) return;
  pdf::Workers workers(pdf::WorkersOptions{});
  for (auto _ : state) {
    // Opened inside the loop because the outside tools also open the file on every run.
    auto doc = workers.OpenBytes(Book());
    auto image = doc->RenderPageAtWidth(kFirst, 1600, 16'777'216);
    auto jpeg = plugins::readers_pdf::backend::usecase::document::EncodeJPEG(*image, 85);
    benchmark::DoNotOptimize(jpeg);
    (void)doc->Close();  // measured work only
  }
}
BENCHMARK(BM_PdfRenderJPEG1600)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PdftoppmPeer(benchmark::State& state) {
  if (Ready(state)) {
    std::string page = std::to_string(kFirst + 1);
    for (auto _ : state) {
      std::string command = "pdftoppm -jpeg -scale-to 1600 -f " + page + " -l " + page + " " + BookPath() +
                            " >/dev/null 2>&1";
      if (std::system(command.c_str()) != 0) state.SkipWithError("cannot run pdftoppm");
    }
  }
}
BENCHMARK(BM_PdftoppmPeer)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MutoolDrawPeer(benchmark::State& state) {
  if (Ready(state)) {
    for (auto _ : state) {
      // The page is encoded as PNG here and as JPEG in BM_PdfRenderJPEG1600, so the two times
      // differ by the codec as well as by the drawing.
      std::string command = "mutool draw -w 1600 -F png -o /dev/null " + BookPath() + " " +
                            std::to_string(kFirst + 1) + " >/dev/null 2>&1";
      if (std::system(command.c_str()) != 0) state.SkipWithError("cannot run mutool");
    }
  }
}
BENCHMARK(BM_MutoolDrawPeer)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PdfHighlights64(benchmark::State& state) {
  // 64 ranges over the segments of 32 pages with their boxes.
  if (!Ready(state)) return;
  pdf::Workers workers(pdf::WorkersOptions{});
  auto full = pdf::Read(workers, Book());
  pdf::Book book = *full;
  book.Pages.resize(kPages);
  // The offset of page 32 is where the text of the last kept page ends. It has to come from full,
  // because book.Pages was just cut to indexes 0 to 31.
  book.Text.resize(static_cast<size_t>(full->Pages[kPages].Offset));
  book.Parts.clear();
  auto segments = textlayer::GetSegments(book, [&](std::span<const int> pages) {
    return pdf::Highlights(book, workers, Book(), pages);
  });
  shared::note::domain::VersionText text({}, *segments);
  for (auto _ : state) {
    size_t rects = 0;
    for (int i = 0; i < 64; ++i) {
      // Spreads the 64 starts evenly: a text of 64,000 bytes gives 0, 1,000, 2,000 and so on up to
      // 63,000. Multiplying before dividing keeps the remainder from being lost at every step.
      // With at least 2,560 bytes of text the last range of 40 still ends inside it.
      int64_t start = static_cast<int64_t>(book.Text.size()) * i / 64;
      rects += textlayer::GetBoxes(start, start + 40, text).size();
    }
    benchmark::DoNotOptimize(rects);
  }
}
// One iteration is all 64 lookups, so divide the reported time by 64 for a single range.
BENCHMARK(BM_PdfHighlights64)->Unit(benchmark::kMicrosecond);

void BM_PdfPoolStartToFirstWorker(benchmark::State& state) {
  pdf::Workers workers(pdf::WorkersOptions{});
  int size = 1;
  for (auto _ : state) {
    workers.SetWorkers(size, size);  // a new size closes the idle pool: the next borrow starts one
    // Alternates 1, 2, 1, 2, so no two iterations in a row ask for the same size. Repeating a size
    // would leave the pool open and time a mere borrow. The worker is handed back at the end of
    // each iteration so that the pool is idle when the size changes.
    size = size == 1 ? 2 : 1;
    auto lease = workers.GetWorker();
    benchmark::DoNotOptimize(lease);
    (void)workers.PutWorker(std::move(*lease));  // measured work only
  }
}
BENCHMARK(BM_PdfPoolStartToFirstWorker)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorl::bench
