// The index database: opening a fresh index, and small write transactions
// with the SQL trace off and on.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <string>

#include "base/clock.h"
#include "base/testing/temp_tree.h"
#include "core/kernel/adapter/index/open.h"
#include "core/kernel/adapter/index/sqlwrite/sqlwrite.h"

namespace quorl::core::kernel::adapter::index {
namespace {

const base::Context kCtx = base::Context::Background();

// A fresh folder under the system's temporary folder, removed at the end.

void BM_IndexOpenFresh(benchmark::State& state) {
  quorl::base::testing::TempTree folder;
  int n = 0;
  for (auto _ : state) {
    const std::string path = folder.Path("index-" + std::to_string(n++) + ".db").string();
    auto db = Open(kCtx, path);
    if (!db) {
      state.SkipWithError(db.error().Message().c_str());
      return;
    }
    state.PauseTiming();
    (void)(*db)->Close();
    (void)RemoveIndexFiles(path);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_IndexOpenFresh)->Unit(benchmark::kMillisecond);

class DroppedEntries final : public QueryLog {
 public:
  base::Result<void> Execute(domain::logs::Entry entry) const override {
    benchmark::DoNotOptimize(entry.Message.data());
    return base::Ok();
  }
};

Settings TraceOptions(bool traced) {
  if (!traced) return {};
  // The entries are built for every statement whatever the log level; the
  // receiver here drops them.
  return {.clock = std::make_shared<base::RealClock>(), .log = std::make_shared<const DroppedEntries>()};
}

// Runs one write a round on an index in folder, traced when the benchmark's
// argument is 1; write fails the benchmark by failing. Counts one item a round.
void RunWrites(benchmark::State& state, const std::function<base::Result<void>(DB&, int64_t)>& write) {
  quorl::base::testing::TempTree folder;
  auto db = Open(kCtx, folder.Path("index.db").string(), TraceOptions(state.range(0) != 0));
  if (!db) {
    state.SkipWithError(db.error().Message().c_str());
    return;
  }
  int64_t i = 0;
  for (auto _ : state) {
    if (auto done = write(**db, i++); !done) {
      state.SkipWithError(done.error().Message().c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  (void)(*db)->Close();
}

// One INSERT a transaction, the pool making the transaction (Exec).
void BM_IndexExec(benchmark::State& state) {
  RunWrites(state, [](DB& db, int64_t i) -> base::Result<void> {
    QUORL_RETURN_IF_ERROR(sqlwrite::Exec(kCtx, db.write(),
                                         "INSERT INTO app_state (vault, key, value) VALUES ('bench', ?, '{}')",
                                         {"key-" + std::to_string(i)}));
    return base::Ok();
  });
}
BENCHMARK(BM_IndexExec)->ArgName("traced")->Arg(0)->Arg(1);

// Two statements in one write transaction (InTransaction).
void BM_IndexWriteTransaction(benchmark::State& state) {
  RunWrites(state, [](DB& db, int64_t i) {
    const std::string key = "key-" + std::to_string(i);
    return sqlwrite::InTransaction(kCtx, db.write(), [&](sqlwrite::Transaction& tx) -> base::Result<void> {
      QUORL_RETURN_IF_ERROR(
          tx.ExecContext(kCtx, "INSERT INTO app_state (vault, key, value) VALUES ('bench', ?, '{}')", {key}));
      QUORL_RETURN_IF_ERROR(
          tx.ExecContext(kCtx, "UPDATE app_state SET value = '[]' WHERE vault = 'bench' AND key = ?", {key}));
      return base::Ok();
    });
  });
}
BENCHMARK(BM_IndexWriteTransaction)->ArgName("traced")->Arg(0)->Arg(1);

}  // namespace
}  // namespace quorl::core::kernel::adapter::index
