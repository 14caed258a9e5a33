// YAML frontmatter: reading into values and into node trees, writing one key
// back, and texts built to find work that grows faster than the input.
#include <benchmark/benchmark.h>

#include <string>

#include "shared/note/yaml/yaml.h"

namespace {

namespace yaml = quorl::shared::note::yaml;

// About 2 KB of frontmatter in the shapes notes use: texts, numbers, dates,
// lists, a links block, comments and quoted values.
std::string Frontmatter() {
  std::string s =
      "id: 01HZX5V3K9M2Q7W8E4R6T1Y0ZP\n"
      "type: note # the default\n"
      "title: \"Graphs, vaults and: indexes\"\n"
      "created: 2024-05-01T10:00:00Z\n"
      "rating: 4.5\n"
      "count: 12\n"
      "draft: false\n"
      "summary: |\n"
      "  A longer text that spans\n"
      "  a few lines of the block.\n"
      "tags: [alpha, beta, gamma]\n"
      "links:\n";
  for (int i = 0; s.size() < 2000; ++i) {
    s += "  - to: \"[[Note " + std::to_string(i) + "#Heading|label]]\" # why\n";
    s += "    role: ref\n    type: mentions\n    note: 'it''s related'\n";
  }
  return s;
}

void BM_DecodeMapping(benchmark::State& state) {
  const std::string text = Frontmatter();
  for (auto _ : state) {
    auto v = yaml::DecodeMapping(text);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_DecodeMapping);

void BM_ParseNodes(benchmark::State& state) {
  const std::string text = Frontmatter();
  for (auto _ : state) {
    auto doc = yaml::Parse(text);
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseNodes);

// What an edit writes: one key with its value and the comments carried over.
void BM_EncodeOneKey(benchmark::State& state) {
  yaml::Node key = yaml::Node::Scalar("title");
  yaml::Node value = yaml::Node::Scalar("A new title: with a colon");
  value.comment = "# kept";
  const yaml::Node pair = yaml::Node::Mapping({key, value});
  for (auto _ : state) {
    auto out = yaml::EncodeNode(pair);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_EncodeOneKey);

void BM_EncodeTree(benchmark::State& state) {
  const std::string text = Frontmatter();
  const yaml::Node doc = *yaml::Parse(text);
  for (auto _ : state) {
    auto out = yaml::EncodeNode(doc);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_EncodeTree);

// A megabyte on one line: a flow list of short items with a comment at the
// end, and a run of opening brackets that the depth bound stops.
void BM_LongFlowLine(benchmark::State& state) {
  std::string text = "k: [";
  while (text.size() < (1 << 20)) text += "item, ";
  text += "end] # c\n";
  for (auto _ : state) {
    auto doc = yaml::Parse(text);
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_LongFlowLine)->Unit(benchmark::kMillisecond);

void BM_BracketRun(benchmark::State& state) {
  const std::string text(1 << 20, '[');
  for (auto _ : state) {
    auto doc = yaml::Parse(text);
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_BracketRun)->Unit(benchmark::kMillisecond);

}  // namespace
