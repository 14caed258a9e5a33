// The index's main road: saving notes in batches through the note
// repository against the same rows written with plain statements in one
// transaction, and the search by words at 200,000 chunks against the bare
// full-text query. And one large note (100 KB and 400 KB, to show the cost
// grows with the text and no faster): saved again and again through the
// repository, cut as notes are, against the bare full-text writes of the
// same chunk texts; and searched by words against the bare full-text query.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/hash.h"
#include "core/kernel/adapter/index/chunk/search.h"
#include "core/kernel/adapter/index/note/repository.h"
#include "core/kernel/adapter/index/note/note.h"
#include "core/kernel/adapter/index/open.h"
#include "core/kernel/adapter/index/sqlwrite/sqlwrite.h"
#include "core/kernel/domain/chunking/notes.h"
#include "shared/note/markdown/parse.h"
#include "shared/note/domain/names.h"
#include "latency.h"
#include "base/testing/temp_tree.h"

namespace quorl::core::kernel::adapter::index {
namespace {

using shared::note::domain::Chunk;
using shared::note::domain::Heading;
using shared::note::domain::NoteChunks;
using shared::note::domain::VaultID;

const base::Context kCtx = base::Context::Background();
const VaultID kVault("01BENCHVAULT0000000000000");

// Words of a made-up language, ranked by how often they occur (Zipf).
class Words {
 public:
  explicit Words(uint32_t seed) : rng_(seed) {}

  // The word of rank r (0 is the most frequent): letters only, so that the
  // tokenizer keeps it whole.
  static std::string Word(int r) {
    std::string w;
    r += 27;
    while (r > 0) {
      w += static_cast<char>('a' + r % 26);
      r /= 26;
    }
    return w;
  }

  std::string Text(int words) {
    std::string out;
    for (int i = 0; i < words; ++i) {
      if (i > 0) out += ' ';
      out += Word(Rank());
    }
    return out;
  }

