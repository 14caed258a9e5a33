// Tags: the counts and the tree of 100,000 notes of three tags each, beside
// ICU's case folding of the same 300,000 texts alone (the floor: every tag
// is folded to its key at least once); and the rewrite of the cache file
// "tags.json" that follows each change, for 50,000 notes, with its size.
// Goal: the counts and the tree each under 150 ms.
#include <benchmark/benchmark.h>

#include <unicode/unistr.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tools-taxonomy/backend/domain/tags/tags.h"
#include "tools-taxonomy/backend/usecase/tagcache/tagcache.h"

namespace quorl {
namespace {

namespace tags = plugins::tools_taxonomy::backend::domain::tags;
namespace tagcache = plugins::tools_taxonomy::backend::usecase::tagcache;

// The same sequence on every run.
struct Lcg {
  uint64_t state = 0x2545F4914F6CDD1DULL;
  uint64_t Next() {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return state >> 33;
  }
};

// About 3,000 distinct tags in nested levels, spelt in two cases, some with
// letters outside ASCII, as a vault's tags come.
std::vector<std::string> Vocabulary() {
  static const char* kTops[] = {"Projects", "Areas", "Reading", "Straße", "Équipe", "2024", "people", "Ideas"};
  std::vector<std::string> out;
  for (const char* top : kTops) {
    for (int i = 0; i < 60; ++i) {
      std::string mid = std::string(top) + "/Topic" + std::to_string(i);
      out.push_back(mid);
      for (int j = 0; j < 5; ++j) out.push_back(mid + "/Part" + std::to_string(j));
    }
  }
  return out;
}

tags::TagMap MakeMap(int notes) {
  const std::vector<std::string> words = Vocabulary();
  Lcg rng;
  tags::TagMap map;
  for (int n = 0; n < notes; ++n) {
    std::vector<std::string> list;
    for (int t = 0; t < 3; ++t) {
      std::string tag = words[rng.Next() % words.size()];
      if (rng.Next() % 4 == 0) {
        for (char& c : tag) {
          if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        }
      }
      list.push_back(std::move(tag));
    }
    map["Notes/" + std::to_string(n) + ".md"] = std::move(list);
  }
  return map;
}

const tags::TagMap& Map100k() {
  static const tags::TagMap map = MakeMap(100'000);
  return map;
}

void BM_TagCounts100k(benchmark::State& state) {
  const tags::TagMap& map = Map100k();
  for (auto _ : state) benchmark::DoNotOptimize(tags::GetCounts(map));
  state.counters["notes"] = static_cast<double>(map.size());
}
BENCHMARK(BM_TagCounts100k)->Unit(benchmark::kMillisecond);

void BM_TagTree100k(benchmark::State& state) {
  const tags::TagMap& map = Map100k();
  for (auto _ : state) benchmark::DoNotOptimize(tags::GetTree(map, ""));
  state.counters["notes"] = static_cast<double>(map.size());
}
BENCHMARK(BM_TagTree100k)->Unit(benchmark::kMillisecond);

// The floor: ICU folds each of the 300,000 texts once, nothing else.
void BM_TagIcuFoldAlone100k(benchmark::State& state) {
  const tags::TagMap& map = Map100k();
  for (auto _ : state) {
    size_t bytes = 0;
    for (const auto& [path, list] : map) {
      for (const std::string& tag : list) {
        std::string key;
        icu::UnicodeString::fromUTF8(tag).foldCase().toUTF8String(key);
        bytes += key.size();
      }
    }
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["texts"] = static_cast<double>(map.size() * 3);
}
BENCHMARK(BM_TagIcuFoldAlone100k)->Unit(benchmark::kMillisecond);

// The whole file is written again after each change of the feed.
void BM_TagCacheRewrite50k(benchmark::State& state) {
  const tags::TagMap map = MakeMap(50'000);
  std::map<int64_t, tagcache::Note> notes;
  int64_t id = 1;
  for (const auto& [path, list] : map) notes[id++] = tagcache::Note{path, list};
  size_t bytes = 0;
  for (auto _ : state) {
    std::string file = tagcache::EncodeFile(notes);
    bytes = file.size();
    benchmark::DoNotOptimize(file);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_TagCacheRewrite50k)->Unit(benchmark::kMillisecond);

// Its read when the plugin starts.
void BM_TagCacheRead50k(benchmark::State& state) {
  const tags::TagMap map = MakeMap(50'000);
  std::map<int64_t, tagcache::Note> notes;
  int64_t id = 1;
  for (const auto& [path, list] : map) notes[id++] = tagcache::Note{path, list};
  const std::string file = tagcache::EncodeFile(notes);
  for (auto _ : state) benchmark::DoNotOptimize(tagcache::DecodeFile(file));
  state.counters["bytes"] = static_cast<double>(file.size());
}
BENCHMARK(BM_TagCacheRead50k)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorl
