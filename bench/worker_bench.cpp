// Reading a whole vault of 10,000 notes from cold to settled through the
// indexing worker, with a source that costs nothing, against its three
// stages (scan, file texts, vectors) run alone, one after another, on a
// fresh index in the same run. The difference is the worker's own cost.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/format.h"
#include "base/testing/temp_tree.h"
#include "core/kernel/adapter/index/open.h"
#include "core/kernel/adapter/index/sources.h"
#include "core/kernel/container/indexing/indexing.h"
#include "core/kernel/domain/searchsource/searchsource.h"
#include "core/kernel/internal/adapter/filesystem/vaultreader/vaultreader.h"
#include "core/kernel/usecase/indexing/testing/readings.h"
#include "core/kernel/usecase/indexing/testing/window.h"
#include "core/kernel/usecase/vectors/embed.h"

namespace quorl::core::kernel {
namespace {

namespace fs = std::filesystem;
using shared::note::domain::Vault;
using shared::note::domain::VaultID;
using Clock = std::chrono::steady_clock;

// Never cancelled. RunWorker derives a cancellable context from it to stop its session, while the
// stages run on it directly.
const base::Context kCtx = base::Context::Background();
constexpr int kNotes = 10000;
// Used for both the described width and the length of the vector handed out, which must agree.
constexpr int64_t kWidth = 384;
constexpr char kVaultID[] = "01HZX0000000000000000000B1";

// Answers one fixed vector per text.
class FreeSource : public domain::searchsource::Source {
 public:
  FreeSource() {
    description_.Name = "free";
    description_.SourceRecipe = "free";
    description_.Width = kWidth;
    description_.Concurrency = 3;
    vector_.assign(kWidth, 0.05f);
  }
  domain::searchsource::Description Describe() const override { return description_; }
  base::Result<domain::searchsource::Vectors> IndexTexts(const base::Context&, const domain::searchsource::Place&,
                                                         const std::vector<domain::searchsource::Text>& texts) override {
    // One vector per text, as many as were asked for: three texts give three copies of the same
    // 384 floats.
    return domain::searchsource::Vectors(texts.size(), vector_);
  }
  base::Result<domain::searchsource::Vectors> EmbedQueries(const base::Context&,
                                                           const std::vector<std::string>& texts) override {
    return domain::searchsource::Vectors(texts.size(), vector_);
  }

 private:
  domain::searchsource::Description description_;
  std::vector<float> vector_;
};

// The vault, written once: 10,000 notes of a heading and three paragraphs.
struct Notes {
  base::testing::TempTree tree;
  // The path is empty until the constructor has the folder's canonical form.
  Vault vault{VaultID(kVaultID), "bench", ""};

  Notes() {
    vault.Path = fs::canonical(tree.Path()).string();
    fs::create_directories(vault.Path + "/.quorl");
    // Carries the same ID as the vault value above. The temporary stream is closed at the end of
    // the statement, so the file is complete before the notes are written.
    std::ofstream(vault.Path + "/.quorl/config.json") << base::Sprintf(R"({"v":1,"id":"%s"})", kVaultID) << "\n";
    for (int n = 0; n < kNotes; ++n) {
      // Spreads the notes evenly over 50 folders, 200 in each: note 123 goes to f23 as n00123.md.
      const std::string folder = base::Sprintf("%s/f%02d", vault.Path, n % 50);
      fs::create_directories(folder);
      // The link uses the same five-digit form as the file names, so each one names an existing
      // note. The modulo closes the ring: note 9999 links to n00000.
      std::ofstream(base::Sprintf("%s/n%05d.md", folder, n))
          << base::Sprintf("# Note %d\n\nThe first paragraph of note %d speaks of rivers and stones.\n\n"
                           "A second paragraph of note %d links to [[n%05d]] and goes on a little.\n\n"
                           "The third paragraph of note %d closes it.\n",
                           n, n, n, (n + 1) % kNotes, n);
    }
  }
};

// Written at the first call and then shared, so the worker and the stages read the very same files
// in every iteration.
Notes& SharedNotes() {
  static Notes notes;
  return notes;
}

// A fresh index and the parts every reading is built from.
struct Fresh {
  base::testing::TempTree tree;
  std::shared_ptr<adapter::index::DB> db;
  std::shared_ptr<internal::adapter::filesystem::vaultreader::Readers> readers =
      std::make_shared<internal::adapter::filesystem::vaultreader::Readers>();
  std::shared_ptr<usecase::vault::scan::Scan> scan;
  std::string error;

  // On failure it leaves error set and db and scan null, so callers must check error before they
  // use anything else.
  Fresh() {
    auto opened = adapter::index::Open(kCtx, tree.Path("index.db").string());
    if (!opened) {
      error = opened.error().Message();
      return;
    }
    db = *opened;
    auto sources = std::make_shared<adapter::index::Sources>(db->Sources());
    usecase::vault::scan::Ports ports{readers,
                                      std::make_shared<adapter::index::vault::Repository>(db->Vaults()),
                                      std::make_shared<adapter::index::note::Repository>(db->Notes()),
                                      std::make_shared<adapter::index::note::Queries>(db->NoteQueries()),
                                      std::make_shared<adapter::index::DatabaseMaintenance>(db->Maintenance()),
                                      sources};
    scan = std::make_shared<usecase::vault::scan::Scan>(ports, domain::chunking::CutNotes{}, false,
                                                        std::make_shared<usecase::vault::scan::Walks>());
  }
  // Runs before the members are destroyed, so the database is closed while its folder still
  // exists. The pointer is null when opening failed.
  ~Fresh() {
    if (db) (void)db->Close();
  }

