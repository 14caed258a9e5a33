// Following a vault: rescans of an unchanged vault against `find` over the
// same tree, cold scans, save-to-searchable latency in a followed vault, a
// burst of 20,000 new files, and the full-text upkeep a changing scan ends
// with.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "latency.h"
#include "base/testing/temp_tree.h"
#include "base/hash.h"
#include "base/unicode.h"
#include "core/kernel/adapter/index/note/frontmatter_json.h"
#include "core/kernel/adapter/index/open.h"
#include "core/kernel/domain/chunking/notes.h"
#include "core/kernel/internal/adapter/filesystem/vaultreader/vaultreader.h"
#include "core/kernel/internal/adapter/filesystem/vaultwatch/vaultwatch.h"
#include "core/kernel/internal/adapterlib/watchhub/watchhub.h"
#include "core/kernel/usecase/vault/follow/follow.h"
#include "core/kernel/usecase/vault/refresh/refresh.h"
#include "core/kernel/usecase/vault/scan/scan.h"
#include "platform/sqlite/sqlite_driver.h"
#include "platform/watch/inotify.h"
#include "shared/note/domain/names.h"

namespace {

namespace fs = std::filesystem;
namespace index = quorl::core::kernel::adapter::index;
namespace scan = quorl::core::kernel::usecase::vault::scan;
namespace refresh = quorl::core::kernel::usecase::vault::refresh;
namespace follow = quorl::core::kernel::usecase::vault::follow;
namespace vaultreader = quorl::core::kernel::internal::adapter::filesystem::vaultreader;
namespace vaultwatch = quorl::core::kernel::internal::adapter::filesystem::vaultwatch;
using quorl::base::Context;
using quorl::shared::note::domain::Vault;
using quorl::shared::note::domain::VaultID;

// Plain prose, so that every chunk passes the legibility test and is
// indexed as a real note's would be.
constexpr const char* kWords[] = {
    "the",    "river",  "carries", "light",  "over",   "stones", "while",  "quiet",   "birds",  "watch",
    "from",   "old",    "trees",   "and",    "every",  "morning", "brings", "another", "small",  "story",
    "about",  "people", "who",     "walked", "here",   "before", "us",     "with",    "hope",   "in",
    "their",  "hearts", "under",   "a",      "wide",   "sky",    "of",     "summer",  "clouds", "drifting"};

// The text depends on i and size alone, so every run builds the same vault. The list has 40 words
// and 7 shares no factor with 40, so a note uses all of them before one repeats. Note 1 starts at
// index 31, then 38, then 45 % 40 = 5. The link points to the note with half the number: note 7
// links to Note 3, and note 0 to itself.
std::string NoteText(int i, size_t size) {
  std::string text = "# Note " + std::to_string(i) + "\n\nSee [[Note " + std::to_string(i / 2) + "]].\n\n";
  for (int w = 0; text.size() < size; ++w) {
    text += kWords[(i * 31 + w * 7) % std::size(kWords)];
    text += (w % 12 == 11) ? ".\n" : " ";
  }
  // The loop may overshoot, so the text is cut to size - 1 bytes, if need be inside a word, and
  // the newline makes it exactly size. The size must be at least 1, as the subtraction is
  // unsigned.
  text.resize(size - 1);
  return text + "\n";
}

// n notes of the given size, 100 to a folder.
void MakeNotes(const std::string& root, int n, size_t size) {
  // A folder is made when its first note comes up, so the notes have to be written in rising
  // order: note 250 goes to f2/n250.md, and f2 was made at i = 200. The root is made along with
  // f0, so n = 0 creates nothing at all.
  for (int i = 0; i < n; ++i) {
    const fs::path folder = fs::path(root) / ("f" + std::to_string(i / 100));
    if (i % 100 == 0) fs::create_directories(folder);
    std::ofstream(folder / ("n" + std::to_string(i) + ".md")) << NoteText(i, size);
  }
}

// An index and the ports of the use cases over it.
struct Rig {
  // A failed open leaves db null, which is why the destructor tests it. The Make methods and the
  // benchmarks that use db directly need it set.
  explicit Rig(const std::string& dir) {
    auto opened = index::Open(Context::Background(), dir + "/index.db");
    if (opened) db = *opened;
  }
  ~Rig() {
    if (db) (void)db->Close();
  }
  // Each call wraps the same open index in new port objects and gives the scan a Walks of its own,
  // so scans from two calls share the index but no walk state.
  scan::Scan MakeScan() const {
    auto sources = std::make_shared<index::Sources>(db->Sources());
    return scan::Scan({std::make_shared<vaultreader::Readers>(), std::make_shared<index::vault::Repository>(db->Vaults()),
                       std::make_shared<index::note::Repository>(db->Notes()),
                       std::make_shared<index::note::Queries>(db->NoteQueries()),
                       std::make_shared<index::DatabaseMaintenance>(db->Maintenance()), sources},
                      {}, false, std::make_shared<scan::Walks>());
  }
  // One Sources object fills two of the ports, so both work through the same instance. The Ledger
  // is new with each call, so a refresh made here knows nothing of what another one recorded.
  std::shared_ptr<refresh::Refresh> MakeRefresh() const {
    auto sources = std::make_shared<index::Sources>(db->Sources());
    return std::make_shared<refresh::Refresh>(
        refresh::Ports{std::make_shared<vaultreader::Readers>(), std::make_shared<index::vault::Repository>(db->Vaults()),
                       std::make_shared<index::note::Repository>(db->Notes()), sources, sources,
                       std::make_shared<quorl::base::RealClock>()},
        quorl::core::kernel::domain::chunking::CutNotes{}, std::make_shared<refresh::Ledger>());
  }
  std::shared_ptr<index::DB> db;
};

// Every vault here has the same ID and differs only in its root, so an index should be given one
// vault only. SameRows writes the identifier 'bench' by hand, and it has to stay equal to this ID
// for the row comparison to hold.
Vault VaultAt(const std::string& root) { return {VaultID("bench"), "bench", root}; }

// A rescan of an unchanged vault: the walk and the comparison with the
// index's stats, nothing read.
void BM_RescanUnchanged(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  quorl::base::testing::TempTree dir;
  const std::string root = dir.Path("vault").string();
  MakeNotes(root, n, 256);
  Rig rig(dir.Path("").string());
  auto s = rig.MakeScan();
  // The first scan fills the index outside the loop. Without it the first timed round would be a
  // cold scan.
  if (auto first = s.Execute(Context::Background(), VaultAt(root)); first.Err) {
    state.SkipWithError(first.Err.Message().c_str());
    return;
  }
  double find_seconds = 0;
  for (auto _ : state) {
    auto again = s.Execute(Context::Background(), VaultAt(root));
    // Every note must be counted as unchanged. One note read again would mean that the round timed
    // indexing work as well.
    if (again.Err || again.Value.Unchanged != n) state.SkipWithError("the rescan was not unchanged");
    // The find run is kept out of the benchmark's own time and measured with a separate clock, yet
    // it takes place in the same round, so both meet the directory tree in a similar cache state.
    // It prints size and modification time so that it has to stat each file too.
    state.PauseTiming();
    const auto start = std::chrono::steady_clock::now();
    if (std::system(("find '" + root + "' -type f -printf '%s %T@\\n' > /dev/null").c_str()) != 0) {
      state.SkipWithError("find failed");
    }
    find_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.ResumeTiming();
  }
  // The sum is in seconds and the counter divides by the number of iterations: three finds of 0.04
  // s add up to 0.12, which gives 120 / 3 = 40 ms.
  state.counters["find_ms"] = benchmark::Counter(find_seconds * 1000, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_RescanUnchanged)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Each round gets a new directory and a new index, since a second scan into the same index would
// find every note unchanged. The caller passes the number of notes the scan has to report as
// indexed, and the byte count serves the MB/s counter only.
void ColdScan(benchmark::State& state, const std::string& root, int64_t notes, int64_t bytes) {
  for (auto _ : state) {
    state.PauseTiming();
    auto dir = std::make_unique<quorl::base::testing::TempTree>();
    auto rig = std::make_unique<Rig>(dir->Path("").string());
    auto s = rig->MakeScan();
    state.ResumeTiming();
    auto got = s.Execute(Context::Background(), VaultAt(root));
    if (got.Err || got.Value.Indexed != notes) state.SkipWithError("the cold scan did not index every note");
    state.PauseTiming();
    // The rig goes first because its destructor closes the database, whose file lies in the
    // directory that is removed next.
    rig.reset();
    dir.reset();
    state.ResumeTiming();
  }
  // This kind of counter multiplies the value by the iterations and divides by the elapsed time,
  // so the per-round figure is passed: 60 notes in 3 rounds over 1.5 s come out as 120 notes/s.
  state.counters["notes/s"] = benchmark::Counter(static_cast<double>(notes), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["MB/s"] =
      benchmark::Counter(static_cast<double>(bytes) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

// A note of a real vault's shape: frontmatter, one heading, a few links,
// then prose up to size bytes.
std::string FullNoteText(int i, size_t size) {
  // The second tag repeats every ten notes, and the two links point to i / 2 and i / 3. Note 7 is
  // tagged t7 and links to Note 3 and Note 2, while for notes 0 and 1 both links name Note 0.
  std::string text = "---\ntags: [bench, t" + std::to_string(i % 10) + "]\nstatus: draft\n---\n";
  text += "# Note " + std::to_string(i) + "\n\nSee [[Note " + std::to_string(i / 2) + "]], [[Note " +
          std::to_string(i / 3) + "]] and [the site](https://example.com/" + std::to_string(i) + ").\n\n";
  for (int w = 0; text.size() < size; ++w) {
    text += kWords[(i * 31 + w * 7) % std::size(kWords)];
    text += (w % 12 == 11) ? ".\n" : " ";
  }
  text.resize(size - 1);
  return text + "\n";
}

// Every file under the root, read whole, as the floors read the vault.
template <typename Take>
quorl::base::Result<void> ForEachFileText(const std::string& root, Take take) {
  // The iterator gives the files in no promised order, so only work that does not depend on order
  // may hang on this function. A missing root throws instead of returning an error.
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    // Binary mode hands over the bytes as they are stored.
    std::ifstream in(e.path(), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The first failure of take ends the walk and becomes the result, so later files are not read.
    QUORL_RETURN_IF_ERROR(take(text));
  }
  return quorl::base::Ok();
}

// The floor of a cold index: the same files read and their text put into a
// bare full-text table of a fresh database, in one transaction. The table is
// plain, or with the two- and three-letter prefix indexes that the index's
// own word tables keep for searches as one types (each word goes in three
// times).
quorl::base::Result<void> BareFullText(const std::string& root, const std::string& db_path, bool with_prefixes) {
  namespace sqlite = quorl::platform::sqlite;
  auto db = sqlite::DB::Open(sqlite::NewConnector(
      sqlite::ConnConfig{db_path, index::ConnectionPragmas(index::Settings{}), true}));
  // Every way out after the open goes through this helper, which closes the database and passes
  // the result on unchanged. A new early return has to use it too.
  auto closed = [&](quorl::base::Result<void> r) {
    (void)db.Close();
    return r;
  };
  const auto ctx = Context::Background();
  // With the prefix option a word such as river is also indexed as ri and riv, which makes this
  // table costlier to fill.
  const char* table = with_prefixes ? "CREATE VIRTUAL TABLE texts USING fts5 (text, prefix = '2 3')"
                                    : "CREATE VIRTUAL TABLE texts USING fts5 (text)";
  if (auto made = db.ExecContext(ctx, table); !made) {
    return closed(quorl::base::Fail(made.error()));
  }
  // All inserts share one transaction, as a commit for each file would measure syncing to disk
  // more than full-text work.
  auto tx = db.BeginTx(ctx, {});
  if (!tx) return closed(quorl::base::Fail(tx.error()));
  const auto put = ForEachFileText(root, [&](const std::string& text) -> quorl::base::Result<void> {
    if (auto put = tx->ExecContext(ctx, "INSERT INTO texts (text) VALUES (?)", {text}); !put) {
      return quorl::base::Fail(put.error());
    }
    return quorl::base::Ok();
  });
  if (!put) return closed(put);
  // The commit belongs to the floor's time, since the caller stops its clock only after this
  // function returns.
  if (auto done = tx->Commit(); !done) return closed(done);
  return closed(quorl::base::Ok());
}

// The notes of a vault as the index's load cuts them, in the order it
// saves them (newest first), worked out before the floor that writes their
// rows is timed: the load parses and cuts on a thread of its own, beside
// its writing.
quorl::base::Result<std::vector<quorl::shared::note::domain::NoteChunks>> CutVault(const std::string& root) {
  auto reader = vaultreader::Readers().Open(VaultAt(root));
  if (!reader) return quorl::base::Fail(reader.error());
  std::vector<quorl::shared::note::domain::FileStat> walked;
  QUORL_RETURN_IF_ERROR((*reader)->WalkFiles(Context::Background(), [&](const auto& st) -> quorl::base::Result<void> {
    // The walk reports other kinds of sources as well. Only notes are kept, because SameRows
    // writes every row with the kind 'note'.
    if (st.Kind == quorl::shared::note::domain::SourceKind("note")) walked.push_back(st);
    return quorl::base::Ok();
  }));
  // Row IDs are handed out in insertion order and RowsOf compares them, so the order must be that
  // of the load. The sort is stable so that files with equal times, common in a vault written in
  // one go, keep the order of the walk.
  std::stable_sort(walked.begin(), walked.end(), [](const auto& a, const auto& b) { return a.ModTime > b.ModTime; });
  std::vector<quorl::shared::note::domain::Note> notes;
  for (const auto& st : walked) {
    QUORL_ASSIGN_OR_RETURN(std::string bytes, (*reader)->Read(Context::Background(), st.Path));
    // The scan's own parser is used, so titles, links, headings and problems come out as they do
    // in the load.
    notes.push_back(scan::ParseRead(bytes, st));
  }
  return quorl::core::kernel::domain::chunking::CutNotes{}.Execute(notes);
}

// The floor of a cold index that writes the rows the index holds: the same
// files read, and the rows of the load's cut (worked out beforehand) put
// into the index's own tables of a fresh index file, with plain prepared
// statements in one transaction, without foreign-key checks. Its rows equal
// the load's (RowsOf compares them once a run).
quorl::base::Result<void> SameRows(const std::string& root, const std::string& db_path,
                                   const std::vector<quorl::shared::note::domain::NoteChunks>& cut) {
  namespace sqlite = quorl::platform::sqlite;
  namespace domain = quorl::shared::note::domain;
  // The file must already hold the index's tables and no rows: nothing is created here, and the
  // vault is inserted with the fixed ID 1.
  auto db = sqlite::DB::Open(sqlite::NewConnector(
      sqlite::ConnConfig{db_path, index::ConnectionPragmas(index::Settings{}), true}));
  auto closed = [&](quorl::base::Result<void> r) {
    (void)db.Close();
    return r;
  };
  const auto ctx = Context::Background();
  (void)ForEachFileText(root, [](const std::string& text) -> quorl::base::Result<void> {
    // The texts are read only for their cost, as the rows come from cut. This keeps the reads from
    // being optimized away.
    benchmark::DoNotOptimize(text);
    return quorl::base::Ok();
  });
  if (auto off = db.ExecContext(ctx, "PRAGMA foreign_keys = 0"); !off) return closed(quorl::base::Fail(off.error()));
  // The fastest plain way found: the secondary indexes dropped and built
  // again at the end, and the load's own full-text hash size without
  // merges, so that a table's words are written once (one segment while
  // they fit in the hash).
  std::vector<std::string> indexes;
  {
    // Indexes that SQLite makes itself for UNIQUE and PRIMARY KEY constraints have no SQL text and
    // cannot be dropped, so the query leaves them out. The text of the others is kept to create
    // them again later.
    auto rows = db.QueryContext(ctx, "SELECT name, sql FROM sqlite_schema WHERE type = 'index' AND sql IS NOT NULL");
    if (!rows) return closed(quorl::base::Fail(rows.error()));
    std::vector<std::string> names;
    while (rows->Next()) {
      std::string name, sql;
      if (auto scanned = rows->Scan(name, sql); !scanned) return closed(scanned);
      names.push_back(std::move(name));
      indexes.push_back(std::move(sql));
    }
    if (auto err = rows->Err()) return closed(quorl::base::Fail(err));
    // The names are collected first and dropped afterwards, so that the schema does not change
    // while the query is still reading it.
    for (const std::string& name : names) {
      if (auto dropped = db.ExecContext(ctx, "DROP INDEX " + name); !dropped) {
        return closed(quorl::base::Fail(dropped.error()));
      }
    }
  }
  for (const char* t : {"chunks_fts", "sections_fts", "titles_fts", "headings_fts"}) {
    const std::string table(t);
    for (const std::string& option : {"('hashsize', " + std::to_string(index::kBulkHashSize) + ")",
                                      std::string("('automerge', 0)")}) {
      // Inserting into the column that bears the table's own name is how FTS5 takes its settings.
      // No text row is added, so the row counts in RowsOf are not affected.
      if (auto set = db.ExecContext(ctx, "INSERT INTO " + table + "(" + table + ", rank) VALUES " + option); !set) {
        return closed(quorl::base::Fail(set.error()));
      }
    }
  }
  auto tx = db.BeginTx(ctx, {});
  if (!tx) return closed(quorl::base::Fail(tx.error()));
  // The macros return from the function they stand in. With the work in a lambda, every failure
  // arrives at one place, where the transaction is rolled back and the database closed.
  auto body = [&]() -> quorl::base::Result<void> {
    std::vector<sqlite::Stmt> stmts;
    auto prepare = [&](const char* sql) -> quorl::base::Result<sqlite::Stmt*> {
      QUORL_ASSIGN_OR_RETURN(sqlite::Stmt stmt, tx->PrepareContext(ctx, sql));
      stmts.push_back(std::move(stmt));
      return &stmts.back();
    };
    // prepare returns pointers into stmts, so the vector must not grow beyond its reserved room,
    // or the earlier pointers would dangle. Eleven statements are prepared below; raise the 16
    // before there are more than that.
    stmts.reserve(16);
    QUORL_ASSIGN_OR_RETURN(auto* source, prepare("INSERT INTO sources (vault_id, path, kind, size, modified_at, recipe) "
                                                 "VALUES (1, ?, 'note', ?, ?, ?)"));
    QUORL_ASSIGN_OR_RETURN(auto* note, prepare("INSERT INTO notes (source_id, vault_id, folded_name, title, type, "
                                               "identifier, frontmatter, frontmatter_error) "
                                               "VALUES (?, 1, ?, ?, ?, ?, ?, ?)"));
    // The last value reuses the third parameter, the sequence number, so note_types maps the
    // note's type to the number of this change: a note of type draft at number 5 gives
    // {"draft":5}.
    QUORL_ASSIGN_OR_RETURN(auto* change, prepare("INSERT INTO file_changes (vault_id, source_id, event, seq, "
                                                 "change_time, path, note_types) "
                                                 "VALUES (1, ?, ?, ?, ?, ?, json_object(?, ?3))"));
    QUORL_ASSIGN_OR_RETURN(auto* chunk, prepare("INSERT INTO chunks (source_id, vault_id, start, length, parent_id, "
                                                "location, hash) VALUES (?, 1, ?, ?, ?, ?, ?)"));
    QUORL_ASSIGN_OR_RETURN(auto* chunk_words, prepare("INSERT INTO chunks_fts (rowid, text) VALUES (?, ?)"));
    QUORL_ASSIGN_OR_RETURN(auto* section, prepare("INSERT INTO sections_fts (rowid, text) VALUES (?, ?)"));
    QUORL_ASSIGN_OR_RETURN(auto* heading, prepare("INSERT INTO headings (note_id, line, level, text) VALUES (?, ?, ?, ?)"));
    QUORL_ASSIGN_OR_RETURN(auto* heading_words, prepare("INSERT INTO headings_fts (rowid, text) VALUES (?, ?)"));
    QUORL_ASSIGN_OR_RETURN(auto* title, prepare("INSERT INTO titles_fts (rowid, text) VALUES (?, ?)"));
    QUORL_ASSIGN_OR_RETURN(auto* link, prepare("INSERT INTO links (note_id, position, scheme, target, folded_name, "
                                               "role, type, why, label, marker) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    QUORL_ASSIGN_OR_RETURN(auto* problem, prepare("INSERT INTO problems (note_id, detail) VALUES (?, ?)"));
    // Optional columns hold NULL when the text is empty. RowsOf tells NULL from an empty string,
    // so the choice has to match the load column by column.
    auto text_or_null = [](std::string_view t) { return t.empty() ? sqlite::Value() : sqlite::Value(t); };
    // The statements above have vault_id 1 written into them, so the vault must get exactly this
    // ID.
    QUORL_RETURN_IF_ERROR(tx->ExecContext(ctx, "INSERT INTO vaults (id, identifier) VALUES (1, 'bench')"));
    // One time serves all the change rows. It cannot equal the load's times, and RowsOf leaves
    // that column out.
    const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::system_clock::now().time_since_epoch()).count();
    // Numbers run on across all notes without gaps. A note takes one for being added and a second
    // if it has frontmatter, so three notes with frontmatter use 1 to 6.
    int64_t seq = 0;
    for (const domain::NoteChunks& nc : cut) {
      const domain::Note& n = nc.Note;
      QUORL_ASSIGN_OR_RETURN(auto s, source->ExecContext(ctx, {n.FileStat.Path, n.FileStat.Size,
                                                              n.FileStat.ModTime.UnixNanos(), text_or_null(nc.Recipe)}));
      // The source's row ID is also the note's key: headings, links, problems, chunks, changes and
      // the title's full-text row all refer to it.
      const int64_t id = s.last_insert_id;
      // It stays unset for a note without frontmatter, and then the frontmatterChanged row below
      // is left out too.
      std::optional<std::string> json;
      if (!n.Frontmatter.empty()) {
        QUORL_ASSIGN_OR_RETURN(json, index::note::EncodeFrontmatter(n.Frontmatter));
      }
      // An error text of nothing but whitespace counts as none and is stored as NULL.
      const std::string_view error = quorl::base::TrimSpace(n.FrontmatterErr);
      const std::string type = n.Type.empty() ? std::string(domain::kDefaultNoteType) : n.Type.str();
      // The folded name comes from the file name, not from the title. Link targets go through the
      // same FoldName below, so the two columns can be compared.
      QUORL_RETURN_IF_ERROR(note->ExecContext(ctx, {id, domain::FoldName(domain::Basename(n.FileStat.Path)), n.Title,
                                                    type, text_or_null(n.ID), json, text_or_null(error)}));
      QUORL_RETURN_IF_ERROR(change->ExecContext(ctx, {id, "file.added", ++seq, now, n.FileStat.Path, type}));
      if (json) {
        QUORL_RETURN_IF_ERROR(
            change->ExecContext(ctx, {id, "note.frontmatterChanged", ++seq, now, n.FileStat.Path, type}));
      }
      // Writes one chunk with its full-text rows and returns its row ID, which the small chunks
      // need as their parent. The words flag decides whether the chunk's own text is indexed.
      auto put_chunk = [&](const domain::Chunk& c, sqlite::Value parent, bool words) -> quorl::base::Result<int64_t> {
        // The hash is worked out from the text only when the cut did not bring one along.
        QUORL_ASSIGN_OR_RETURN(auto row, chunk->ExecContext(ctx, {id, c.Start, c.Length, std::move(parent),
                                                                  text_or_null(c.Location),
                                                                  c.Hash.empty() ? quorl::base::Sha256Hex(c.Text) : c.Hash}));
        if (words) QUORL_RETURN_IF_ERROR(chunk_words->ExecContext(ctx, {row.last_insert_id, c.Text}));
        if (!c.Opens.empty()) {
          std::string names;
          // The names are joined with newlines and none at the end, so A and B become one row
          // holding A, a newline and B. That row shares its ID with the chunk.
          for (const std::string& o : c.Opens) names += (names.empty() ? "" : "\n") + o;
          QUORL_RETURN_IF_ERROR(section->ExecContext(ctx, {row.last_insert_id, names}));
        }
        return row.last_insert_id;
      };
      for (const domain::Chunk& large : nc.Chunks) {
        // A large chunk is indexed itself only if it was not divided, otherwise its words would be
        // counted twice. One with three small chunks gives four rows in chunks and three in
        // chunks_fts; an undivided one gives one in each.
        QUORL_ASSIGN_OR_RETURN(int64_t parent, put_chunk(large, sqlite::Value(), large.Small.empty()));
        for (const domain::Chunk& small : large.Small) {
          QUORL_RETURN_IF_ERROR(put_chunk(small, sqlite::Value(parent), true));
        }
      }
      for (const auto& h : nc.Headings) {
        QUORL_ASSIGN_OR_RETURN(auto row, heading->ExecContext(ctx, {id, h.Line, h.Level, h.Text}));
        // The full-text row takes the ID of the row just inserted in headings, which ties the two
        // together.
        QUORL_RETURN_IF_ERROR(heading_words->ExecContext(ctx, {row.last_insert_id, h.Text}));
      }
      QUORL_RETURN_IF_ERROR(title->ExecContext(ctx, {id, n.Title}));
      // A link's position is its index in the note, counted from 0, so the order of the links is
      // part of what is compared.
      for (size_t i = 0; i < n.Links.size(); ++i) {
        const auto l = n.Links.View(i);
        QUORL_RETURN_IF_ERROR(link->ExecContext(
            ctx, {id, static_cast<int64_t>(i), l.Scheme, l.Value, domain::FoldName(domain::LinkName(l.Value)), l.Role,
                  text_or_null(l.Type), text_or_null(l.Why), text_or_null(l.Label), text_or_null(l.Marker)}));
      }
      for (const std::string& p : n.Problems) QUORL_RETURN_IF_ERROR(problem->ExecContext(ctx, {id, p}));
    }
    // This comes after the loop because only then is seq the last number given out. The feed ID is
    // random and so is not compared.
    QUORL_RETURN_IF_ERROR(tx->ExecContext(
        ctx, "INSERT INTO change_feeds (vault_id, feed_id, last_seq) VALUES (1, lower(hex(randomblob(16))), ?)", {seq}));
    for (auto& stmt : stmts) (void)stmt.Close();
    // The indexes are built inside the transaction and therefore within the floor's time. Leaving
    // them out would make the floor look cheaper than an index that can be searched.
    for (const std::string& sql : indexes) QUORL_RETURN_IF_ERROR(tx->ExecContext(ctx, sql));
    return quorl::base::Ok();
  };
  // The statements belong to the lambda and are gone by now, so none is still open when the
  // transaction is rolled back.
  if (auto done = body(); !done) {
    (void)tx->Rollback();
    return closed(done);
  }
  if (auto done = tx->Commit(); !done) return closed(done);
  return closed(quorl::base::Ok());
}

// What two indexes hold, to check that the floor wrote the load's rows:
// every row of the plain tables but the times of changes and the feed's
// random name, and how many rows each full-text table holds and how many
// match a word.
quorl::base::Result<std::vector<std::string>> RowsOf(const std::string& db_path) {
  namespace sqlite = quorl::platform::sqlite;
  auto db = sqlite::DB::Open(sqlite::NewConnector(sqlite::ConnConfig{db_path, {}, false}));
  const auto ctx = Context::Background();
  // Runs a query of one column and returns its values as strings. The error is checked after the
  // loop because Next returns false both at the end and on a failure.
  auto column = [&](const std::string& sql) -> quorl::base::Result<std::vector<std::string>> {
    QUORL_ASSIGN_OR_RETURN(auto rows, db.QueryContext(ctx, sql));
    std::vector<std::string> out;
    while (rows.Next()) {
      std::string v;
      QUORL_RETURN_IF_ERROR(rows.Scan(v));
      out.push_back(std::move(v));
    }
    if (auto err = rows.Err()) return quorl::base::Fail(err);
    return out;
  };
  auto all = [&]() -> quorl::base::Result<std::vector<std::string>> {
    std::vector<std::string> out;
    for (const char* table : {"vaults", "sources", "notes", "headings", "links", "problems", "chunks", "file_changes",
                              "change_feeds"}) {
      // The columns are read from the schema, so a column added to a table is compared without a
      // change here. A new column that differs from run to run has to join the two excluded names.
      QUORL_ASSIGN_OR_RETURN(auto columns,
                             column(std::string("SELECT name FROM pragma_table_info('") + table +
                                    "') WHERE name NOT IN ('change_time', 'feed_id') ORDER BY cid"));
      std::string values;
      // Columns id and path become quote("id") || '|' || quote("path"). Without quote a single
      // NULL would turn the whole row into NULL, and the number 1 would look the same as the text
      // '1'.
      for (const std::string& c : columns) values += (values.empty() ? "quote(\"" : " || '|' || quote(\"") + c + "\")";
      // Sorting by the built string makes the result independent of the order in which the rows
      // are stored.
      QUORL_ASSIGN_OR_RETURN(auto rows, column(std::string("SELECT '") + table + " ' || " + values + " FROM " + table +
                                               " ORDER BY 1"));
      out.insert(out.end(), rows.begin(), rows.end());
    }
    for (const char* table : {"chunks_fts", "sections_fts", "titles_fts", "headings_fts"}) {
      const std::string t(table);
      // Each table adds one line: its name, its row count and the number of rows that match. The
      // segments of two equal indexes may be laid out differently, so they are compared by what a
      // search finds, including one prefix search.
      QUORL_ASSIGN_OR_RETURN(auto counts, column("SELECT '" + t + " ' || count(*) || ' ' || (SELECT count(*) FROM " + t +
                                                 " WHERE " + t + " MATCH 'river OR no* OR draft') FROM " + t));
      out.insert(out.end(), counts.begin(), counts.end());
    }
    return out;
  };
  // The result is held until the database is closed, whether the queries succeeded or not.
  auto got = all();
  (void)db.Close();
  return got;
}

// A cold index of a generated vault of 1 KiB notes through the scan, beside
// its floors in the same round: ratio against the plain full-text table,
// prefix_ratio against one with the prefix indexes the index's word tables
// keep, rows_ratio against the same rows written into the index's own
// tables (checked equal to the load's in the first round). The
// 100,000-note row runs only with QUORL_BENCH_LARGE set, so that the whole
// run stays short.
void BM_ColdIndex(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  if (n > 10'000 && std::getenv("QUORL_BENCH_LARGE") == nullptr) {
    state.SkipWithError("set QUORL_BENCH_LARGE=1 to run this row");
    return;
  }
  quorl::base::testing::TempTree dir;
  const std::string root = dir.Path("vault").string();
  for (int i = 0; i < n; ++i) {
    const fs::path folder = fs::path(root) / ("f" + std::to_string(i / 100));
    if (i % 100 == 0) fs::create_directories(folder);
    std::ofstream(folder / ("n" + std::to_string(i) + ".md")) << FullNoteText(i, 1024);
  }
  // The cut is made once, before the loop, and reused in every round, as the vault does not
  // change.
  auto cut = CutVault(root);
  if (!cut) {
    state.SkipWithError(cut.error().Message().c_str());
    return;
  }
  // These are seconds summed over all rounds by separate clocks. The benchmark's own time covers
  // all four runs and the setup of each round, so the counters, not that time, describe the index.
  double ours = 0;
  double floor = 0;
  double prefix_floor = 0;
  double rows_floor = 0;
  int round = 0;
  for (auto _ : state) {
    auto index_dir = std::make_unique<quorl::base::testing::TempTree>();
    auto rig = std::make_unique<Rig>(index_dir->Path("").string());
    auto s = rig->MakeScan();
    // The rows floor's file holds the index's tables, made as the rig's
    // were before its timing.
    const std::string rows_db = index_dir->Path("rows_floor.db").string();
    // Opening an index creates its tables, and closing it leaves the file to SameRows, which opens
    // it again by path.
    if (auto made = index::Open(Context::Background(), rows_db); !made || !(*made)->Close()) {
      state.SkipWithError("the rows floor's index cannot be made");
      return;
    }
    auto time_ours = [&]() -> quorl::base::Result<void> {
      const auto start = std::chrono::steady_clock::now();
      auto got = s.Execute(Context::Background(), VaultAt(root));
      ours += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (got.Err) return quorl::base::Fail(got.Err);
      // A scan that skipped notes would look fast, so the count is checked in each round.
      if (got.Value.Indexed != n) return quorl::base::Fail(quorl::base::NewError("not every note was indexed"));
      return quorl::base::Ok();
    };
    auto time_floor = [&](bool with_prefixes, double& total) -> quorl::base::Result<void> {
      // The two floors use different file names, since both run in the same directory and each
      // creates a table called texts.
      const std::string floor_db = index_dir->Path(with_prefixes ? "prefix_floor.db" : "floor.db").string();
      const auto start = std::chrono::steady_clock::now();
      auto done = BareFullText(root, floor_db, with_prefixes);
      total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      return done;
    };
    auto time_rows = [&]() -> quorl::base::Result<void> {
      const auto start = std::chrono::steady_clock::now();
      auto done = SameRows(root, rows_db, *cut);
      rows_floor += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      return done;
    };
    // Each round starts with another of the four, so none always meets a
    // warm cache.
    const std::function<quorl::base::Result<void>()> runs[] = {
        time_ours, [&] { return time_floor(false, floor); }, [&] { return time_floor(true, prefix_floor); }, time_rows};
    // The first round runs 0, 1, 2, 3 and the second 1, 2, 3, 0. The counter is raised here, so in
    // the check below round == 1 means the first round.
    const int start = round++ % 4;
    for (int k = 0; k < 4; ++k) {
      if (auto done = runs[(start + k) % 4](); !done) {
        state.SkipWithError(done.error().Message().c_str());
        return;
      }
    }
    state.PauseTiming();
    // The comparison reads every row of both files, so it is done once and outside the benchmark's
    // time. The rig's index is closed before RowsOf opens the same file.
    if (round == 1) {
      (void)rig->db->Close();
      auto theirs = RowsOf(rows_db);
      auto mine = RowsOf(index_dir->Path("index.db").string());
      // The size test catches two results that are equal only because both are nearly empty: each
      // note alone gives several rows.
      if (!theirs || !mine || *theirs != *mine || mine->size() < static_cast<size_t>(n)) {
        state.SkipWithError("the rows floor wrote other rows than the load");
        return;
      }
    }
    rig.reset();
    index_dir.reset();
    state.ResumeTiming();
  }
  // With 10,000 notes, three rounds and 6 s in total for the scan, notes/s is 30,000 / 6 = 5,000.
  // If a floor took 4 s, its ratio is 6 / 4 = 1.5, so a higher ratio means a slower index. A sum
  // of zero gives 0 instead of a division by zero.
  const double rounds = static_cast<double>(round);
  state.counters["notes/s"] = ours > 0 ? n * rounds / ours : 0;
  state.counters["floor_notes/s"] = floor > 0 ? n * rounds / floor : 0;
  state.counters["ratio"] = floor > 0 ? ours / floor : 0;
  state.counters["prefix_floor_notes/s"] = prefix_floor > 0 ? n * rounds / prefix_floor : 0;
  state.counters["prefix_ratio"] = prefix_floor > 0 ? ours / prefix_floor : 0;
  state.counters["rows_floor_notes/s"] = rows_floor > 0 ? n * rounds / rows_floor : 0;
  state.counters["rows_ratio"] = rows_floor > 0 ? ours / rows_floor : 0;
}
BENCHMARK(BM_ColdIndex)->ArgName("notes")->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_ColdScanNodejsDocs(benchmark::State& state) {
  const std::string corpus = QUORL_BENCH_SOURCE_DIR "/third_party/nodejs-doc/usr/share/doc/nodejs/api";
  if (!fs::exists(corpus)) {
    state.SkipWithError("the Node.js API docs are not unpacked (scripts/setup unpacks them)");
    return;
  }
  quorl::base::testing::TempTree dir;
  const std::string root = dir.Path("vault").string();
  fs::create_directories(root);
  // The pattern takes plain and compressed files alike, and gunzip replaces each .gz with its
  // unpacked note. If there is no .gz file, gunzip fails on the bare pattern and the benchmark is
  // skipped.
  if (std::system(("cp " + corpus + "/*.md* '" + root + "/' && gunzip -f '" + root + "/'*.gz").c_str()) != 0) {
    state.SkipWithError("copying the corpus failed");
    return;
  }
  int64_t notes = 0;
  int64_t bytes = 0;
  // The counting follows the unpacking, so the sizes are those the scan reads. Every entry counts
  // as a note, and ColdScan fails if the scan indexes another number.
  for (const auto& e : fs::directory_iterator(root)) {
    ++notes;
    bytes += static_cast<int64_t>(e.file_size());
  }
  ColdScan(state, root, notes, bytes);
}
BENCHMARK(BM_ColdScanNodejsDocs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// A vault opened and followed as the window does it.
struct Followed {
  // Counts the follow's steps and its reloads; failures go unheard.
  class Counted final : public follow::FollowReports {
   public:
    explicit Counted(Followed& f) : f_(f) {}
    void Changed(const follow::VaultChanges& changes) override {
      // A step that asks for a reload is counted in both counters; BM_WatchBurst takes a reload as
      // the sign of a lost signal.
      if (changes.ShouldReload) ++f_.reloads;
      ++f_.steps;
    }
    void Failed(const quorl::base::Error&) override {}

   private:
    Followed& f_;
  };

  // The scan, the refresh and the buffered repository all work on the rig's one index, so what the
  // follow writes is what Finds and the benchmarks read.
  explicit Followed(const std::string& dir) : rig(dir) {
    hub = std::make_shared<quorl::core::kernel::internal::adapterlib::watchhub::Hub>(
        std::make_shared<quorl::platform::watch::Inotify>());
    opener.watcher = std::make_shared<vaultwatch::Watcher>(
        quorl::core::kernel::internal::adapter::filesystem::vaultconfig::Options{}, hub);
    opener.scan = std::make_shared<scan::Scan>(rig.MakeScan());
    opener.Refresh = rig.MakeRefresh();
    opener.Buffered = std::make_shared<index::note::Buffered>(std::make_shared<index::note::Repository>(rig.db->Notes()));
  }
  quorl::base::Error Start(const std::string& root) {
    vault = VaultAt(root);
    auto [c, cancel_fn] = quorl::base::WithCancel(Context::Background());
    ctx = c;
    cancel = cancel_fn;
    // The watch is set up before the first read, so a file saved while that read is under way is
    // still noticed. The reports object keeps a reference to this Followed, which must stay where
    // it is.
    open = opener.Begin(ctx, vault, std::make_shared<Counted>(*this));
    // Returning here leaves the thread unstarted, which the destructor allows for by testing
    // joinable.
    if (open->GetUnwatchedReason()) return open->GetUnwatchedReason();
    // The thread uses open and ctx, so both have to be set before it starts.
    loop = std::thread([this] { open->Run(ctx); });
    // The first read runs on the caller's thread, so the vault is fully indexed when Start returns
    // without an error.
    return open->Read(ctx, nullptr).Err;
  }
  ~Followed() {
    // Canceling the context is what makes Run return, so it must come before the join, which would
    // otherwise wait forever. cancel is empty if Start was never called.
    if (cancel) cancel();
    if (loop.joinable()) loop.join();
  }
  bool Finds(const std::string& word) {
    // A failed search counts as not found, so a caller that polls simply tries again until its own
    // deadline.
    auto hits = rig.db->ChunkSearch().FindLexical(Context::Background(), vault.ID, {.Text = word, .Limit = 1});
    return hits && !hits->empty();
  }

  // Members are destroyed in reverse order, so the rig, declared first, closes the index after the
  // opener and the open vault are gone.
  Rig rig;
  std::shared_ptr<quorl::core::kernel::internal::adapterlib::watchhub::Hub> hub;
  follow::VaultOpener opener;
  Vault vault;
  Context ctx = Context::Background();
  quorl::base::CancelFunc cancel;
  std::shared_ptr<follow::OpenVault> open;
  std::thread loop;
  // The counters are atomic because the follow's thread can raise them while the benchmark reads
  // them.
  std::atomic<int> reloads{0};
  std::atomic<int> steps{0};
};

void BM_SaveToSearchable(benchmark::State& state) {
  quorl::base::testing::TempTree dir;
  const std::string root = dir.Path("vault").string();
  MakeNotes(root, static_cast<int>(state.range(0)), 1024);
  Followed f(dir.Path("").string());
  if (auto err = f.Start(root)) {
    state.SkipWithError(err.Message().c_str());
    return;
  }
  int round = 0;
  quorl::bench::RunTimed(state, [&]() -> quorl::base::Result<void> {
    // Each round has a new word, so a hit cannot come from an earlier save. The closing x keeps
    // the word of round 1 from being a prefix of that of round 10.
    const std::string word = "quorlfresh" + std::to_string(++round) + "x";
    // The file is always 10,240 bytes: in round 1 the word has 12 letters and digits, so 10,227
    // bytes of prose, the word and a newline. The stream is a temporary and closes at the end of
    // the statement, so the file is complete before the search begins.
    std::ofstream(root + "/saved.md", std::ios::trunc) << NoteText(round, 10 * 1024 - word.size() - 1) << word << "\n";
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!f.Finds(word)) {
      if (std::chrono::steady_clock::now() > limit) return quorl::base::Fail(quorl::base::NewError("never found"));
      // The pause keeps the polling from crowding out the indexing, at the price of up to about
      // half a millisecond added to the measured latency.
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return quorl::base::Ok();
  });
}
BENCHMARK(BM_SaveToSearchable)->ArgName("notes")->Arg(1000)->Arg(10'000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(200);

// A checkout-like burst: 20,000 new notes written at once into a followed
// vault. Either every path is refreshed or a lost signal leads to a scan;
// lost_signal says which, and the time is until the index holds them all;
// beside it the same paths refreshed directly (floor_s).
void BM_WatchBurst(benchmark::State& state) {
  constexpr int kBurst = 20'000;
  for (auto _ : state) {
    state.PauseTiming();
    quorl::base::testing::TempTree dir;
    const std::string root = dir.Path("vault").string();
    fs::create_directories(root);
    std::ofstream(root + "/first.md") << "# First\n";
    auto f = std::make_unique<Followed>(dir.Path("").string());
    if (auto err = f->Start(root)) {
      state.SkipWithError(err.Message().c_str());
      return;
    }
    state.ResumeTiming();
    const auto started = std::chrono::steady_clock::now();
    // The folder is new as well, with 200 subfolders of 100 notes, so the follow has to pick up
    // directories that appear during the burst.
    MakeNotes(root + "/burst", kBurst, 512);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    for (;;) {
      // A failed query leaves this at 0, and the loop goes on until the deadline.
      int64_t held = 0;
      (void)f->rig.db->read()
          .QueryRowContext(Context::Background(), "SELECT count(*) FROM sources WHERE kind = 'note'", {})
          .Scan(held);
      // The extra one is first.md, which was indexed by Start.
      if (held == kBurst + 1) break;
      if (std::chrono::steady_clock::now() > limit) {
        state.SkipWithError("the burst never settled");
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    state.PauseTiming();
    // This time includes writing the files, because the clock started before MakeNotes, while the
    // floor below starts with all files in place.
    const double followed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    state.counters["lost_signal"] = f->reloads.load() > 0 ? 1 : 0;
    state.counters["steps"] = f->steps.load();
    // The follow is stopped before the floor is measured, so that its thread does not compete for
    // the processor and the disk.
    f.reset();
    // The floor: the same paths refreshed directly into a fresh index, in
    // one call.
    std::vector<std::string> paths;
    for (const auto& e : fs::recursive_directory_iterator(root + "/burst")) {
      // The refresh takes paths relative to the vault, with forward slashes, such as
      // burst/f0/n0.md.
      if (e.is_regular_file()) paths.push_back(fs::relative(e.path(), root).generic_string());
    }
    quorl::base::testing::TempTree floor_dir;
    Rig floor_rig(floor_dir.Path("").string());
    const auto floor_start = std::chrono::steady_clock::now();
    auto direct = floor_rig.MakeRefresh()->Execute(Context::Background(), VaultAt(root), paths);
    const double floor = std::chrono::duration<double>(std::chrono::steady_clock::now() - floor_start).count();
    // Here the number is exactly kBurst, as first.md lies outside the folder the paths were
    // gathered from.
    if (direct.Err || direct.Value.Indexed.size() != kBurst) {
      state.SkipWithError("the direct refresh did not index every note");
      return;
    }
    state.counters["followed_s"] = followed;
    state.counters["floor_s"] = floor;
    state.counters["ratio"] = floor > 0 ? followed / floor : 0;
    state.ResumeTiming();
  }
}
BENCHMARK(BM_WatchBurst)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The full-text upkeep a changing scan ends with, on an index of about
// 100,000 chunks that a scan without upkeep has just filled.
class NoUpkeep final : public quorl::core::kernel::port::vault::IndexMaintenance {
 public:
  // Success is reported with nothing done, so the scan runs to its end and leaves all the upkeep
  // for the timed loop.
  quorl::base::Result<void> ReportChanges(const Context&) override { return quorl::base::Ok(); }
};

void BM_ReportChanges(benchmark::State& state) {
  quorl::base::testing::TempTree dir;
  const std::string root = dir.Path("vault").string();
  MakeNotes(root, 7'200, 3000);
  Rig rig(dir.Path("").string());
  auto sources = std::make_shared<index::Sources>(rig.db->Sources());
  // These are the ports MakeScan would pass, except that the maintenance does nothing and there is
  // no Walks.
  scan::Scan s({std::make_shared<vaultreader::Readers>(), std::make_shared<index::vault::Repository>(rig.db->Vaults()),
                std::make_shared<index::note::Repository>(rig.db->Notes()),
                std::make_shared<index::note::Queries>(rig.db->NoteQueries()), std::make_shared<NoUpkeep>(), sources},
               {}, false, nullptr);
  if (auto first = s.Execute(Context::Background(), VaultAt(root)); first.Err) {
    state.SkipWithError(first.Err.Message().c_str());
    return;
  }
  // The count is taken before the loop and only reported, to show how large the index was. It
  // stays 0 if the query fails.
  int64_t chunks = 0;
  (void)rig.db->read().QueryRowContext(Context::Background(), "SELECT count(*) FROM chunks", {}).Scan(chunks);
  auto maintenance = rig.db->Maintenance();
  for (auto _ : state) {
    if (auto done = maintenance.ReportChanges(Context::Background()); !done) {
      state.SkipWithError(done.error().Message().c_str());
    }
  }
  state.counters["chunks"] = static_cast<double>(chunks);
}
// One iteration only, because a second would meet an index that the first had already tended to.
BENCHMARK(BM_ReportChanges)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
