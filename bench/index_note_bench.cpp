// Note reads of the index at 10,000 notes with 100,000 headings and 100,000
// links: the name search that runs on every keystroke (p50 and p99 over a
// mix of typed prefixes), loading a vault's graph into the note query cache,
// and link batches answered from a loaded graph.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/format.h"
#include "core/kernel/adapter/index/note/cache.h"
#include "core/kernel/adapter/index/note/graph.h"
#include "core/kernel/adapter/index/note/queries.h"
#include "core/kernel/adapter/index/note/query_reads.h"
#include "core/kernel/adapter/index/note/repository.h"
#include "core/kernel/adapter/index/open.h"
#include "shared/note/domain/link.h"
#include "shared/note/domain/names.h"
#include "base/testing/temp_tree.h"

namespace quorl::core::kernel::adapter::index::note {
namespace {

const base::Context kCtx = base::Context::Background();
const VaultID kVault("01BENCHNOTEVAULT0000000000");
constexpr int kNotes = 10000;
constexpr int kHeadingsPerNote = 10;
constexpr int kLinksPerNote = 10;

// A syllable word of rank r; low ranks are short and common.
std::string Word(int r) {
  static const char* kSyllables[] = {"ka", "to", "ri", "an", "el", "mo", "su", "ve", "ni", "lo", "pa", "de", "qu", "zi"};
  std::string w;
  r += 14;
  while (r > 0) {
    w += kSyllables[r % 14];
    r /= 14;
  }
  return w;
}

// One index for every benchmark here, made at its first use and removed
// at exit.
class NoteVault {
 public:
  static NoteVault& Get() {
    static NoteVault vault;
    return vault;
  }
  ~NoteVault() {
    if (db_) (void)db_->Close();
  }

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  DB& db() { return *db_; }
  const std::vector<std::string>& paths() const { return paths_; }

 private:
  NoteVault() {
    auto db = Open(kCtx, folder_.Path("index.db").string());
    if (!db) {
      error_ = db.error().Message();
      return;
    }
    db_ = *db;
    if (auto made = db_->write().ExecContext(kCtx, "INSERT INTO vaults (identifier) VALUES (?1)", {kVault.view()});
        !made) {
      error_ = made.error().Message();
      return;
    }
    std::mt19937 rng(7);
    // Word ranks fall off fast, so short prefixes match many names.
    std::geometric_distribution<int> rank(0.01);
    auto text = [&](int words) {
      std::string out;
      for (int i = 0; i < words; ++i) out += (i > 0 ? " " : "") + Word(rank(rng));
      return out;
    };
    const std::vector<std::string> folders = {"", "inbox/", "projects/", "projects/old/", "people/",
                                              "reading/", "daily/", "topics/", "topics/a/", "topics/b/"};
    std::vector<std::string> names;
    for (int i = 0; i < kNotes; ++i) {
      // About one name in three is shared by notes of several folders.
      std::string name = i % 3 == 0 ? base::Sprintf("%s %d", text(2), static_cast<int64_t>(i)) : text(2);
      names.push_back(name);
      paths_.push_back(folders[rng() % folders.size()] + name + ".md");
    }
    std::sort(paths_.begin(), paths_.end());
    paths_.erase(std::unique(paths_.begin(), paths_.end()), paths_.end());
    Repository repo(db_->write(), nullptr, nullptr);
    std::vector<NoteChunks> batch;
    for (size_t i = 0; i < paths_.size(); ++i) {
      NoteChunks nc;
      nc.Note.FileStat.Path = paths_[i];
      nc.Note.FileStat.Size = 100;
      nc.Note.Title = shared::note::domain::Basename(paths_[i]);
      if (i % 4 == 0) nc.Note.ID = base::Sprintf("01BENCH%019d", static_cast<int64_t>(i));
      for (int h = 0; h < kHeadingsPerNote; ++h) {
        nc.Headings.push_back(shared::note::domain::Heading{1 + h % 3, text(1 + static_cast<int>(rng() % 4)), h * 3, 0});
      }
      for (int l = 0; l < kLinksPerNote; ++l) {
        shared::note::domain::Link link;
        const int pick = static_cast<int>(rng() % 10);
        if (pick < 8) {
          link.Target = shared::note::domain::Address{"name", names[rng() % names.size()]};
        } else if (pick == 8) {
          link.Target = shared::note::domain::Address{
              "note", base::Sprintf("01BENCH%019d", static_cast<int64_t>((rng() % paths_.size()) / 4 * 4))};
        } else {
          link.Target = shared::note::domain::Address{"https", "example.org/" + text(1)};
        }
        link.Role = shared::note::domain::LinkRole(l % 5 == 0 ? "parent" : "ref");
        nc.Note.Links.push_back(std::move(link));
      }
      nc.Recipe = "note-cut-1";
      batch.push_back(std::move(nc));
      if (batch.size() == 500 || i + 1 == paths_.size()) {
        if (auto saved = repo.Save(kCtx, kVault, batch); !saved) {
          error_ = saved.error().Message();
          return;
        }
        batch.clear();
      }
    }
  }

