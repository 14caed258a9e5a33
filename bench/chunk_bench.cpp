// Cutting one large note into chunks: a 1 MB note made with a fixed seed,
// cut as notes are (whole text, small chunks by heading section) and as
// derived texts are (windows of words).
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "core/kernel/domain/chunking/chunking.h"
#include "core/kernel/domain/chunking/notes.h"
#include "shared/note/domain/note.h"
#include "shared/note/markdown/parse.h"

namespace {

namespace chunking = quorl::core::kernel::domain::chunking;
namespace domain = quorl::shared::note::domain;

// Some words hold letters of more than one byte in UTF-8, apostrophes or other punctuation, so the
// cutter does not see plain ASCII alone.
constexpr std::string_view kWords[] = {"note", "graph", "vault", "index", "the", "of", "a", "link", "markdown",
                                       "heading", "review", "card", "search", "query", "chunk", "vector", "and",
                                       "to", "in", "with", "Straße", "café", "naïve", "over", "under", "it's",
                                       "(see", "below),", "2024", "x/y"};

// About target bytes of prose with a heading every few paragraphs.
std::string MakeNote(size_t target) {
  // The fixed seed gives the same note on each run of one build. Another standard library may draw
  // other words, as the standard does not fix the algorithm of the distributions.
  std::mt19937_64 rng(42);
  std::uniform_int_distribution<size_t> word(0, std::size(kWords) - 1);
  std::uniform_int_distribution<int> percent(0, 99);
  std::string s = "---\ntitle: Large note\ntype: note\n---\n";
  while (s.size() < target) {
    // About one paragraph in ten gets a heading, of level one to three: a draw of 50 gives 1 + 50
    // % 3, which is level 3.
    if (percent(rng) < 10) {
      s += std::string(1 + percent(rng) % 3, '#') + " " + std::string(kWords[word(rng)]) + " " +
           std::string(kWords[word(rng)]) + "\n\n";
    }
    // From 30 to 129 words, with a line break after every twelfth. The size is tested only between
    // paragraphs, so the note ends a little above the target.
    const int words = 30 + percent(rng);
    for (int i = 0; i < words; ++i) {
      s += kWords[word(rng)];
      s += (i + 1) % 12 == 0 ? '\n' : ' ';
    }
    s += "\n\n";
  }
  return s;
}

// Made once, at 1,048,576 bytes or slightly more, and shared by both benchmarks.
const std::string& Content() {
  static const std::string content = MakeNote(1 << 20);
  return content;
}

void BM_CutNote(benchmark::State& state) {
  domain::FileStat stat;
  stat.Path = "large.md";
  stat.Size = static_cast<int64_t>(Content().size());
  // Parsed before the loop, so only the cutting is timed.
  const std::vector<domain::Note> notes = {quorl::shared::note::markdown::Parse(Content(), stat)};
  const chunking::CutNotes cutter;
  size_t chunks = 0;
  for (auto _ : state) {
    auto out = cutter.Execute(notes);
    // One note goes in, so its result is out[0]. The input stays the same, so the count of the
    // last round holds for each of them.
    chunks = out[0].Chunks[0].Small.size();
    benchmark::DoNotOptimize(out);
  }
  // Counts the parsed body, while BM_CutTextWindows counts the whole text with its front matter.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(notes[0].Body.size()));
  state.counters["small_chunks"] = static_cast<double>(chunks);
  state.counters["headings"] = static_cast<double>(notes[0].Headings.size());
}
BENCHMARK(BM_CutNote)->Unit(benchmark::kMillisecond);

void BM_CutTextWindows(benchmark::State& state) {
  const std::string& text = Content();
  size_t chunks = 0;
  for (auto _ : state) {
    // The note's raw text goes in unparsed, so its front matter and heading marks are cut along
    // with the prose.
    auto out = chunking::Cut(text, {}, {}, {});
    chunks = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
  state.counters["large_chunks"] = static_cast<double>(chunks);
}
BENCHMARK(BM_CutTextWindows)->Unit(benchmark::kMillisecond);

}  // namespace
