// Parsing notes: a synthetic vault made with a fixed seed, and single lines
// built to defeat a scanner that searches again from every bracket or run.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/unicode.h"
#include "latency.h"
#include "shared/note/domain/note.h"
#include "shared/note/markdown/fence.h"
#include "shared/note/markdown/internal.h"
#include "shared/note/markdown/lines.h"
#include "shared/note/markdown/parse.h"
#include "shared/note/markdown/wikilink.h"
#include "shared/note/ulid/ulid.h"

#if QUORL_BENCH_CMARK
#include <cmark-gfm.h>
#if QUORL_BENCH_CMARK_EXTENSIONS
#include <cmark-gfm-core-extensions.h>
#endif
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

// The parser as it was before headings and body links shared one walk,
// kept as the baseline that the one-walk parser must not fall behind on
// plain documentation: headings in a walk of their own, a vector of
// wikilinks per line, and a text key per link target. Everything else it
// calls is the library's own.
namespace before {

namespace internal = markdown::internal;

std::vector<domain::Heading> Headings(std::string_view body) {
  std::vector<domain::Heading> headings;
  markdown::Fence fence;
  markdown::ForEachLine(body, [&](std::string_view line, size_t start, size_t number) {
    line = quorl::base::TrimRight(line, "\r");
    if (fence.IsCrossedBy(line) || fence.IsInside()) return;
    if (line.empty() || line.front() != '#') return;
    if (const auto h = internal::ParseHeading(line)) {
      headings.push_back(domain::Heading{h->level, std::string(h->text), static_cast<int64_t>(number),
                                         static_cast<int64_t>(start)});
    }
  });
  return headings;
}

std::string TargetKey(const domain::Address& a) {
  std::string key = a.Scheme;
  key += '\0';
  key += a.Value;
  return key;
}

std::vector<domain::Link> BodyLinks(std::string_view body) {
  std::vector<domain::Link> links;
  std::unordered_set<std::string> seen;
  markdown::Fence fence;
  markdown::ForEachLine(body, [&](std::string_view line, size_t, size_t) {
    if (fence.IsCrossedBy(line) || fence.IsInside()) return;
    if (line.find("[[") == std::string_view::npos) return;
    for (markdown::Wikilink& w : markdown::WikilinksIn(quorl::base::TrimRight(line, "\r"))) {
      if (!seen.insert(TargetKey(w.Target)).second) continue;
      domain::Link link;
      link.Target = std::move(w.Target);
      link.Role = domain::LinkRole(domain::kRoleRef);
      links.push_back(std::move(link));
    }
  });
  return links;
}

std::vector<domain::Link> MergeLinks(std::vector<domain::Link> frontmatter, std::vector<domain::Link> body) {
  std::unordered_set<std::string> targets;
  for (const auto& link : frontmatter) targets.insert(TargetKey(link.Target));
  for (auto& link : body) {
    if (!targets.contains(TargetKey(link.Target))) frontmatter.push_back(std::move(link));
  }
  return frontmatter;
}

std::optional<std::string> ReadID(const domain::Frontmatter& frontmatter, domain::Note& note) {
  const auto it = frontmatter.find("id");
  if (it == frontmatter.end()) return std::nullopt;
  if (!it->second.is_string()) return "id is not text";
  const std::string& id = it->second.string_value();
  if (!quorl::shared::note::ulid::Valid(id)) return "id " + id + " is not a ULID";
  note.ID = id;
  return std::nullopt;
}

std::optional<std::string> ReadType(const domain::Frontmatter& frontmatter, domain::Note& note) {
  note.Type = domain::NoteType(domain::kDefaultNoteType);
  const auto it = frontmatter.find("type");
  if (it == frontmatter.end() || it->second.is_null()) return std::nullopt;
  if (!it->second.is_string()) return "type is not text";
  const std::string& type = it->second.string_value();
  if (!quorl::base::TrimSpace(type).empty()) note.Type = domain::NoteType(type);
  return std::nullopt;
}

std::string ReadTitle(const domain::Frontmatter& frontmatter, std::string_view path) {
  const auto it = frontmatter.find("title");
  if (it != frontmatter.end() && it->second.is_string()) {
    const std::string_view title = quorl::base::TrimSpace(it->second.string_value());
    if (!title.empty()) return std::string(title);
  }
  return internal::TitleFromPath(path);
}

domain::Note Parse(std::string_view content, const domain::FileStat& stat) {
  domain::Note note;
  note.FileStat = stat;
  const internal::SplitFile split = internal::SplitFrontmatter(content);
  if (split.has_frontmatter && !quorl::base::TrimSpace(split.frontmatter).empty()) {
    internal::DecodedFrontmatter decoded = internal::DecodeFrontmatter(split.frontmatter);
    note.Frontmatter = std::move(decoded.values);
    note.FrontmatterErr = std::move(decoded.error);
  }
  note.Body = std::string(split.body);
  note.Headings = Headings(split.body);
  note.Title = ReadTitle(note.Frontmatter, stat.Path);
  internal::FrontmatterLinkList front = internal::FrontmatterLinks(note.Frontmatter);
  note.Links = MergeLinks(std::move(front.links), BodyLinks(split.body));
  note.Problems = std::move(front.problems);
  if (auto problem = ReadID(note.Frontmatter, note)) note.Problems.push_back(std::move(*problem));
  if (auto problem = ReadType(note.Frontmatter, note)) note.Problems.push_back(std::move(*problem));
  return note;
}

}  // namespace before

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