  quorl::base::testing::TempTree folder_;
  std::shared_ptr<DB> db_;
  std::vector<std::string> paths_;
  std::string error_;
};

// Typed text as a user types it: growing prefixes of common and rare words,
// and two words.
std::vector<std::string> Typed() {
  std::vector<std::string> typed;
  for (int r : {0, 1, 3, 7, 20, 60, 150, 400}) {
    const std::string w = Word(r);
    for (size_t n = 2; n <= w.size(); n += 2) typed.push_back(w.substr(0, n));
  }
  typed.push_back(Word(0) + " " + Word(1).substr(0, 2));
  typed.push_back(Word(2) + " " + Word(5));
  return typed;
}

// ms p50 and p99 of GetNameMatches with limit 20 over the typed texts.
void BM_GetNameMatches(benchmark::State& state) {
  NoteVault& vault = NoteVault::Get();
  if (!vault.ok()) {
    state.SkipWithError(vault.error().c_str());
    return;
  }
  Queries queries(vault.db().read(), nullptr);
  const std::vector<std::string> typed = Typed();
  std::vector<double> ms;
  size_t i = 0;
  int64_t matches = 0;
  for (auto _ : state) {
    const std::string& text = typed[i++ % typed.size()];
    const auto start = std::chrono::steady_clock::now();
    auto got = queries.GetNameMatches(kCtx, kVault, text, 20);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    if (!got) {
      state.SkipWithError(got.error().Message().c_str());
      return;
    }
    matches += static_cast<int64_t>(got->size());
  }
  std::sort(ms.begin(), ms.end());
  state.counters["p50_ms"] = ms[ms.size() / 2];
  state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
  state.counters["matches"] = benchmark::Counter(static_cast<double>(matches), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_GetNameMatches)->Unit(benchmark::kMillisecond)->Iterations(600);

// ms to load the vault's graph: three whole-vault statements and the
// in-memory resolution of every link.
void BM_VaultGraphLoad(benchmark::State& state) {
  NoteVault& vault = NoteVault::Get();
  if (!vault.ok()) {
    state.SkipWithError(vault.error().c_str());
    return;
  }
  Cache cache;
  for (auto _ : state) {
    // Dropping the last graph is not part of loading one.
    state.PauseTiming();
    cache.Invalidate();
    state.ResumeTiming();
    if (auto loaded = EnsureGraphLoaded(kCtx, vault.db().read(), &cache, kVault); !loaded) {
      state.SkipWithError(loaded.error().Message().c_str());
      return;
    }
    if (!IsVaultGraphLoaded(&cache, kVault)) {
      state.SkipWithError("the graph was not stored");
      return;
    }
  }
  state.counters["notes"] = static_cast<double>(vault.paths().size());
  state.counters["links"] = static_cast<double>(vault.paths().size() * kLinksPerNote);
}
BENCHMARK(BM_VaultGraphLoad)->Unit(benchmark::kMillisecond);

// µs of GetLinksOf (arg 0) and GetBacklinksOf (arg 1) for one path and for
// 100, answered from a loaded graph.
void BM_WarmLinkBatch(benchmark::State& state) {
  NoteVault& vault = NoteVault::Get();
  if (!vault.ok()) {
    state.SkipWithError(vault.error().c_str());
    return;
  }
  auto cache = std::make_shared<Cache>();
  QueryReads reads(vault.db().read(), cache);
  const auto& all = vault.paths();
  std::vector<std::vector<std::string>> asks;
  for (size_t i = 0; i < 50; ++i) {
    std::vector<std::string> ask;
    for (int64_t j = 0; j < state.range(1); ++j) ask.push_back(all[(i * 7919 + static_cast<size_t>(j) * 104729) % all.size()]);
    asks.push_back(std::move(ask));
  }
  if (auto warm = reads.GetLinksOf(kCtx, kVault, asks[0]); !warm) {
    state.SkipWithError(warm.error().Message().c_str());
    return;
  }
  size_t i = 0;
  for (auto _ : state) {
    auto got = state.range(0) == 0 ? reads.GetLinksOf(kCtx, kVault, asks[i++ % asks.size()])
                                   : reads.GetBacklinksOf(kCtx, kVault, asks[i++ % asks.size()]);
    if (!got) {
      state.SkipWithError(got.error().Message().c_str());
      return;
    }
    benchmark::DoNotOptimize(got);
  }
}
BENCHMARK(BM_WarmLinkBatch)
    ->ArgNames({"backlinks", "paths"})
    ->Args({0, 1})
    ->Args({0, 100})
    ->Args({1, 1})
    ->Args({1, 100})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quorl::core::kernel::adapter::index::note
