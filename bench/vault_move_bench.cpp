// Moving vault files with their index rows and links: renaming a note that
// 1,000 notes link to, against the same 1,000 link edits each written alone
// in the same run; and moving a folder of 1,000 notes against `mv` of the
// folder plus the bare SQL rewrite of the paths.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/kernel/adapter/index/open.h"
#include "core/kernel/adapter/index/testing/indexed_vault.h"
#include "core/kernel/internal/adapter/filesystem/vaultwriter/vaultwriter.h"
#include "core/kernel/usecase/vaultmove/move.h"
#include "shared/note/domain/names.h"
#include "shared/note/edit/document.h"
#include "shared/note/markdown/parse.h"
#include "base/testing/temp_tree.h"

namespace quorl::core::kernel::usecase::vaultmove {
namespace {

namespace fs = std::filesystem;
namespace vaultwriter = internal::adapter::filesystem::vaultwriter;
using shared::note::domain::ResolvedLink;
using shared::note::domain::VaultID;

const base::Context kCtx = base::Context::Background();
constexpr int kNotes = 1000;

using Clock = std::chrono::steady_clock;
double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Reads, parses and saves the notes into the index in one call.
base::Result<void> Reindex(adapter::index::DB& db, const Vault& vault, const std::vector<std::string>& paths) {
  std::vector<shared::note::domain::NoteChunks> notes;
  for (const std::string& path : paths) {
    std::ifstream in(fs::path(vault.Path) / path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    shared::note::domain::FileStat stat;
    stat.Path = path;
    stat.Size = static_cast<int64_t>(bytes.size());
    stat.ModTime = base::Time::Now();
    shared::note::domain::NoteChunks nc;
    nc.Note = shared::note::markdown::Parse(bytes, stat);
    nc.Recipe = "note-cut-1";
    notes.push_back(std::move(nc));
  }
  return adapter::index::note::Repository(db.write(), nullptr, db.feed()).Save(kCtx, vault.ID, notes);
}

// Rewrites one linking note so that its links to old reach name: read,
// edit, write under the vault lock.
base::Result<bool> RewriteNote(const vaultwriter::VaultWriters& writers, const Vault& vault, const std::string& path,
                               const shared::note::domain::Address& old, const std::string& name) {
  // Given back on every return.
  QUORL_ASSIGN_OR_RETURN(base::Hold locked, writers.Lock(kCtx, vault));
  std::ifstream in(fs::path(vault.Path) / path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  QUORL_ASSIGN_OR_RETURN(shared::note::edit::Document doc, shared::note::edit::Document::Open(bytes));
  const auto links = doc.RedirectLinks(old, name);
  const auto prose = doc.RedirectProse(old, name);
  if (links.Err) return base::Fail(links.Err);
  if (prose.Err) return base::Fail(prose.Err);
  if (links.Value + prose.Value == 0) return false;
  QUORL_ASSIGN_OR_RETURN(auto writer, writers.OpenNoteWriter(vault));
  QUORL_RETURN_IF_ERROR(writer->Write(kCtx, path, doc.Bytes(), shared::note::domain::FileStat{}));
  return true;
}

// The link repair a move hands its notes to, as plain as it can be: each
// linking note rewritten under the vault lock, then one index update for
// all of them.
class PlainRepair final : public port::vault::NoteMover {
 public:
  PlainRepair(std::shared_ptr<vaultwriter::VaultWriters> writers, std::shared_ptr<adapter::index::DB> db)
      : writers_(std::move(writers)), db_(std::move(db)) {}

  port::vault::RepairedLinks RepairLinks(const base::Context&, const Vault& vault, const std::string& from,
                                         const std::string& to, const std::vector<ResolvedLink>& backlinks) override {
    shared::note::domain::MoveResult result{.From = from, .To = to, .IsMoved = true, .Repaired = {}, .Dangling = {}};
    if (backlinks.empty()) return {result, {}};
    const std::string name = shared::note::domain::Basename(to);
    std::set<std::string> seen;
    for (const ResolvedLink& link : backlinks) {
      if (!seen.insert(link.From).second) continue;
      auto rewritten = RewriteNote(*writers_, vault, link.From, link.Target, name);
      if (!rewritten) {
        result.Dangling.push_back(link.From);
      } else if (*rewritten) {
        result.Repaired.push_back(link.From);
      }
    }
    auto reindexed = Reindex(*db_, vault, result.Repaired);
    return {result, reindexed ? base::Error() : reindexed.error()};
  }
  base::Result<void> WriteFilenameAsTitle(const base::Context&, const Vault&, const std::string&) override {
    return base::Ok();
  }

 private:
  std::shared_ptr<vaultwriter::VaultWriters> writers_;
  std::shared_ptr<adapter::index::DB> db_;
};

// A vault in a temporary folder and its index, with a move over both.
struct Setup {
  explicit Setup(const std::function<void(const fs::path&)>& fill) {
    fs::create_directories(folder.Path("vault").string());
    fill(folder.Path("vault").string());
    vault = Vault{.ID = VaultID("01BENCHMOVE000000000000000"), .Name = "bench", .Path = folder.Path("vault").string()};
    auto opened = adapter::index::Open(kCtx, folder.Path("index.db").string());
    if (!opened) {
      err = opened.error().Message();
      return;
    }
    db = *opened;
    if (auto indexed = adapter::index::testing::IndexVaultFolder(*db, vault.ID, vault.Path); !indexed) {
      err = indexed.error().Message();
      return;
    }
    queries = std::make_unique<adapter::index::note::Queries>(db->NoteQueries());
    sources = std::make_unique<adapter::index::Sources>(db->Sources());
    repair = std::make_unique<PlainRepair>(writers, db);
    move = std::make_unique<Move>(*writers, *queries, *sources, *sources, *repair);
  }
  ~Setup() {
    if (db) (void)db->Close();
  }

  quorl::base::testing::TempTree folder;
  Vault vault;
  std::shared_ptr<vaultwriter::VaultWriters> writers =
      std::make_shared<vaultwriter::VaultWriters>(vaultwriter::Options{}, std::make_shared<vaultwriter::Locks>());
  std::shared_ptr<adapter::index::DB> db;
  // What the move borrows; before it, so that they outlive it.
  std::unique_ptr<adapter::index::note::Queries> queries;
  std::unique_ptr<adapter::index::Sources> sources;
  std::unique_ptr<PlainRepair> repair;
  std::unique_ptr<Move> move;
  std::string err;
};

std::string NoteName(int i) {
  char name[32];
  std::snprintf(name, sizeof name, "n%04d.md", i);
  return name;
}

// Renames Plan.md, which each of 1,000 notes links to once in its prose,
// back and forth; each round is timed from the call until every link is
// repaired and the index updated. The floor, in the same round: the same
// 1,000 link edits (back to the old name), each read, written and indexed
// alone. Counters: "rename_ms" and "alone_ms" per round.
void BM_RenameWith1000Backlinks(benchmark::State& state) {
  Setup setup([](const fs::path& root) {
    std::ofstream(root / "Plan.md") << "# Plan\n";
    for (int i = 0; i < kNotes; ++i) std::ofstream(root / NoteName(i)) << "Note " << i << " follows [[Plan]].\n";
  });
  if (!setup.err.empty()) {
    state.SkipWithError(setup.err.c_str());
    return;
  }
  double rename_ms = 0, alone_ms = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    Moved moved = setup.move->Execute(kCtx, setup.vault, "Plan.md", "Roadmap.md");
    const double took = MsSince(start);
    if (moved.Err || moved.Value.Repaired.size() != kNotes) {
      state.SkipWithError(moved.Err ? moved.Err.Message().c_str() : "not every link was repaired");
      return;
    }
    rename_ms += took;
    state.SetIterationTime(took / 1000);

    // Put the note back, then the links one at a time.
    if (!setup.writers->Open(setup.vault).value()->Move(kCtx, "Roadmap.md", "Plan.md") ||
        !setup.db->Sources().MoveSources(kCtx, setup.vault.ID, "Roadmap.md", "Plan.md")) {
      state.SkipWithError("cannot put the note back");
      return;
    }
    start = Clock::now();
    for (int i = 0; i < kNotes; ++i) {
      const std::string path = NoteName(i);
      auto rewritten = RewriteNote(*setup.writers, setup.vault, path, {"name", "Roadmap"}, "Plan");
      if (!rewritten || !*rewritten || !Reindex(*setup.db, setup.vault, {path})) {
        state.SkipWithError("a link edit failed");
        return;
      }
    }
    alone_ms += MsSince(start);
  }
  state.counters["rename_ms"] = benchmark::Counter(rename_ms, benchmark::Counter::kAvgIterations);
  state.counters["alone_ms"] = benchmark::Counter(alone_ms, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_RenameWith1000Backlinks)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

// Moves a folder of 1,000 notes with their index rows back and forth. The
// floor, in the same round: `mv` of the folder and one UPDATE of the paths.
// Counters: "move_ms" and "floor_ms" per round.
void BM_FolderMove1000Notes(benchmark::State& state) {
  Setup setup([](const fs::path& root) {
    fs::create_directories(root / "notes");
    for (int i = 0; i < kNotes; ++i) std::ofstream(root / "notes" / NoteName(i)) << "# Note " << i << "\n";
  });
  if (!setup.err.empty()) {
    state.SkipWithError(setup.err.c_str());
    return;
  }
  const std::string root = setup.vault.Path;
  double move_ms = 0, floor_ms = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    Moved moved = setup.move->Execute(kCtx, setup.vault, "notes", "old/notes");
    const double took = MsSince(start);
    if (moved.Err) {
      state.SkipWithError(moved.Err.Message().c_str());
      return;
    }
    move_ms += took;
    state.SetIterationTime(took / 1000);

    start = Clock::now();
    const std::string mv = "mv '" + root + "/old/notes' '" + root + "/notes'";
    auto rewritten = setup.db->write().ExecContext(
        kCtx,
        "UPDATE sources SET path = 'notes' || substr(path, length('old/notes') + 1) "
        "WHERE vault_id = (SELECT id FROM vaults WHERE identifier = ?1) "
        "AND (path = 'old/notes' OR (path >= 'old/notes/' AND path < 'old/notes0'))",
        {setup.vault.ID.view()});
    if (std::system(mv.c_str()) != 0 || !rewritten) {
      state.SkipWithError("the floor's move failed");
      return;
    }
    floor_ms += MsSince(start);
  }
  state.counters["move_ms"] = benchmark::Counter(move_ms, benchmark::Counter::kAvgIterations);
  state.counters["floor_ms"] = benchmark::Counter(floor_ms, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_FolderMove1000Notes)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

}  // namespace
}  // namespace quorl::core::kernel::usecase::vaultmove
