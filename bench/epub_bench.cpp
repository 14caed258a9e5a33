// The EPUB book engine over a real book: opening it against the floor of a
// bare ZIP read and one HTML parse of every spine document, the throughput
// of each text pass and of places plus segments, and the fragment
// identifier conversions on a large document.
#include <benchmark/benchmark.h>
#include <gumbo.h>
#include <zip.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/format.h"
#include "latency.h"
#include "readers-epub/backend/epub/book.h"
#include "readers-epub/backend/epub/testing/zip_writer.h"
#include "readers-epub/backend/epub/text/text.h"
#include "readers-epub/backend/segments/segments.h"

namespace quorl::bench {
namespace {

namespace epub = plugins::readers_epub::backend::epub;

const std::string kSamples = std::string(QUORL_BENCH_SOURCE_DIR) + "/build/samples/";
const std::string kGuide = "ubuntu-packaging-guide.epub";

// A file that is missing or cannot be opened gives an empty string, not an error; for the guide
// this shows later as a failed Book::Read.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The guide's bytes and its spine documents, read once.
struct Guide {
  // Declared ahead of book, so it is filled before the constructor body opens the book from it,
  // and is destroyed after it.
  std::string bytes;
  std::unique_ptr<epub::Book> book;
  std::vector<std::pair<std::string, std::string>> documents;  // path, bytes
  // The total size of the entries in documents, and the basis of the MB/s figures.
  size_t markup_bytes = 0;

  // If the guide cannot be read, book stays null and documents empty; each benchmark on the guide
  // tests book first and skips with a message.
  Guide() : bytes(ReadFile(kSamples + kGuide)) {
    auto read = epub::Book::Read(base::Context::Background(), bytes);
    if (!read) return;
    book = std::move(*read);
    for (const auto& doc : book->Documents()) {
      auto data = book->ReadEntry(doc.Path);
      // An entry that cannot be read is left out of both the list and the byte count, so
      // throughput counts just the markup that the passes are given.
      if (!data) continue;
      // The size must be taken before the next statement moves the bytes away.
      markup_bytes += data->size();
      documents.emplace_back(doc.Path, std::move(*data));
    }
  }
};

const Guide& GetGuide() {
  static const Guide guide;
  return guide;
}

// The floor: libzip over the same memory, every spine document read, and
// one gumbo parse of each.
base::Result<void> BareReadAndParse(const Guide& g) {
  // Needs a guide whose book was opened, as the book supplies the list of spine paths; finding
  // those is not part of the floor's cost.
  zip_error_t error;
  zip_error_init(&error);
  // The 0 tells libzip not to free the buffer: the bytes still belong to the guide and must
  // outlive the archive.
  zip_source_t* source = zip_source_buffer_create(g.bytes.data(), g.bytes.size(), 0, &error);
  zip_t* archive = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
  zip_error_fini(&error);
  if (archive == nullptr) {
    // zip_open_from_source takes over the source when it succeeds. After a failure it still
    // belongs to the caller and must be freed here.
    if (source) zip_source_free(source);
    return base::Fail(base::NewError("libzip cannot open the guide"));
  }
  std::string data;
  for (const auto& doc : g.book->Documents()) {
    zip_stat_t st;
    if (zip_stat(archive, doc.Path.c_str(), 0, &st) != 0) continue;
    zip_file_t* file = zip_fopen_index(archive, st.index, 0);
    if (file == nullptr) continue;
    // One string serves all documents, so its memory is reused once it has grown to the largest of
    // them.
    data.resize(st.size);
    const zip_int64_t n = zip_fread(file, data.data(), st.size);
    zip_fclose(file);
    if (n < 0) continue;
    // Parses the n bytes actually read, which may be fewer than st.size. Gumbo's tree points into
    // the input text, so it is destroyed before the next round overwrites data.
    GumboOutput* out = gumbo_parse_with_options(&kGumboDefaultOptions, data.data(), static_cast<size_t>(n));
    gumbo_destroy_output(&kGumboDefaultOptions, out);
  }
  // Closes the archive without writing anything and frees the source with it.
  zip_discard(archive);
  return base::Ok();
}

// What unzip and html5lib take for the same spine, once.
double Html5libMs() {
  // Gives 0 when the command prints nothing or no number, for instance where python3 or html5lib
  // is missing, so a counter of 0 means no measurement. The shell drops error output.
  const std::string command = "/usr/bin/python3 '" + std::string(QUORL_BENCH_SOURCE_DIR) +
                              "/plugins/readers-epub/backend/epub/testing/html5lib_oracle.py' time '" + kSamples +
                              kGuide + "' 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return 0;
  char buffer[64] = {};
  // Reads one byte less than the zeroed buffer holds, so the text stays terminated for atof.
  const size_t n = std::fread(buffer, 1, sizeof buffer - 1, pipe);
  ::pclose(pipe);
  return n > 0 ? std::atof(buffer) : 0;
}

// Goal: under 150 ms, within 2x of the bare read and parse.
void BM_EpubGetBook(benchmark::State& state) {
  const Guide& g = GetGuide();
  if (!g.book) return state.SkipWithError("the guide is missing: run scripts/setup");
  RunPaired(
      state,
      [&]() -> base::Result<void> {
        auto book = epub::Book::Read(base::Context::Background(), g.bytes);
        if (!book) return base::Fail(book.error());
        benchmark::DoNotOptimize(book);
        return base::Ok();
      },
      [&] { return BareReadAndParse(g); });
  // Runs after the paired rounds, so the Python process adds nothing to either side's times.
  state.counters["html5lib_ms"] = Html5libMs();
}
BENCHMARK(BM_EpubGetBook)->Unit(benchmark::kMillisecond)->Iterations(20);

void SetMBps(benchmark::State& state, size_t bytes_per_round) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes_per_round));
}

