// The notes around open notes as the window asks for them: ListRelatedNotes
// of 64 notes at depth 1 and 2 over a real index of 10,000 notes with 50,000
// links (parents, children, jumps and references), each call with its own
// link batches. The goal is under 50 ms at depth 2.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/format.h"
#include "core/kernel/adapter/index/testing/temp_index.h"
#include "core/kernel/usecase/notequery/related.h"
#include "core/kernel/usecase/notequery/testing/related_oracle.h"
#include "latency.h"
#include "shared/note/markdown/parse.h"

namespace quorl::core::kernel::usecase::notequery {
namespace {

namespace nd = shared::note::domain;

const base::Context kCtx = base::Context::Background();
constexpr int kNotes = 10000;
constexpr int kParents = 1000;  // every note's parent is one of the first 1,000: about ten siblings each
constexpr int kFocus = 64;
constexpr int kFocusSets = 8;  // calls rotate over these, so no set stays warm

std::string Name(int n) { return base::Sprintf("n%05d", n); }

// Each note names a parent and a jump in its frontmatter, two references
// there and one in its prose: five links a note.
struct LinkedVault {
  adapter::index::testing::TempIndex index;
  nd::Vault vault{.ID = nd::VaultID("01BENCHRELATEDVAULT0000000"), .Name = "related", .Path = "/unused"};
  std::vector<std::vector<std::string>> focus;
  int64_t links = 0;
  std::string error;

  LinkedVault() {
    if (auto built = Build(); !built) error = built.error().Message();
  }

  base::Result<void> Build() {
    QUORL_RETURN_IF_ERROR(index.db().Vaults().Register(kCtx, vault.ID));
    std::mt19937 random(5);
    auto any = [&](int bound) { return static_cast<int>(random() % static_cast<unsigned>(bound)); };
    std::vector<nd::NoteChunks> batch;
    for (int n = 0; n < kNotes; ++n) {
      const std::string content =
          "---\nlinks:\n  - to: " + Name(any(kParents)) + "\n    role: parent\n  - to: " + Name(any(kNotes)) +
          "\n    role: jump\n  - to: " + Name(any(kNotes)) + "\n    role: ref\n  - to: " + Name(any(kNotes)) +
          "\n    role: ref\n---\n# Note " + std::to_string(n) + "\n\nSee [[" + Name(any(kNotes)) + "]].\n";
      nd::FileStat stat;
      stat.Path = "notes/" + Name(n) + ".md";
      stat.Kind = nd::SourceKind("note");
      stat.Size = static_cast<int64_t>(content.size());
      stat.ModTime = base::Time::FromUnixNanos(1000);
      nd::NoteChunks nc;
      nc.Note = shared::note::markdown::Parse(content, stat);
      nc.Headings = nc.Note.Headings;
      nc.Recipe = "bench-cut";
      batch.push_back(std::move(nc));
      if (batch.size() == 1000) {
        QUORL_RETURN_IF_ERROR(index.db().Notes().Save(kCtx, vault.ID, batch));
        batch.clear();
      }
    }
    QUORL_RETURN_IF_ERROR(index.db().Notes().Save(kCtx, vault.ID, batch));
    QUORL_RETURN_IF_ERROR(index.db().read().QueryRowContext(kCtx, "SELECT count(*) FROM links", {}).Scan(links));
    for (int s = 0; s < kFocusSets; ++s) {
      std::vector<std::string> paths;
      for (int i = 0; i < kFocus; ++i) paths.push_back("notes/" + Name(any(kNotes)) + ".md");
      focus.push_back(std::move(paths));
    }
    return base::Ok();
  }
};

LinkedVault& Vault() {
  static const auto vault = std::make_unique<LinkedVault>();  // kept for the run, its folder removed at exit
  return *vault;
}

void BM_ListRelatedNotes64Of10kNotes(benchmark::State& state) {
  LinkedVault& v = Vault();
  if (!v.error.empty()) {
    state.SkipWithError(v.error.c_str());
    return;
  }
  const auto depth = static_cast<nd::RelationDepth>(state.range(0));
  // One cache for the whole run, as the program's index has.
  ListRelatedNotes related(std::make_shared<adapter::index::note::QueryReads>(v.index.db().NoteQueryReads()),
                           std::make_shared<adapter::index::note::Queries>(v.index.db().NoteQueries()));
  size_t round = 0;
  size_t listed = 0;
  bench::RunTimed(state, [&]() -> base::Result<void> {
    QUORL_ASSIGN_OR_RETURN(auto graphs, related.Execute(kCtx, v.vault, v.focus[round++ % v.focus.size()], depth));
    listed = 0;
    for (const auto& g : graphs) listed += g.Related.size();
    benchmark::DoNotOptimize(graphs);
    return base::Ok();
  });
  state.counters["links"] = static_cast<double>(v.links);
  state.counters["related"] = static_cast<double>(listed);
}
BENCHMARK(BM_ListRelatedNotes64Of10kNotes)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// The same calls paired, in one run, with the plain reading of the rules
// that builds every set from scratch: "ratio_p50" and "ratio_p99" say what
// the shared work of the use case saves on this machine at this moment.
void BM_ListRelatedNotes64Of10kNotesAgainstPlain(benchmark::State& state) {
  LinkedVault& v = Vault();
  if (!v.error.empty()) {
    state.SkipWithError(v.error.c_str());
    return;
  }
  const auto depth = static_cast<nd::RelationDepth>(state.range(0));
  auto reads = std::make_shared<adapter::index::note::QueryReads>(v.index.db().NoteQueryReads());
  auto queries = std::make_shared<adapter::index::note::Queries>(v.index.db().NoteQueries());
  ListRelatedNotes related(reads, queries);
  size_t ours_round = 0;
  size_t plain_round = 0;
  bench::RunPaired(
      state,
      [&]() -> base::Result<void> {
        QUORL_ASSIGN_OR_RETURN(auto graphs,
                               related.Execute(kCtx, v.vault, v.focus[ours_round++ % v.focus.size()], depth));
        benchmark::DoNotOptimize(graphs);
        return base::Ok();
      },
      [&]() -> base::Result<void> {
        QUORL_ASSIGN_OR_RETURN(auto graphs, testing::PlainRelatedNotes(kCtx, *reads, *queries, v.vault,
                                                                       v.focus[plain_round++ % v.focus.size()], depth));
        benchmark::DoNotOptimize(graphs);
        return base::Ok();
      });
}
BENCHMARK(BM_ListRelatedNotes64Of10kNotesAgainstPlain)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorl::core::kernel::usecase::notequery
