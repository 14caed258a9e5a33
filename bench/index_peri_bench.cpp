// Cached operation results: a lookup of 1,200 keys, alone and while another
// task keeps the index's writer busy. Lookups run on the write connection,
// so the second shows a search waiting behind the writer.
#include <benchmark/benchmark.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/format.h"
#include "core/kernel/adapter/index/open.h"
#include "core/kernel/adapter/index/operationresult/operationresult.h"
#include "core/kernel/adapter/index/sqlwrite/sqlwrite.h"
#include "base/testing/temp_tree.h"

namespace quorl::core::kernel::adapter::index {
namespace {

const base::Context kCtx = base::Context::Background();

// Arg 0: no other writer; 1: a task runs write transactions of 50 rows back
// to back. 20,000 stored rows; half of the 1,200 keys asked for are stored.
void BM_FindResults(benchmark::State& state) {
  quorl::base::testing::TempTree folder;
  auto db = Open(kCtx, folder.Path("index.db").string());
  if (!db) {
    state.SkipWithError(db.error().Message().c_str());
    return;
  }
  operationresult::Repository repo((*db)->write(), 200000);
  port::search::OperationOutputs stored;
  for (int i = 0; i < 20000; ++i) stored[base::Sprintf("input-%06d", i * 2)] = std::string(8, 'x');
  if (auto saved = repo.SaveResults(kCtx, "llm.rerank", "recipe", stored, base::Time::Now()); !saved) {
    state.SkipWithError(saved.error().Message().c_str());
    return;
  }
  std::vector<std::string> keys;
  for (int i = 0; i < 1200; ++i) keys.push_back(base::Sprintf("input-%06d", i));

  std::atomic<bool> stop = false;
  std::thread writer;
  if (state.range(0) != 0) {
    writer = std::thread([&] {
      for (int64_t round = 0; !stop.load(); ++round) {
        (void)sqlwrite::InTransaction(kCtx, (*db)->write(), [&](sqlwrite::Transaction& tx) -> base::Result<void> {
          for (int i = 0; i < 50; ++i) {
            QUORL_RETURN_IF_ERROR(tx.ExecContext(
                kCtx, "INSERT OR REPLACE INTO app_state (vault, key, value) VALUES ('bench', ?, '{}')",
                {base::Sprintf("k-%d-%d", round % 100, i)}));
          }
          return base::Ok();
        });
      }
    });
  }
  for (auto _ : state) {
    auto found = repo.FindResults(kCtx, "llm.rerank", "recipe", keys, base::Time::Now());
    if (!found || found->size() != 600) {
      state.SkipWithError(found ? "wrong number of results" : found.error().Message().c_str());
      break;
    }
  }
  stop = true;
  if (writer.joinable()) writer.join();
  (void)(*db)->Close();
}
BENCHMARK(BM_FindResults)->ArgName("writer_busy")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorl::core::kernel::adapter::index
