// The plain search at 200,000 chunks (2,000 notes of 100 lines) from a
// page-cached vault: by words alone and with the hashed meaning source,
// beside the bare statements under them (FTS5 MATCH with bm25 and a pread of
// the same passages; the vec0 k-nearest statement with the candidates
// rescored in memory). And the vector services, snippets and slots on their
// own. Set QUORL_BENCH_SEARCH_NOTES to build a smaller vault.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/format.h"
#include "core/kernel/adapter/index/chunk/coarse.h"
#include "core/kernel/container/testing/search/fixture.h"
#include "core/kernel/domain/vector/vector.h"
#include "core/kernel/usecase/search/nearest.h"
#include "core/kernel/usecase/search/search.h"
#include "core/kernel/domain/snippet/snippet.h"
#include "core/kernel/usecase/search/text.h"
#include "core/kernel/usecase/searchslot/slots.h"
#include "latency.h"

namespace quorl::core::kernel::usecase::search {
namespace {

using platform::sqlite::Blob;

// One background context serves every call here, so no benchmark sets a deadline or cancels a
// statement midway.
const base::Context kCtx = base::Context::Background();

// An unset variable, text that is no number, zero and a negative number all fall back to 2000,
// because atoi gives 0 for text it can't read and only values above 0 are taken.
int NoteCount() {
  const char* n = std::getenv("QUORL_BENCH_SEARCH_NOTES");
  return n != nullptr && std::atoi(n) > 0 ? std::atoi(n) : 2000;
}

// The closing x keeps any word from being the beginning of another: without it w1 would also begin
// w10 and w100, and a query that matches by prefix would find far more than the intended word.
std::vector<std::string> Vocabulary() {
  std::vector<std::string> words;
  for (int i = 0; i < 3000; ++i) words.push_back(base::Sprintf("w%dx", i));
  return words;
}

// Notes of ten paragraphs of ten lines of eight words, Zipf-like word use.
std::vector<container::testing::search::FixtureNote> Notes(int count) {
  const auto words = Vocabulary();
  // The fixed seed gives the same vault on each run with the same standard library, so timings of
  // two builds can be compared. Another seed or an extra draw changes every later note.
  std::mt19937 random(5);
  std::vector<container::testing::search::FixtureNote> notes;
  for (int n = 0; n < count; ++n) {
    std::string text = base::Sprintf("# Note %d\n\n", n);
    for (int p = 0; p < 10; ++p) {
      for (int l = 0; l < 10; ++l) {
        for (int w = 0; w < 8; ++w) {
          const double u = std::uniform_real_distribution<double>(0, 1)(random);
          // Cubing u pulls the draws towards the low indexes: u = 0.5 gives 3000 * 0.125 = 375, so
          // half of all words come from the first 375 of the vocabulary. As u stays below 1, the
          // index stays below words.size().
          text += words[static_cast<size_t>(words.size() * u * u * u)];
          text += w == 7 ? "\n" : " ";
        }
      }
      text += "\n";
    }
    // Notes are spread over 50 folders, and the number in the name keeps paths unique: note 123
    // becomes f23/n0123.md.
    notes.push_back({base::Sprintf("f%02d/n%04d.md", n % 50, n), std::move(text)});
  }
  return notes;
}

struct Vault {
  std::unique_ptr<container::testing::search::FixtureIndex> fixture;
  std::vector<std::string> queries;
  Vault() {
    fixture = std::make_unique<container::testing::search::FixtureIndex>(Notes(NoteCount()));
    const auto words = Vocabulary();
    // Makes 64 queries of two words, from "w10x w200x" at i = 0 to "w829x w641x" at i = 63. All
    // lie in the low, often used part of the vocabulary, so the ranker has many hits to order. A
    // larger step or count must keep both indexes below 3000.
    for (int i = 0; i < 64; ++i) queries.push_back(words[static_cast<size_t>(10 + i * 13)] + " " + words[static_cast<size_t>(200 + i * 7)]);
  }
};

// The vault is built on the first call and then kept until the process ends, so all benchmarks
// that use it read one index and pay for it once. They must leave it unchanged, or the result of
// one would depend on which ran before it.
Vault& Shared() {
  static Vault vault;
  return vault;
}

// Fetches the vault before the timed part begins, so building it isn't counted. The counter starts
// at 0 on each call and wraps after the 64 queries, which gives every benchmark the same queries
// in the same order. An error from call is handed on to RunTimed as its result.
template <typename Call>
void RunQueries(benchmark::State& state, Call&& call) {
  Vault& v = Shared();
  size_t i = 0;
  bench::RunTimed(state, [&]() -> base::Result<void> { return call(v, v.queries[i++ % v.queries.size()]); });
}

// Without meaning the list of sources stays empty and the search has the words alone to go by.
// With it, one Source over the same fixture joins in, so the two kinds of search differ in nothing
// else built here.
Search Plain(Vault& v, bool meaning) {
  std::vector<std::shared_ptr<Participant>> sources;
  if (meaning) sources.push_back(std::make_shared<Source>(v.fixture->source(), v.fixture->search()));
  return Search::New(v.fixture->search(), v.fixture->readers(), v.fixture->texts(), std::move(sources), nullptr);
}

void BM_PlainSearchWords(benchmark::State& state) {
  // The search is put together once, outside the timed calls, so only Execute is measured.
  Search search = Plain(Shared(), false);
  RunQueries(state, [&](Vault& v, const std::string& q) -> base::Result<void> {
    QUORL_ASSIGN_OR_RETURN(auto got, search.Execute(kCtx, v.fixture->vault(), q, GetTypingParameters(Mode::kWords, 20)));
    benchmark::DoNotOptimize(got.data());
    return base::Ok();
  });
}
BENCHMARK(BM_PlainSearchWords)->Unit(benchmark::kMillisecond);

// The word ranker's index call alone, and the plain search reading the
// passages one file after another, to tell the parts of the time apart.
void BM_FindLexical(benchmark::State& state) {
  auto index = Shared().fixture->search();
  RunQueries(state, [&](Vault& v, const std::string& q) -> base::Result<void> {
    // The limit of 100 equals the LIMIT in BM_BareWordsAndPread, so the index call and the bare
    // statement rank the same number of hits.
    QUORL_ASSIGN_OR_RETURN(auto got, index->FindLexical(kCtx, v.fixture->vault().ID,
                                                        {.Text = q, .Limit = 100, .IsGrowing = true}));
    benchmark::DoNotOptimize(got.data());
    return base::Ok();
  });
}
BENCHMARK(BM_FindLexical)->Unit(benchmark::kMillisecond);

void BM_PlainSearchWordsOneReader(benchmark::State& state) {
  Search search = Plain(Shared(), false);
  // This is the one difference from BM_PlainSearchWords, so the gap between the two times is what
  // more than one extractor brings. It has to be set before the first Execute.
  search.Extractors = 1;
  RunQueries(state, [&](Vault& v, const std::string& q) -> base::Result<void> {
    QUORL_ASSIGN_OR_RETURN(auto got, search.Execute(kCtx, v.fixture->vault(), q, GetTypingParameters(Mode::kWords, 20)));
    benchmark::DoNotOptimize(got.data());
    return base::Ok();
  });
}
BENCHMARK(BM_PlainSearchWordsOneReader)->Unit(benchmark::kMillisecond);

// FTS5 MATCH and bm25 for 100 hits with their passages' places, then one
// open and pread per file of the first 20 files.
void BM_BareWordsAndPread(benchmark::State& state) {
  RunQueries(state, [&](Vault& v, const std::string& q) -> base::Result<void> {
    const std::string expression = adapter::index::chunk::Expression(q, true);
    // A hit with a parent chunk yields the parent's range, one without its own: a chunk at 400 of
    // length 80 under a parent at 300 of length 500 gives 300 and 500. The LEFT JOIN is what keeps
    // hits without a parent. FTS5's bm25 is lower for better matches, so the ascending order puts
    // the best first.
    QUORL_ASSIGN_OR_RETURN(auto rows, v.fixture->db().read().QueryContext(
                                          kCtx,
                                          "SELECT s.path, coalesce(p.start, c.start), coalesce(p.length, c.length) "
                                          "FROM chunks_fts f JOIN chunks c ON c.id = f.rowid "
                                          "JOIN sources s ON s.id = c.source_id LEFT JOIN chunks p ON p.id = c.parent_id "
                                          "WHERE chunks_fts MATCH ? ORDER BY bm25(chunks_fts) LIMIT 100",
                                          {expression}));
    std::map<std::string, std::pair<int64_t, int64_t>> files;
    while (rows.Next() && files.size() < 20) {
      std::string path;
      int64_t start = 0, length = 0;
      QUORL_RETURN_IF_ERROR(rows.Scan(path, start, length));
      // try_emplace leaves an existing entry alone, so each file keeps the range of its best
      // ranked hit and later hits in it are dropped. Fewer than 20 files remain when the 100 rows
      // fall into fewer.
      files.try_emplace(path, start, length);
    }
    std::string buffer;
    for (const auto& [path, range] : files) {
      const int fd = ::open(v.fixture->tree().Path(path).c_str(), O_RDONLY);
      if (fd < 0) return base::Fail(base::NewError("open failed"));
      // One buffer serves all files, so it allocates only when a passage is longer than those
      // before it.
      buffer.resize(static_cast<size_t>(range.second));
      benchmark::DoNotOptimize(::pread(fd, buffer.data(), buffer.size(), range.first));
      ::close(fd);
    }
    return base::Ok();
  });
}
BENCHMARK(BM_BareWordsAndPread)->Unit(benchmark::kMillisecond);

void BM_PlainSearchHybrid(benchmark::State& state) {
  Search search = Plain(Shared(), true);
  RunQueries(state, [&](Vault& v, const std::string& q) -> base::Result<void> {
    QUORL_ASSIGN_OR_RETURN(auto got, search.Execute(kCtx, v.fixture->vault(), q, GetTypingParameters(Mode::kAll, 20)));
    benchmark::DoNotOptimize(got.data());
    return base::Ok();
  });
}
BENCHMARK(BM_PlainSearchHybrid)->Unit(benchmark::kMillisecond);

// The vec0 k-nearest statement for k candidates, their stored vectors read
// and rescored in memory.
void BM_BareKnnAndRescore(benchmark::State& state) {
  const int64_t k = state.range(0);
  RunQueries(state, [&](Vault& v, const std::string& q) -> base::Result<void> {
    // The query is hashed inside the call here and in BM_FindNearest alike, so both times include
    // that work.
    const std::vector<float> query = testing::HashedVector(q);
    // The coarse column is compared by bits, which is cheap but rough, so k candidates are fetched
    // and the exact order is left to the rescoring below. The literal vault_id ties the statement
    // to the fixture's first vault.
    QUORL_ASSIGN_OR_RETURN(auto rows, v.fixture->db().read().QueryContext(
                                          kCtx,
                                          "SELECT chunk_id FROM chunks_vec WHERE coarse MATCH vec_bit(?) AND k = ? "
                                          "AND vault_id = 1",
                                          {Blob{adapter::index::chunk::QueryBits(query)}, k}));
    std::vector<shared::note::domain::ChunkID> ids;
    while (rows.Next()) {
      int64_t id = 0;
      QUORL_RETURN_IF_ERROR(rows.Scan(id));
      // The row id becomes a ChunkID by its decimal text, 42 as "42", which is the form
      // ListStoredVectors is asked with.
      ids.push_back(shared::note::domain::ChunkID(std::to_string(id)));
    }
    QUORL_ASSIGN_OR_RETURN(auto stored, v.fixture->search()->ListStoredVectors(
                                            kCtx, {.Recipe = v.fixture->recipe(), .Chunks = ids}));
    // Keeps only the highest similarity, which is enough to make the compiler carry out every
    // comparison. With no vectors, or none above 0, it stays 0.
    double best = 0;
    for (const auto& s : stored) best = std::max(best, domain::vector::SimilarityBytes(query, s.Vector));
    benchmark::DoNotOptimize(best);
    return base::Ok();
  });
}
BENCHMARK(BM_BareKnnAndRescore)->Arg(160)->Arg(800)->Unit(benchmark::kMillisecond);

void BM_FindNearest(benchmark::State& state) {
  const int64_t limit = state.range(0);
  // Declared before find so that it outlives it, since find is built from the object behind this
  // pointer.
  const auto chunks = Shared().fixture->search();
  FindNearest find(*chunks);
  RunQueries(state, [&](Vault& v, const std::string& q) -> base::Result<void> {
    QUORL_ASSIGN_OR_RETURN(auto got, find.Execute(kCtx, v.fixture->vault().ID,
                                                  {.Recipe = v.fixture->recipe(),
                                                   .Vector = testing::HashedVector(q),
                                                   .Limit = limit}));
    benchmark::DoNotOptimize(got.data());
    return base::Ok();
  });
}
BENCHMARK(BM_FindNearest)->Arg(20)->Arg(100)->Unit(benchmark::kMillisecond);

// 500 random stored vectors of width 1024.
class RandomSamples final : public port::hostsearch::Samples {
 public:
  RandomSamples() {
    std::mt19937 random(3);
    for (int i = 0; i < 500; ++i) {
      // Five neighbouring chunks share a source and path: chunks 0 to 4 belong to source 0 and 495
      // to 499 to source 99.
      domain::searchpolicy::SampledChunk c{.Source = i / 5, .Path = base::Sprintf("n%d.md", i / 5)};
      // The remainder 0 to 254 is shifted to -127 to 127, leaving out -128. The cast to int comes
      // before the subtraction because the generator's numbers are unsigned and would wrap below
      // zero.
      for (int d = 0; d < 1024; ++d) c.Vector.push_back(static_cast<int8_t>(static_cast<int>(random() % 255) - 127));
      sample.push_back(std::move(c));
    }
  }
  // Ignores its arguments and returns a copy of the sample, about 512,000 bytes of vectors, on
  // each call. That copy is part of the time of BM_SampleSimilarities but not of the bare loop.
  base::Result<std::vector<domain::searchpolicy::SampledChunk>> ListSmallChunkVectors(
      const base::Context&, const shared::note::domain::Vault&, std::string_view, int64_t) override {
    return sample;
  }
  // Public so that BM_SimilarityBytesLoop can read the vectors in place.
  std::vector<domain::searchpolicy::SampledChunk> sample;
};

std::vector<domain::searchpolicy::SimilarityQuery> RandomQueries() {
  std::mt19937 random(4);
  std::vector<domain::searchpolicy::SimilarityQuery> queries(256);
  for (auto& q : queries) {
    for (int d = 0; d < 1024; ++d) q.Vector.push_back(std::uniform_real_distribution<float>(-1, 1)(random));
  }
  return queries;
}

void BM_SampleSimilarities(benchmark::State& state) {
  RandomSamples samples;
  const auto queries = RandomQueries();
  for (auto _ : state) {
    auto got = SampleSimilarities(kCtx, samples, {}, "r", queries);
    benchmark::DoNotOptimize(got);
  }
}
BENCHMARK(BM_SampleSimilarities)->Unit(benchmark::kMillisecond);

// The floor for BM_SampleSimilarities: the same 256 queries against the same 500 vectors, 128,000
// comparisons in each iteration. The sum is kept so the loop isn't optimised away.
void BM_SimilarityBytesLoop(benchmark::State& state) {
  RandomSamples samples;
  const auto queries = RandomQueries();
  for (auto _ : state) {
    double sum = 0;
    for (const auto& q : queries) {
      for (const auto& s : samples.sample) sum += domain::vector::SimilarityBytes(q.Vector, s.Vector);
    }
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_SimilarityBytesLoop)->Unit(benchmark::kMillisecond);

void BM_CutSnippet(benchmark::State& state) {
  std::string text;
  const auto words = Vocabulary();
  // Stepping by 31, which shares no factor with 3000, repeats no word in this text. It puts w62x
  // third (i = 2) and w310x eleventh (i = 10), so both words of the query are found near the
  // start; the query's w62 is only the beginning of its word.
  for (size_t i = 0; text.size() < 4096; ++i) text += words[i * 31 % words.size()] + (i % 9 == 8 ? "\n" : " ");
  for (auto _ : state) {
    auto got = domain::snippet::CutSnippet(text, 2048, "w310x w62");
    benchmark::DoNotOptimize(got);
  }
}
BENCHMARK(BM_CutSnippet);

void BM_Slots(benchmark::State& state) {
  // Static, so all threads of a run compete for the same four slots.
  static searchslot::Slots slots(4);
  for (auto _ : state) {
    // Even threads ask as background and odd ones as interactive: a single thread is always
    // background, while 64 split into 32 of each. A failed Acquire holds no slot, so that path
    // leaves without Release.
    if (!slots.Acquire(kCtx, state.thread_index() % 2 ? searchslot::Priority::kInteractive
                                                      : searchslot::Priority::kBackground)) {
      state.SkipWithError("acquire failed");
      return;
    }
    slots.Release();
  }
}
BENCHMARK(BM_Slots)->Threads(1)->Threads(64);

}  // namespace
}  // namespace quorl::core::kernel::usecase::search