// A line of /proc/self/status in KiB ("VmRSS", "VmHWM").
int64_t StatusKiB(std::string_view key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(key) && line.size() > key.size() && line[key.size()] == ':') {
      return std::stoll(line.substr(key.size() + 1));
    }
  }
  return 0;
}

// The peak memory of parsing one large note, as a multiple of its bytes:
// peak_ratio at most 8 is the goal. Arg 0: a frontmatter of 1,000,000 keys
// ("keyN: N"); 1: one line of 100,000 distinct wikilinks ("[[Note N]] ").
// The peak is the process's resident high-water mark above what it held
// before the parse, reset before each round; the test beside the parser
// counts the same with an allocator of its own.
void BM_ParsePeakMemory(benchmark::State& state) {
  std::string text;
  if (state.range(0) == 0) {
    text = "---\n";
    for (int i = 0; i < 1000000; ++i) text += "key" + std::to_string(i) + ": " + std::to_string(i) + "\n";
    text += "---\nBody.\n";
  } else {
    for (int i = 0; i < 100000; ++i) text += "[[Note " + std::to_string(i) + "]] ";
    text += "\n";
  }
  domain::FileStat stat;
  stat.Path = "Big.md";
  int64_t peak_kib = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Free memory goes back to the system, so that what the parse takes shows
    // in the resident size, and the high-water mark starts again from there.
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
    const int64_t before = StatusKiB("VmRSS");
    state.ResumeTiming();
    {
      domain::Note note = markdown::Parse(text, stat);
      benchmark::DoNotOptimize(note);
      state.PauseTiming();
      peak_kib = std::max(peak_kib, StatusKiB("VmHWM") - before);
    }
    state.ResumeTiming();
  }
  state.counters["note_MB"] = static_cast<double>(text.size()) / (1 << 20);
  state.counters["peak_MB"] = static_cast<double>(peak_kib) / 1024;
  state.counters["peak_ratio"] = static_cast<double>(peak_kib) * 1024 / static_cast<double>(text.size());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ParsePeakMemory)->ArgName("links")->Arg(0)->Arg(1)->Iterations(5)->Unit(benchmark::kMillisecond);