void BM_EpubTokenizerPass(benchmark::State& state) {
  const Guide& g = GetGuide();
  if (!g.book) return state.SkipWithError("the guide is missing: run scripts/setup");
  for (auto _ : state) {
    // A new extractor each round keeps state from building up across rounds; within a round one
    // extractor reads all documents in spine order.
    epub::text::Extractor extractor;
    for (const auto& [path, data] : g.documents) benchmark::DoNotOptimize(extractor.ReadDocument(path, data));
  }
  SetMBps(state, g.markup_bytes);
}
BENCHMARK(BM_EpubTokenizerPass)->Unit(benchmark::kMillisecond);

// Takes the same documents and byte count as the tokenizer pass, so the two rates can be compared
// directly.
void BM_EpubParseTreePass(benchmark::State& state) {
  const Guide& g = GetGuide();
  if (!g.book) return state.SkipWithError("the guide is missing: run scripts/setup");
  for (auto _ : state) {
    for (const auto& [path, data] : g.documents) benchmark::DoNotOptimize(epub::text::ReadNodes(path, data));
  }
  SetMBps(state, g.markup_bytes);
}
BENCHMARK(BM_EpubParseTreePass)->Unit(benchmark::kMillisecond);

void BM_EpubPlacesAndCut(benchmark::State& state) {
  const Guide& g = GetGuide();
  if (!g.book) return state.SkipWithError("the guide is missing: run scripts/setup");
  for (auto _ : state) {
    // The book is already open, so the time covers finding the places and cutting the text, not
    // unzipping. The rate is still per byte of markup, as in the other passes.
    const epub::Places places = g.book->ReadPlaces(g.book->Documents());
    auto segments = plugins::readers_epub::backend::segments::Cut(g.book->Text(), g.book->Parts(), places);
    if (!segments) return state.SkipWithError(segments.error().Message().c_str());
    benchmark::DoNotOptimize(segments);
  }
  SetMBps(state, g.markup_bytes);
}
BENCHMARK(BM_EpubPlacesAndCut)->Unit(benchmark::kMillisecond);

// A warm book whose one document holds about 100 KB of paragraphs. Goal:
// each conversion under 10 ms.
const epub::Book& LargeDocumentBook() {
  static const std::unique_ptr<epub::Book> book = [] {
    std::string body;
    // Size ends the loop, not a count: at 111 to 115 bytes a paragraph it stops after about 870.
    // The inline tags split each paragraph's text into several nodes, which the conversions must
    // count across.
    for (int i = 0; body.size() < 100000; ++i) {
      body += "<p id='p" + std::to_string(i) + "'>Paragraph " + std::to_string(i) +
              " holds <em>some</em> words, a <a href='#x'>link</a> and more words to fill its line.</p>\n";
    }
    auto read = epub::Book::Read(base::Context::Background(), epub::testing::SimpleBook({body}));
    return read ? std::move(*read) : nullptr;
  }();
  return *book;
}

void BM_EpubGetCFI(benchmark::State& state) {
  const epub::Book& book = LargeDocumentBook();
  // Three quarters of the way in, so a conversion that walks from the start of the document shows
  // its cost.
  const auto at = static_cast<int64_t>(book.Text().size() * 3 / 4);
  RunTimed(state, [&]() -> base::Result<void> {
    if (!book.GetCFI(at)) return base::Fail(base::NewError("no fragment identifier"));
    return base::Ok();
  });
}
BENCHMARK(BM_EpubGetCFI)->Unit(benchmark::kMillisecond)->Iterations(50);

void BM_EpubFindOffset(benchmark::State& state) {
  const epub::Book& book = LargeDocumentBook();
  // Made once, before timing, so the rounds measure the way back from identifier to offset alone.
  // If it fails, the first round reports it as "no offset".
  const auto id = book.GetCFI(static_cast<int64_t>(book.Text().size() * 3 / 4));
  RunTimed(state, [&]() -> base::Result<void> {
    if (!id || !book.FindOffset(*id)) return base::Fail(base::NewError("no offset"));
    return base::Ok();
  });
}
BENCHMARK(BM_EpubFindOffset)->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace
}  // namespace quorl::bench
