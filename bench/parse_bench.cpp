// Parsing notes: a synthetic vault made with a fixed seed, and single lines
// built to defeat a scanner that searches again from every bracket or run.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "shared/note/domain/note.h"
#include "shared/note/markdown/parse.h"

namespace {

namespace domain = quorl::shared::note::domain;
namespace markdown = quorl::shared::note::markdown;

constexpr std::string_view kWords[] = {"note", "graph", "vault", "index", "the", "of", "a", "link", "markdown",
                                       "heading", "review", "card", "search", "query", "chunk", "vector", "and",
                                       "to", "in", "with", "Straße", "café", "naïve", "over", "under"};

// One note of about target bytes: frontmatter with the keys the parser reads
// and some it carries, then headings, prose with wikilinks, embeds and code
// spans, and now and then a fenced block.
std::string MakeNote(std::mt19937_64& rng, size_t target) {
  std::uniform_int_distribution<size_t> word(0, std::size(kWords) - 1);
  std::uniform_int_distribution<int> percent(0, 99);
  auto name = [&] { return std::string(kWords[word(rng)]) + " " + std::string(kWords[word(rng)]); };

  std::string s = "---\nid: 01HZX5V3K9M2Q7W8E4R6T1Y0ZP\ntype: note\ntitle: " + name() + "\ntags:\n  - a\n  - b\n";
  s += "links:\n";
  for (int i = 0; i < 3; ++i) {
    s += "  - to: \"[[" + name() + "]]\"\n    role: " + (i == 0 ? "parent" : "ref") + "\n";
  }
  s += "created: 2024-05-01T10:00:00Z\n---\n";
  while (s.size() < target) {
    const int p = percent(rng);
    if (p < 8) {
      s += std::string(1 + percent(rng) % 3, '#') + " " + name() + "\n\n";
    } else if (p < 10) {
      s += "```cpp\nint main() { return 0; }  // [[not a link]]\n```\n\n";
    } else {
      for (int w = 0; w < 40; ++w) {
        const int q = percent(rng);
        if (q < 4) {
          s += "[[" + name() + "]] ";
        } else if (q < 5) {
          s += "![[" + name() + ".png]] ";
        } else if (q < 6) {
          s += "`code [[x]]` ";
        } else {
          s += kWords[word(rng)];
          s += ' ';
        }
      }
      s += "\n\n";
    }
  }
  return s;
}

struct Corpus {
  std::vector<std::string> notes;
  int64_t bytes = 0;
};

const Corpus& TheCorpus() {
  static const Corpus corpus = [] {
    Corpus c;
    std::mt19937_64 rng(1);
    std::uniform_int_distribution<size_t> size(1024, 20 * 1024);
    for (int i = 0; i < 400; ++i) {
      c.notes.push_back(MakeNote(rng, size(rng)));
      c.bytes += static_cast<int64_t>(c.notes.back().size());
    }
    return c;
  }();
  return corpus;
}

void BM_ParseNotes(benchmark::State& state) {
  const Corpus& corpus = TheCorpus();
  domain::FileStat stat;
  stat.Path = "folder/Note.md";
  for (auto _ : state) {
    for (const auto& note : corpus.notes) benchmark::DoNotOptimize(markdown::Parse(note, stat));
  }
  state.SetBytesProcessed(state.iterations() * corpus.bytes);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(corpus.notes.size()));
}
BENCHMARK(BM_ParseNotes)->Unit(benchmark::kMillisecond);

// One note whose body is a single line of about 1 MB.
void ParseLine(benchmark::State& state, const std::string& line) {
  domain::FileStat stat;
  stat.Path = "Line.md";
  for (auto _ : state) benchmark::DoNotOptimize(markdown::Parse(line, stat));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(line.size()));
  state.SetItemsProcessed(state.iterations());
}

constexpr size_t kMB = 1 << 20;

// "[[[[…": never closed.
void BM_ParseOpenBracketLine(benchmark::State& state) {
  static const std::string line(kMB, '[');
  ParseLine(state, line);
}
BENCHMARK(BM_ParseOpenBracketLine)->Unit(benchmark::kMillisecond);

// "[[[[…x]]": every "[[" sees the same far "]]" and an inner "[".
void BM_ParseClosedBracketLine(benchmark::State& state) {
  static const std::string line = std::string(kMB, '[') + "x]]";
  ParseLine(state, line);
}
BENCHMARK(BM_ParseClosedBracketLine)->Unit(benchmark::kMillisecond);

// "[[x]] ````…": one run of backticks.
void BM_ParseBacktickLine(benchmark::State& state) {
  static const std::string line = "[[x]] " + std::string(kMB, '`');
  ParseLine(state, line);
}
BENCHMARK(BM_ParseBacktickLine)->Unit(benchmark::kMillisecond);

// Runs of 1, 2, 3, … backticks, none ever closed, then a link.
void BM_ParseBacktickRunsLine(benchmark::State& state) {
  static const std::string line = [] {
    std::string s;
    for (size_t n = 1; s.size() < kMB; ++n) s += std::string(n, '`') + " ";
    return s + "[[x]]";
  }();
  ParseLine(state, line);
}
BENCHMARK(BM_ParseBacktickRunsLine)->Unit(benchmark::kMillisecond);

// "[[a`[[a`…]]": every "[[" sees a code span's start before the far "]]".
void BM_ParseBracketTickLine(benchmark::State& state) {
  static const std::string line = [] {
    std::string s;
    while (s.size() < kMB) s += "[[a`";
    return s + "]]";
  }();
  ParseLine(state, line);
}
BENCHMARK(BM_ParseBracketTickLine)->Unit(benchmark::kMillisecond);

}  // namespace