 private:
  static constexpr int kVocabulary = 20000;
  // Inverse of the Zipf cumulative weight, approximated by exp of a uniform
  // log-rank: cheap and heavy-tailed enough for ranking costs.
  int Rank() {
    std::uniform_real_distribution<double> u(0, std::log(kVocabulary));
    return std::min(kVocabulary - 1, static_cast<int>(std::exp(u(rng_))) - 1);
  }
  std::mt19937 rng_;
};

std::shared_ptr<DB> OpenWithVault(const base::testing::TempTree& folder, benchmark::State& state) {
  auto db = Open(kCtx, folder.Path("index.db").string());
  if (!db) {
    state.SkipWithError(db.error().Message().c_str());
    return nullptr;
  }
  if (auto made = (*db)->write().ExecContext(kCtx, "INSERT INTO vaults (identifier) VALUES (?)", {kVault.view()});
      !made) {
    state.SkipWithError(made.error().Message().c_str());
    return nullptr;
  }
  return *db;
}

// A note of about ten chunks (two passages of four small chunks each), five
// headings and eight links.
NoteChunks MakeNote(Words& words, const std::string& path) {
  NoteChunks nc;
  nc.Note.FileStat.Path = path;
  nc.Note.FileStat.Size = 4000;
  nc.Note.FileStat.ModTime = base::Time::FromUnixNanos(1'700'000'000'000'000'000);
  nc.Note.Title = shared::note::domain::Basename(path);
  nc.Note.Type = shared::note::domain::NoteType("note");
  nc.Recipe = "note-cut-1";
  for (int h = 0; h < 5; ++h) nc.Headings.push_back(Heading{2, words.Text(3), h * 10, h * 400});
  for (int l = 0; l < 8; ++l) {
    shared::note::domain::Link link;
    link.Target = shared::note::domain::Address{"name", words.Text(2)};
    link.Role = shared::note::domain::LinkRole("ref");
    nc.Note.Links.push_back(link);
  }
  for (int p = 0; p < 2; ++p) {
    Chunk large{p * 2000, 2000, "", words.Text(160), {}, {}};
    for (int s = 0; s < 4; ++s) {
      large.Small.push_back(Chunk{p * 2000 + s * 500, 500, nc.Headings[s].Text, words.Text(40),
                                  s == 0 ? std::vector<std::string>{nc.Headings[p].Text} : std::vector<std::string>{},
                                  {}});
    }
    nc.Chunks.push_back(std::move(large));
  }
  nc.Note.Headings = nc.Headings;
  return nc;
}

constexpr int kBatch = 100;

// Saves fresh notes in batches of 100 with save; the rate counts notes.
void RunBatches(benchmark::State& state,
                const std::function<base::Result<void>(DB&, const std::vector<NoteChunks>&)>& save) {
  quorl::base::testing::TempTree folder;
  auto db = OpenWithVault(folder, state);
  if (!db) return;
  Words words(1);
  int batch = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<NoteChunks> notes;
    for (int i = 0; i < kBatch; ++i) notes.push_back(MakeNote(words, base::Sprintf("b%d/n%d.md", batch, i)));
    ++batch;
    state.ResumeTiming();
    if (auto saved = save(*db, notes); !saved) {
      state.SkipWithError(saved.error().Message().c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  (void)db->Close();
}

// Through the note repository.
void BM_SaveNotes(benchmark::State& state) {
  RunBatches(state, [](DB& db, const std::vector<NoteChunks>& notes) {
    note::Repository repo(db.write(), std::make_shared<note::FrontmatterChanges>(), db.feed());
    return repo.Save(kCtx, kVault, notes);
  });
}
BENCHMARK(BM_SaveNotes)->Unit(benchmark::kMillisecond);

// The same rows written with plain prepared statements in one transaction:
// no reading back of earlier state, no feed, no reuse of chunk rows. The
// full-text rows are written after all the others, in the order made, as
// the repository holds them back: written between the others, each
// statement's savepoint would have every full-text table write out what it
// gathered so far.
base::Result<void> InsertRaw(sqlwrite::Transaction& tx, const std::vector<NoteChunks>& notes) {
  struct Words {
    std::string_view query;
    platform::sqlite::Args args;
  };
  std::vector<Words> words;
  // The repository's own statement for a heading's name, from its file.
  QUORL_ASSIGN_OR_RETURN(auto heading_name, note::EmbeddedFiles().ReadFile("sql/insert_heading_name.sql"));
  for (const NoteChunks& nc : notes) {
    const auto& n = nc.Note;
    int64_t source = 0;
    QUORL_RETURN_IF_ERROR(
        tx.QueryRowContext(kCtx,
                           "INSERT INTO sources (vault_id, path, kind, size, modified_at, recipe) "
                           "VALUES (1, ?, 'note', ?, ?, ?) RETURNING id",
                           {n.FileStat.Path, n.FileStat.Size, n.FileStat.ModTime.UnixNanos(), nc.Recipe})
            .Scan(source));
    QUORL_RETURN_IF_ERROR(tx.ExecContext(
        kCtx, "INSERT INTO notes (source_id, vault_id, folded_name, title, type) VALUES (?, 1, ?, ?, 'note')",
        {source, shared::note::domain::FoldName(n.Title), n.Title}));
    for (const Heading& h : nc.Headings) {
      QUORL_ASSIGN_OR_RETURN(auto heading, tx.ExecContext(kCtx,
                                                          "INSERT INTO headings (note_id, line, level, text) "
                                                          "VALUES (?, ?, ?, ?)",
                                                          {source, h.Line, h.Level, h.Text}));
      // The heading's name under the row just made, from the text at hand,
      // by the repository's own statement, read from its file.
      words.push_back({heading_name, {heading.last_insert_id, h.Text}});
    }
    words.push_back({"INSERT INTO titles_fts (rowid, text) VALUES (?, ?)", {source, n.Title}});
    for (size_t i = 0; i < n.Links.size(); ++i) {
      const auto& l = n.Links[i];
      QUORL_RETURN_IF_ERROR(tx.ExecContext(kCtx,
                                           "INSERT INTO links (note_id, position, scheme, target, folded_name, role) "
                                           "VALUES (?, ?, ?, ?, ?, ?)",
                                           {source, static_cast<int64_t>(i), l.Target.Scheme, l.Target.Value,
                                            shared::note::domain::FoldName(l.Target.Value), l.Role.view()}));
    }
    auto insert_chunk = [&](const Chunk& c, std::optional<int64_t> parent, bool has_words) -> base::Result<int64_t> {
      QUORL_ASSIGN_OR_RETURN(auto done, tx.ExecContext(kCtx,
                                                       "INSERT INTO chunks (source_id, vault_id, start, length, "
                                                       "parent_id, location, hash) VALUES (?, 1, ?, ?, ?, ?, ?)",
                                                       {source, c.Start, c.Length, parent, c.Location,
                                                        base::Sha256Hex(c.Text)}));
      if (has_words) {
        words.push_back({"INSERT INTO chunks_fts (rowid, text) VALUES (?, ?)", {done.last_insert_id, c.Text}});
      }
      if (!c.Opens.empty()) {
        words.push_back({"INSERT INTO sections_fts (rowid, text) VALUES (?, ?)", {done.last_insert_id, c.Opens[0]}});
      }
      return done.last_insert_id;
    };
    for (const Chunk& large : nc.Chunks) {
      QUORL_ASSIGN_OR_RETURN(int64_t parent, insert_chunk(large, std::nullopt, large.Small.empty()));
      for (const Chunk& small : large.Small) QUORL_RETURN_IF_ERROR(insert_chunk(small, parent, true));
    }
  }
  for (const Words& w : words) QUORL_RETURN_IF_ERROR(tx.ExecContext(kCtx, w.query, w.args));
  return base::Ok();
}

void BM_SaveNotesRawSQL(benchmark::State& state) {
  RunBatches(state, [](DB& db, const std::vector<NoteChunks>& notes) {
    return sqlwrite::InTransaction(kCtx, db.write(), [&](sqlwrite::Transaction& tx) { return InsertRaw(tx, notes); });
  });
}
BENCHMARK(BM_SaveNotesRawSQL)->Unit(benchmark::kMillisecond);

// --- Search by words at 200,000 chunks. ---

constexpr int kSources = 2000;
constexpr int kChunksPerSource = 100;
constexpr int kFolders = 20;  // a prefix of one folder holds 5% of the chunks

// One index of 200,000 chunks of about 60 words each, built once for every
// search benchmark of the run.
struct SearchIndex {
  quorl::base::testing::TempTree folder;
  std::shared_ptr<DB> db;
  std::string error;

  SearchIndex() {
    auto opened = Open(kCtx, folder.Path("index.db").string());
    if (!opened) {
      error = opened.error().Message();
      return;
    }
    db = *opened;
    Words words(7);
    auto built = sqlwrite::InTransaction(kCtx, db->write(), [&](sqlwrite::Transaction& tx) -> base::Result<void> {
      QUORL_RETURN_IF_ERROR(tx.ExecContext(kCtx, "INSERT INTO vaults (id, identifier) VALUES (1, ?)", {kVault.view()}));
      for (int s = 0; s < kSources; ++s) {
        int64_t source = 0;
        QUORL_RETURN_IF_ERROR(tx.QueryRowContext(kCtx,
                                                 "INSERT INTO sources (vault_id, path, kind, size, modified_at) "
                                                 "VALUES (1, ?, 'pdf', 1, 1) RETURNING id",
                                                 {base::Sprintf("folder%d/doc%d.pdf", s % kFolders, s)})
                                  .Scan(source));
        for (int c = 0; c < kChunksPerSource; ++c) {
          const std::string text = words.Text(60);
          QUORL_ASSIGN_OR_RETURN(auto done, tx.ExecContext(kCtx,
                                                           "INSERT INTO chunks (source_id, vault_id, start, length, "
                                                           "hash) VALUES (?, 1, ?, 400, ?)",
                                                           {source, c * 400, base::Sha256Hex(text)}));
          QUORL_RETURN_IF_ERROR(tx.ExecContext(kCtx, "INSERT INTO chunks_fts (rowid, text) VALUES (?, ?)",
                                               {done.last_insert_id, text}));
        }
      }
      return base::Ok();
    });
    if (!built) error = built.error().Message();
    (void)db->write().ExecContext(kCtx, "INSERT INTO chunks_fts (chunks_fts) VALUES ('optimize')");
  }
};

SearchIndex& Index() {
  static const auto index = std::make_unique<SearchIndex>();  // kept for the run, its folder removed at exit
  return *index;
}

// Words from the most frequent to the rare, spread over the ranks.
std::vector<std::string> QueryWords() {
  std::vector<std::string> out;
  for (int r : {0, 2, 5, 10, 30, 60, 100, 300, 600, 1000, 3000, 6000, 10000, 15000, 19000}) {
    out.push_back(Words::Word(r));
  }
  return out;
}

// Runs one query a round and reports the 50th and 99th percentile in ms.
template <typename Query>
void RunQueries(benchmark::State& state, Query&& query) {
  SearchIndex& index = Index();
  if (!index.error.empty()) {
    state.SkipWithError(index.error.c_str());
    return;
  }
  const auto words = QueryWords();
  size_t i = 0;
  bench::RunTimed(state, [&] { return query(*index.db, words[i++ % words.size()]); });
}

// Arg 0: the whole vault; 1: under the prefix of one folder.
void BM_FindLexical(benchmark::State& state) {
  const std::string prefix = state.range(0) != 0 ? "folder3/" : "";
  RunQueries(state, [&](DB& db, const std::string& word) -> base::Result<void> {
    chunk::Search search(db.read());
    QUORL_ASSIGN_OR_RETURN(auto results,
                           search.FindLexical(kCtx, kVault, {.Text = word, .PathPrefix = prefix, .Limit = 20}));
    benchmark::DoNotOptimize(results.data());
    return base::Ok();
  });
}
BENCHMARK(BM_FindLexical)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The floor: the full-text match ranked by bm25, nothing joined.
void BM_BareFTS(benchmark::State& state) {
  RunQueries(state, [&](DB& db, const std::string& word) -> base::Result<void> {
    QUORL_ASSIGN_OR_RETURN(auto rows, db.read().QueryContext(kCtx,
                                                             "SELECT rowid, bm25(chunks_fts) FROM chunks_fts WHERE "
                                                             "chunks_fts MATCH ? ORDER BY bm25(chunks_fts) LIMIT 20",
                                                             {"\"" + word + "\""}));
    int n = 0;
    while (rows.Next()) ++n;
    if (base::Error err = rows.Err()) return base::Fail(err);
    benchmark::DoNotOptimize(n);
    return base::Ok();
  });
}
BENCHMARK(BM_BareFTS)->Unit(benchmark::kMillisecond);

// --- One large note. ---

// A note of about bytes of prose: lines of twelve words, a heading every
// 300 words, and version's own word at its end. Each version draws its
// words apart, so that saving one over the other changes every chunk.
NoteChunks LargeNote(size_t bytes, int version) {
  Words words(3 + static_cast<uint32_t>(version));
  std::string text = "---\ntitle: Large\n---\n\n# Large\n\n";
  for (int i = 0; text.size() < bytes; ++i) {
    text += words.Text(12);
    text += ".\n";
    if (i % 25 == 24) text += base::Sprintf("\n## Part %d\n\n", i);
  }
  text += base::Sprintf("version%d\n", version);
  shared::note::domain::FileStat stat;
  stat.Path = "large.md";
  stat.Size = static_cast<int64_t>(text.size());
  stat.ModTime = base::Time::FromUnixNanos(1'700'000'000'000'000'000 + version);
  const shared::note::domain::Note note = shared::note::markdown::Parse(text, stat);
  return domain::chunking::CutNotes{}.Execute(std::span(&note, 1)).front();
}

// The chunk texts of a cut in the order the repository writes them.
std::vector<std::string> ChunkTexts(const NoteChunks& nc) {
  std::vector<std::string> out;
  for (const Chunk& large : nc.Chunks) {
    if (large.Small.empty()) out.push_back(large.Text);
    for (const Chunk& small : large.Small) out.push_back(small.Text);
  }
  return out;
}

// Arg 0: the note's bytes; arg 1: 1 for an index that holds 2,000 other
// notes besides. Two versions saved in turn, so each save replaces every
// chunk; the rate counts the text's bytes.
void BM_SaveLargeNote(benchmark::State& state) {
  quorl::base::testing::TempTree folder;
  auto db = OpenWithVault(folder, state);
  if (!db) return;
  const auto bytes = static_cast<size_t>(state.range(0));
  const std::vector<NoteChunks> versions[] = {{LargeNote(bytes, 0)}, {LargeNote(bytes, 1)}};
  note::Repository repo(db->write(), std::make_shared<note::FrontmatterChanges>(), db->feed());
  if (state.range(1) != 0) {
    Words words(9);
    for (int b = 0; b < 20; ++b) {
      std::vector<NoteChunks> notes;
      for (int i = 0; i < kBatch; ++i) notes.push_back(MakeNote(words, base::Sprintf("other%d/n%d.md", b, i)));
      if (auto saved = repo.Save(kCtx, kVault, notes); !saved) {
        state.SkipWithError(saved.error().Message().c_str());
        return;
      }
    }
  }
  int turn = 0;
  for (auto _ : state) {
    if (auto saved = repo.Save(kCtx, kVault, versions[turn++ % 2]); !saved) {
      state.SkipWithError(saved.error().Message().c_str());
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["chunks"] = static_cast<double>(ChunkTexts(versions[0][0]).size());
  (void)db->Close();
}
BENCHMARK(BM_SaveLargeNote)->Args({100'000, 0})->Args({400'000, 0})->Args({100'000, 1})->Unit(benchmark::kMillisecond);

// The floor: the same chunk texts written to the full-text table in one
// transaction, the previous version's rows deleted first.
void BM_SaveLargeNoteBareFTS(benchmark::State& state) {
  quorl::base::testing::TempTree folder;
  auto db = OpenWithVault(folder, state);
  if (!db) return;
  const auto bytes = static_cast<size_t>(state.range(0));
  const std::vector<std::string> versions[] = {ChunkTexts(LargeNote(bytes, 0)), ChunkTexts(LargeNote(bytes, 1))};
  int turn = 0;
  int64_t next = 1;
  for (auto _ : state) {
    const std::vector<std::string>& texts = versions[turn++ % 2];
    auto written = sqlwrite::InTransaction(kCtx, db->write(), [&](sqlwrite::Transaction& tx) -> base::Result<void> {
      QUORL_RETURN_IF_ERROR(tx.ExecContext(kCtx, "DELETE FROM chunks_fts WHERE rowid < ?", {next}));
      for (const std::string& text : texts) {
        QUORL_RETURN_IF_ERROR(
            tx.ExecContext(kCtx, "INSERT INTO chunks_fts (rowid, text) VALUES (?, ?)", {next++, text}));
      }
      return base::Ok();
    });
    if (!written) {
      state.SkipWithError(written.error().Message().c_str());
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  (void)db->Close();
}
BENCHMARK(BM_SaveLargeNoteBareFTS)->Arg(100'000)->Arg(400'000)->Unit(benchmark::kMillisecond);

// Arg 0: the note's bytes; arg 1: 0 through the chunk search, 1 the bare
// full-text query. The words searched: the last one (in one chunk) and a
// frequent one (in most).
void BM_FindWordsInLargeNote(benchmark::State& state) {
  quorl::base::testing::TempTree folder;
  auto db = OpenWithVault(folder, state);
  if (!db) return;
  const auto bytes = static_cast<size_t>(state.range(0));
  note::Repository repo(db->write(), std::make_shared<note::FrontmatterChanges>(), db->feed());
  if (auto saved = repo.Save(kCtx, kVault, {LargeNote(bytes, 0)}); !saved) {
    state.SkipWithError(saved.error().Message().c_str());
    return;
  }
  const std::string queries[] = {"version0", Words::Word(0)};
  const bool bare = state.range(1) != 0;
  size_t i = 0;
  bench::RunTimed(state, [&]() -> base::Result<void> {
    const std::string& word = queries[i++ % 2];
    if (bare) {
      QUORL_ASSIGN_OR_RETURN(auto rows, db->read().QueryContext(kCtx,
                                                                "SELECT rowid, bm25(chunks_fts) FROM chunks_fts WHERE "
                                                                "chunks_fts MATCH ? ORDER BY bm25(chunks_fts) LIMIT 20",
                                                                {"\"" + word + "\""}));
      int n = 0;
      while (rows.Next()) ++n;
      if (base::Error err = rows.Err()) return base::Fail(err);
      benchmark::DoNotOptimize(n);
      return base::Ok();
    }
    chunk::Search search(db->read());
    QUORL_ASSIGN_OR_RETURN(auto results, search.FindLexical(kCtx, kVault, {.Text = word, .Limit = 20}));
    benchmark::DoNotOptimize(results.data());
    return base::Ok();
  });
  (void)db->Close();
}
BENCHMARK(BM_FindWordsInLargeNote)
    ->Args({100'000, 0})
    ->Args({100'000, 1})
    ->Args({400'000, 0})
    ->Args({400'000, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorl::core::kernel::adapter::index
