// Parsing notes: a synthetic vault made with a fixed seed, and single lines
// built to defeat a scanner that searches again from every bracket or run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "latency.h"
#include "shared/note/domain/note.h"
#include "shared/note/markdown/parse.h"

#if QUORL_BENCH_CMARK
#include <cmark-gfm.h>
#include <dirent.h>
#include <zlib.h>
#endif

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

#if QUORL_BENCH_CMARK
// The Markdown of Node.js's API documentation (the nodejs-doc package),
// unpacked once: real documentation, few links, no frontmatter.
const Corpus& NodeDocs() {
  static const Corpus corpus = [] {
    Corpus c;
    const std::string dir = "/usr/share/doc/nodejs/api";
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return c;
    std::vector<std::string> names;
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name.ends_with(".md.gz")) names.push_back(name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      gzFile f = gzopen((dir + "/" + name).c_str(), "rb");
      if (f == nullptr) continue;
      std::string text;
      char buf[1 << 16];
      int n = 0;
      while ((n = gzread(f, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
      gzclose(f);
      c.bytes += static_cast<int64_t>(text.size());
      c.notes.push_back(std::move(text));
    }
    return c;
  }();
  return corpus;
}

// Arg 0: the synthetic notes (frontmatter and links throughout); 1: the
// real documentation. Each round parses the whole corpus with this parser
// and with cmark-gfm's C parser (a document tree, nothing rendered), in
// turn; ratio_p50 below 0.5 is more than twice as fast.
void BM_ParseBesideCmark(benchmark::State& state) {
  const Corpus& corpus = state.range(0) == 0 ? TheCorpus() : NodeDocs();
  if (corpus.notes.empty()) {
    state.SkipWithError("the nodejs-doc package is not installed");
    return;
  }
  domain::FileStat stat;
  stat.Path = "folder/Note.md";
  quorl::bench::RunPaired(
      state,
      [&]() -> quorl::base::Result<void> {
        for (const auto& note : corpus.notes) benchmark::DoNotOptimize(markdown::Parse(note, stat));
        return quorl::base::Ok();
      },
      [&]() -> quorl::base::Result<void> {
        for (const auto& note : corpus.notes) {
          cmark_node* doc = cmark_parse_document(note.data(), note.size(), CMARK_OPT_DEFAULT);
          benchmark::DoNotOptimize(doc);
          cmark_node_free(doc);
        }
        return quorl::base::Ok();
      });
  state.SetBytesProcessed(state.iterations() * corpus.bytes);
}
BENCHMARK(BM_ParseBesideCmark)->ArgName("docs")->Arg(0)->Arg(1)->Iterations(40)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
