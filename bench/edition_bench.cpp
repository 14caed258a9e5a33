// The flashcards edition's vaults opened on demand and its move signals.
//
// EditionEnsureIndexed/N: a vault of N notes the index does not hold yet,
// asked for through the edition's index-state question until it answers
// indexed (notes/s of that first run: open, scan, follow), against
// EditionBareScan/N, the bare scan of the same vault by the vault use case
// into a fresh index, in the same run.
// EditionMoveSignal/W: a file named like the index written beside it, to the
// moment every one of W move watches holds its signal, against
// EditionBareHubEvent, the file-watch hub's own event of the same write.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/testing/temp_tree.h"
#include "core/kernel/container/edition/edition.h"
#include "core/kernel/container/editor/builders.h"
#include "core/kernel/container/editor/testing/harness.h"
#include "core/kernel/container/editorplugins/window.h"
#include "core/kernel/container/host/host.h"
#include "core/kernel/container/host/plugins.h"
#include "core/kernel/internal/adapter/appstate/appstate.h"
#include "core/kernel/internal/adapterlib/watchhub/watchhub.h"
#include "platform/watch/inotify.h"

namespace {

namespace fs = std::filesystem;
namespace edition = quorl::core::kernel::container::edition;
namespace editor = quorl::core::kernel::container::editor;
namespace editorplugins = quorl::core::kernel::container::editorplugins;
namespace host = quorl::core::kernel::container::host;
using quorl::base::Context;
using quorl::core::kernel::domain::plugin::IndexStatus;

// The host the edition's window opens over, running no plugin.
quorl::base::Result<std::unique_ptr<host::Host>> OpenHost(const editor::Config& config) {
  return host::Host::Open(Context::Background(), {.index_path = config.paths.index_path},
                          {.plugins = host::NewAbsentPlugins(false)});
}

constexpr const char* kEditionVault = "01HV0000000000000000000ED1";

// A vault of n notes on a fresh vault list, each iteration with an index
// of its own.
struct EditionVault {
  quorl::base::testing::TempTree tree;
  quorl::shared::note::domain::Vault vault;
  explicit EditionVault(int64_t n) {
    std::vector<std::pair<std::string, std::string>> files;
    for (int64_t i = 0; i < n; ++i) {
      files.emplace_back("f" + std::to_string(i / 100) + "/n" + std::to_string(i) + ".md",
                         "# Note " + std::to_string(i) + "\n\nA card for the day, and words about it.\n");
    }
    vault = editor::testing::MakeVault(tree.Path("notes"), kEditionVault, "notes", files);
    fs::create_directories(tree.Path("config"));
    quorl::core::kernel::internal::adapter::appstate::VaultRegistry registry(tree.Path("config/vaults.json").string());
    (void)registry.Save(vault);
  }
  editor::Config ConfigFor(int64_t iteration) const {
    editor::Config config;
    config.paths.index_path = tree.Path("data" + std::to_string(iteration) + "/index.db").string();
    config.paths.registry_path = tree.Path("config/vaults.json").string();
    return config;
  }
};

void EditionEnsureIndexed(benchmark::State& state) {
  EditionVault v(state.range(0));
  int64_t iteration = 0;
  for (auto _ : state) {
    auto [ctx, cancel] = quorl::base::WithCancel(Context::Background());
    const editor::Config config = v.ConfigFor(iteration++);
    // A host of its own for each index, as a program's, made untimed.
    state.PauseTiming();
    auto host = OpenHost(config);
    state.ResumeTiming();
    if (!host) {
      state.SkipWithError("host");
      break;
    }
    auto window = editorplugins::Window::Open(ctx, **host, {.config = config, .stages = editorplugins::Stages::kEdition});
    if (!window) {
      state.SkipWithError("open");
      break;
    }
    edition::Shell& shell = (*window)->shell();
    auto moves = shell.API().WatchMoves(ctx).value();
    auto answer = shell.API().EnsureIndexed(ctx, v.vault);
    while (answer.Status == IndexStatus::kIndexing && moves->Pop(ctx)) {
      answer = shell.API().EnsureIndexed(ctx, v.vault);
    }
    if (answer.Status != IndexStatus::kIndexed) state.SkipWithError("not indexed");
    state.PauseTiming();
    cancel();
    (void)(*window)->Close();
    window->reset();
    host->reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(EditionEnsureIndexed)->Arg(10'000)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void EditionBareScan(benchmark::State& state) {
  EditionVault v(state.range(0));
  const editor::Resources resources;
  int64_t iteration = 0;
  for (auto _ : state) {
    const editor::Config config = v.ConfigFor(iteration++);
    const auto search = editor::BuildVaultSearch(config, resources);
    auto index = editor::OpenIndexAt(Context::Background(), search.wiring.index_path, search.wiring.clock, nullptr);
    if (!index) {
      state.SkipWithError("index");
      break;
    }
    auto scan = editor::NewScan(**index, search.wiring, editor::NewIndexParts(**index));
    auto outcome = scan->Execute(Context::Background(), v.vault);
    benchmark::DoNotOptimize(outcome);
    state.PauseTiming();
    (void)(*index)->Close();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(EditionBareScan)->Arg(10'000)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void EditionMoveSignal(benchmark::State& state) {
  EditionVault v(1);
  auto [ctx, cancel] = quorl::base::WithCancel(Context::Background());
  const editor::Config config = v.ConfigFor(0);
  auto host = OpenHost(config);
  if (!host) {
    state.SkipWithError("host");
    return;
  }
  auto window = editorplugins::Window::Open(ctx, **host, {.config = config, .stages = editorplugins::Stages::kEdition});
  if (!window) {
    state.SkipWithError("open");
    return;
  }
  edition::Shell& shell = (*window)->shell();
  std::vector<std::shared_ptr<quorl::base::BoundedQueue<bool>>> watches;
  for (int64_t i = 0; i < state.range(0); ++i) watches.push_back(shell.API().WatchMoves(ctx).value());
  const std::string marker = config.paths.index_path + "-bench";
  int64_t n = 0;
  for (auto _ : state) {
    std::ofstream(marker) << n++;
    for (auto& watch : watches) {
      if (!watch->Pop(ctx)) state.SkipWithError("no signal");
    }
    // A second event of the same write may still come: let it land
    // before the next write.
    state.PauseTiming();
    for (auto& watch : watches) {
      while (watch->TryPop()) {
      }
    }
    state.ResumeTiming();
  }
  cancel();
  (void)(*window)->Close();
}
BENCHMARK(EditionMoveSignal)->Arg(1)->Arg(16)->Unit(benchmark::kMicrosecond)->UseRealTime();

void EditionBareHubEvent(benchmark::State& state) {
  quorl::base::testing::TempTree tree;
  quorl::core::kernel::internal::adapterlib::watchhub::Hub hub(std::make_shared<quorl::platform::watch::Inotify>());
  quorl::platform::watch::EventQueue events(1024);
  auto stop = hub.Watch(tree.Path().string(), false, events);
  if (!stop) {
    state.SkipWithError("watch");
    return;
  }
  const fs::path marker = tree.Path("index.db-bench");
  int64_t n = 0;
  for (auto _ : state) {
    std::ofstream(marker) << n++;
    if (!events.Pop(Context::Background())) state.SkipWithError("no event");
    state.PauseTiming();
    (void)events.TakeAll();
    state.ResumeTiming();
  }
  stop->Release();
}
BENCHMARK(EditionBareHubEvent)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