  // Each call builds a new opener over this object's one index, readers and scan, so the worker
  // and the stages get theirs in the same way.
  std::unique_ptr<usecase::indexing::ReadingOpener> Reading() const {
    container::indexing::ReadingParts parts;
    parts.index = db;
    parts.readers = readers;
    parts.scan = scan;
    return container::indexing::NewOpenReading(std::move(parts));
  }
};

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Wakes whoever waits for the index to settle.
class Settled final : public port::window::IndexChangeEmitter {
 public:
  void EmitIndexChanged(const base::Context&, const Vault&) override {
    std::lock_guard lock(mu_);
    settled_ = true;
    cv_.notify_all();
  }
  void Wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return settled_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool settled_ = false;
};

// The worker's first pass over a cold index, until it reports the change.
base::Result<double> RunWorker(const Fresh& fresh, const Vault& vault, const std::shared_ptr<FreeSource>& source,
                               usecase::indexing::testing::FakeWindow& window) {
  // Declared before the worker, which keeps a pointer to it, so that it outlives the worker.
  base::RealClock clock;
  auto owned = std::make_unique<Settled>();
  // Taken before the pointer is moved into the options; the object itself stays where it is, so
  // the reference still holds while the worker owns it.
  Settled& settled = *owned;
  usecase::indexing::WorkerOptions o;
  o.Reading = fresh.Reading();
  o.Source = source;
  o.OnIndexChanged = std::move(owned);
  o.Events = &window;
  o.Clock = &clock;
  usecase::indexing::Worker worker(std::move(o));
  auto session = worker.NewSession(vault);
  auto [ctx, cancel] = base::WithCancel(kCtx);
  // Building the worker and its session is left out of the time; starting the thread and setting
  // up the scanned notes are in it.
  const auto start = Clock::now();
  // Run gets a thread of its own because it is stopped through the context, while this thread
  // waits for the change.
  std::thread run([&, ctx = ctx] {
    usecase::indexing::testing::ScannedNotes notes(*fresh.scan, vault);
    session->Run(ctx, false, notes);
  });
  settled.Wait();
  // Read before cancelling and joining, so that shutting the session down is not counted.
  const auto took = Clock::now() - start;
  cancel();
  run.join();
  // Looked at after the join, when the session's thread can no longer report anything. A failure
  // replaces the time, so a broken pass never enters the averages.
  if (!window.Failure().empty()) return base::Fail(base::NewError(window.Failure()));
  return Seconds(took);
}

// The three stages alone, one after another, as the worker's first pass
// runs them.
base::Result<double> RunStages(const Fresh& fresh, const Vault& vault, const std::shared_ptr<FreeSource>& source) {
  // Starts ahead of Open, so opening the reading counts towards the stages. The null arguments
  // below mean that no progress is reported.
  const auto start = Clock::now();
  QUORL_ASSIGN_OR_RETURN(auto reading, fresh.Reading()->Open(kCtx, source, vault, false));
  auto notes = reading.Notes->ScanWithProgress(kCtx, vault, nullptr);
  // The stages report failure inside their results, so each is checked before the next starts, and
  // no time is returned for a partial run.
  if (notes.Err) return base::Fail(notes.Err);
  auto texts = reading.Texts->IndexWithProgress(kCtx, vault, nullptr, nullptr);
  if (texts.Err) return base::Fail(texts.Err);
  auto vectors = reading.Vectors->EmbedWithProgress(kCtx, vault, nullptr, nullptr);
  if (vectors.Err) return base::Fail(vectors.Err);
  return Seconds(Clock::now() - start);
}

// Every iteration runs both sides, each on its own Fresh in its own block. The worker's index is
// therefore closed and gone before the stages begin, and neither side finds rows the other has
// written.
void BM_WorkerWholeVaultCold(benchmark::State& state) {
  Notes& notes = SharedNotes();
  auto source = std::make_shared<FreeSource>();
  double worker_total = 0;
  double stages_total = 0;
  for (auto _ : state) {
    double worker_s = 0;
    {
      Fresh fresh;
      if (!fresh.error.empty()) {
        state.SkipWithError(fresh.error.c_str());
        return;
      }
      usecase::indexing::testing::FakeWindow window;
      auto took = RunWorker(fresh, notes.vault, source, window);
      if (!took) {
        state.SkipWithError(took.error().Message().c_str());
        return;
      }
      worker_s = *took;
    }
    {
      Fresh fresh;
      if (!fresh.error.empty()) {
        state.SkipWithError(fresh.error.c_str());
        return;
      }
      auto took = RunStages(fresh, notes.vault, source);
      if (!took) {
        state.SkipWithError(took.error().Message().c_str());
        return;
      }
      stages_total += *took;
    }
    // Added after the stages have succeeded too, so both totals cover the same iterations.
    worker_total += worker_s;
    // The reported time is the worker's alone; the stages and the making of both indexes show up
    // in no time column.
    state.SetIterationTime(worker_s);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["worker_s"] = worker_total / n;
  state.counters["stages_s"] = stages_total / n;
  // Relative to the stages: totals of 22 s and 20 s give 100 * 2 / 20 = 10. It is negative when
  // the worker was faster, and the check avoids dividing by zero.
  state.counters["overhead_%"] = stages_total > 0 ? 100.0 * (worker_total - stages_total) / stages_total : 0;
}
// Manual time makes the benchmark take the value from SetIterationTime, which every completed
// iteration must therefore set.
BENCHMARK(BM_WorkerWholeVaultCold)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorl::core::kernel