#if QUORL_BENCH_CMARK
// The Markdown of Node.js's API documentation (unpacked from the nodejs-doc package by scripts/setup),
// unpacked once: real documentation, few links, no frontmatter.
const Corpus& NodeDocs() {
  static const Corpus corpus = [] {
    Corpus c;
    const std::string dir = QUORL_BENCH_SOURCE_DIR "/third_party/nodejs-doc/usr/share/doc/nodejs/api";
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

#if QUORL_BENCH_CMARK_EXTENSIONS
// cmark-gfm as GitHub runs it: its five extensions (tables, strikethrough,
// autolinks, the tag filter, task lists) attached to each document's parser.
cmark_node* ParseWithExtensions(const std::string& note) {
  static const bool registered = [] {
    cmark_gfm_core_extensions_ensure_registered();
    return true;
  }();
  (void)registered;
  cmark_parser* parser = cmark_parser_new(CMARK_OPT_DEFAULT);
  for (const char* name : {"table", "strikethrough", "autolink", "tagfilter", "tasklist"}) {
    cmark_parser_attach_syntax_extension(parser, cmark_find_syntax_extension(name));
  }
  cmark_parser_feed(parser, note.data(), note.size());
  cmark_node* doc = cmark_parser_finish(parser);
  cmark_parser_free(parser);
  return doc;
}
#endif

// Args: the corpus (0: the synthetic notes, frontmatter and links
// throughout; 1: the real documentation), and cmark-gfm's extensions (0:
// its CommonMark core alone; 1: with its five extensions, the Markdown
// notes are written in). Each round parses the whole corpus with this
// parser and with cmark-gfm's C parser (a document tree, nothing rendered),
// in turn; ratio_p50 below 0.5 is more than twice as fast.
void BM_ParseBesideCmark(benchmark::State& state) {
  const Corpus& corpus = state.range(0) == 0 ? TheCorpus() : NodeDocs();
  if (corpus.notes.empty()) {
    state.SkipWithError("the Node.js API docs are not unpacked (scripts/setup unpacks them)");
    return;
  }
  const bool extensions = state.range(1) != 0;
#if !QUORL_BENCH_CMARK_EXTENSIONS
  if (extensions) {
    state.SkipWithError("cmark-gfm's extensions library is not installed (libcmark-gfm-extensions-dev)");
    return;
  }
#endif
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
#if QUORL_BENCH_CMARK_EXTENSIONS
          cmark_node* doc = extensions ? ParseWithExtensions(note)
                                       : cmark_parse_document(note.data(), note.size(), CMARK_OPT_DEFAULT);
#else
          cmark_node* doc = cmark_parse_document(note.data(), note.size(), CMARK_OPT_DEFAULT);
#endif
          benchmark::DoNotOptimize(doc);
          cmark_node_free(doc);
        }
        return quorl::base::Ok();
      });
  state.SetBytesProcessed(state.iterations() * corpus.bytes);
}
BENCHMARK(BM_ParseBesideCmark)
    ->ArgNames({"docs", "extensions"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Iterations(40)
    ->Unit(benchmark::kMillisecond);
// Arg 0: the synthetic notes; 1: the real documentation. Each round parses
// the whole corpus with this parser and with the parser as it was before
// the one-walk reading, in turn; ratio_p50 at or below 1 is no slower. The
// two must read every note alike, or the run stops.
void BM_ParseBesideBefore(benchmark::State& state) {
  const Corpus& corpus = state.range(0) == 0 ? TheCorpus() : NodeDocs();
  if (corpus.notes.empty()) {
    state.SkipWithError("the Node.js API docs are not unpacked (scripts/setup unpacks them)");
    return;
  }
  domain::FileStat stat;
  stat.Path = "folder/Note.md";
  for (const auto& note : corpus.notes) {
    const domain::Note now = markdown::Parse(note, stat);
    const domain::Note then = before::Parse(note, stat);
    if (now.Headings != then.Headings || now.Links != then.Links || now.Problems != then.Problems) {
      state.SkipWithError("the two parsers read a note differently");
      return;
    }
  }
  quorl::bench::RunPaired(
      state,
      [&]() -> quorl::base::Result<void> {
        for (const auto& note : corpus.notes) benchmark::DoNotOptimize(markdown::Parse(note, stat));
        return quorl::base::Ok();
      },
      [&]() -> quorl::base::Result<void> {
        for (const auto& note : corpus.notes) benchmark::DoNotOptimize(before::Parse(note, stat));
        return quorl::base::Ok();
      });
  state.SetBytesProcessed(state.iterations() * corpus.bytes);
}
BENCHMARK(BM_ParseBesideBefore)->ArgName("docs")->Arg(0)->Arg(1)->Iterations(40)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
