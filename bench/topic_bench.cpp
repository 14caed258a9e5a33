// The notification topic: publications per second to four subscribers that
// read on threads of their own, and one note save told to four watchers of
// the feed and four of the frontmatter against the same save told to none,
// in the same run.
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/format.h"
#include "base/testing/temp_tree.h"
#include "base/topic.h"
#include "core/kernel/adapter/index/note/repository.h"
#include "core/kernel/adapter/index/open.h"
#include "latency.h"

namespace quorl::bench {
namespace {

namespace index = core::kernel::adapter::index;
using shared::note::domain::NoteChunks;
using shared::note::domain::VaultID;

const base::Context kCtx = base::Context::Background();
const VaultID kVault("01BENCHVAULT0000000000000");
constexpr int kSubscribers = 4;

void BM_TopicPublish(benchmark::State& state) {
  base::Topic<std::string> topic({.capacity = 1024});
  auto [ctx, cancel] = base::WithCancel(kCtx);
  std::atomic<int64_t> read{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < kSubscribers; ++i) {
    readers.emplace_back([&, sub = topic.Subscribe(ctx)]() mutable {
      for (;;) {
        auto got = sub.Next(ctx);
        if (!got || !got->has_value()) return;
        read.fetch_add(1, std::memory_order_relaxed);
      }
    });
  }
  const std::vector<std::string> names = {"onFilesChanged:v1", "onIndexChanged:v1", "onTypingA", "onTypingB"};
  size_t i = 0;
  for (auto _ : state) topic.Publish(names[i++ % names.size()]);
  cancel();
  for (auto& r : readers) r.join();
  state.counters["publications_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  // What the readers kept up with; the rest was dropped for them alone.
  state.counters["read_share"] =
      static_cast<double>(read.load()) / (static_cast<double>(state.iterations()) * kSubscribers);
}
BENCHMARK(BM_TopicPublish)->Name("Topic.PublishToFourReaders")->UseRealTime();

NoteChunks MakeNote(const std::string& path) {
  NoteChunks nc;
  nc.Note.FileStat.Path = path;
  nc.Note.FileStat.Size = 400;
  nc.Note.FileStat.ModTime = base::Time::FromUnixNanos(1'700'000'000'000'000'000);
  nc.Note.Title = path;
  nc.Note.Type = shared::note::domain::NoteType("note");
  nc.Recipe = "note-cut-1";
  nc.Chunks.push_back({0, 400, "", "a short note about the topic and its watchers", {}, {}});
  return nc;
}

// The same save through two repositories over one database: one whose feed
// and frontmatter topics have four watchers each, one whose have none.
void BM_NoteSaveThroughTopic(benchmark::State& state) {
  base::testing::TempTree folder;
  auto db = index::Open(kCtx, folder.Path("index.db").string());
  if (!db) {
    state.SkipWithError(db.error().Message().c_str());
    return;
  }
  if (auto made = (*db)->write().ExecContext(kCtx, "INSERT INTO vaults (identifier) VALUES (?)", {kVault.view()});
      !made) {
    state.SkipWithError(made.error().Message().c_str());
    return;
  }
  auto watched_feed = std::make_shared<index::changefeed::Changes>();
  auto watched_frontmatter = std::make_shared<index::note::FrontmatterChanges>();
  std::atomic<int64_t> heard{0};
  std::vector<base::Listening> stops;
  for (int i = 0; i < kSubscribers; ++i) {
    stops.push_back(watched_feed->Watch(kVault, [&] { heard.fetch_add(1, std::memory_order_relaxed); }));
    stops.push_back(watched_frontmatter->Watch(
        kVault, [&](std::vector<std::string>) { heard.fetch_add(1, std::memory_order_relaxed); }));
  }
  index::note::Repository watched((*db)->write(), watched_frontmatter, watched_feed);
  index::note::Repository unwatched((*db)->write(), std::make_shared<index::note::FrontmatterChanges>(),
                                    std::make_shared<index::changefeed::Changes>());
  int n = 0;
  auto save = [&](index::note::Repository& repo) {
    return [&] { return repo.Save(kCtx, kVault, {MakeNote(base::Sprintf("n%d.md", n++))}); };
  };
  RunPaired(state, save(watched), save(unwatched));
  stops.clear();
  state.counters["heard_per_save"] = static_cast<double>(heard.load()) / static_cast<double>(state.iterations());
  state.SetLabel("four watchers of each topic vs none");
  (void)(*db)->Close();
}
BENCHMARK(BM_NoteSaveThroughTopic)
    ->Name("Topic.NoteSaveToFourSubscribers")
    ->Iterations(400)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace quorl::bench
