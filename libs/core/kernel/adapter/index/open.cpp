#include "core/kernel/adapter/index/open.h"

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <thread>

#include "base/format.h"
#include "core/kernel/adapter/index/embedded.h"
#include "core/kernel/adapter/index/schema.h"
#include "core/kernel/adapter/index/sqlwrite/sqlwrite.h"
#include "platform/sqlite/sqlite_driver.h"
#include "platform/sqlite/vector_extension.h"
#include "platform/syserror.h"

namespace quorl::core::kernel::adapter::index {

namespace {

using platform::sqlite::ConnConfig;

constexpr const char* kFullTextTables[] = {"chunks_fts", "sections_fts", "titles_fts", "headings_fts"};

base::Error CloseError(platform::sqlite::DB& db) {
  auto closed = db.Close();
  return closed ? base::Error() : closed.error();
}

// A pool on the configuration, traced when the settings ask for it.
platform::sqlite::DB OpenSQLitePool(ConnConfig config, const std::string& trace_name, const Settings& settings) {
  auto connector = platform::sqlite::NewConnector(std::move(config));
  if (settings.clock && settings.log) {
    connector = NewTracedConnector(std::move(connector), trace_name, settings.clock, settings.log);
  }
  return platform::sqlite::DB::Open(std::move(connector));
}

// How the check opens the file so that it changes nothing: whether it is
// ours is read from its header before SQLite opens it. A file in
// write-ahead-log mode (its header's read and write versions are 2) without
// its log would get "-wal" and "-shm" files from a read-only open, so it is
// opened immutable. With a log beside it, a file that lacks the index's mark
// may be another program's: its log is read into the connection's own
// memory, so nothing appears beside it. Empty for a missing file, which the
// write pool creates.
std::optional<platform::sqlite::Access> CheckAccess(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    return platform::sqlite::Access::kReadOnly;  // SQLite reports why it cannot read it
  }
  unsigned char header[100] = {};
  const ssize_t n = ::pread(fd, header, sizeof header, 0);
  ::close(fd);
  if (n != static_cast<ssize_t>(sizeof header) || header[18] != 2 || header[19] != 2) {
    return platform::sqlite::Access::kReadOnly;
  }
  if (::access((path + "-wal").c_str(), F_OK) != 0) return platform::sqlite::Access::kImmutable;
  // The application id: four bytes at offset 68, most significant first.
  const int64_t application = (int64_t{header[68]} << 24) | (int64_t{header[69]} << 16) |
                              (int64_t{header[70]} << 8) | int64_t{header[71]};
  if (application == kIndexApplicationId) return platform::sqlite::Access::kReadOnly;
  return platform::sqlite::Access::kPrivateReadOnly;
}

// The version check on a short-lived read-only pool without pragmas, before
// anything writes to the file; an index of ours at an unknown version is
// deleted so that it is built anew.
base::Result<void> CheckFile(const base::Context& ctx, const std::string& path) {
  QUORL_ASSIGN_OR_RETURN(auto migrations, LoadMigrations(EmbeddedFiles()));
  const auto access = CheckAccess(path);
  if (!access) return base::Ok();
  auto pool = platform::sqlite::DB::Open(platform::sqlite::NewConnector(ConnConfig{path, {}, false, *access}));
  if (auto pinged = pool.Ping(ctx); !pinged) {
    return base::Fail(base::Join({base::Errorf("open the index at %s: %w", path, pinged.error()), CloseError(pool)}));
  }
  auto checked = CheckVersion(ctx, pool, path, migrations);
  base::Error err = base::Join({checked ? base::Error() : checked.error(), CloseError(pool)});
  if (!err) return base::Ok();
  if (base::Is(err, ErrUnknownVersion())) return RemoveIndexFiles(path);
  return base::Fail(err);
}

// Sets one FTS5 option of every full-text table.
base::Result<void> SetFullTextOption(const base::Context& ctx, platform::sqlite::DB& db, const char* option,
                                     int value) {
  for (const char* table : kFullTextTables) {
    const std::string t(table);
    if (auto done = sqlwrite::Exec(ctx, db, "INSERT INTO " + t + "(" + t + ", rank) VALUES(?, ?)",
                                   {std::string(option), int64_t{value}});
        !done) {
      return base::Fail(base::Errorf("set %s of %s: %w", option, t, done.error()));
    }
  }
  return base::Ok();
}

// Indexes a bulk load builds once from all their rows rather than row by
// row: their keys (the chunks' text hashes, the links' names and targets)
// come in no order, so every batch rewrote most of their pages, where one
// sort at the end writes each once. Only the forgetting of a vector looks
// chunks up by hash, and a first load forgets none; without the link indexes
// a look-up of backlinks during the load reads the vault's links in full,
// slower but with the same answer. The chunks' other indexes grow at their
// end in load order, which costs about what building them afterwards does,
// and the per-source and per-parent look-ups of a save or a search during
// the load need them. No statement may name one of these (INDEXED BY): it
// would fail while the index is gone. The sources' index by kind and path is
// named so and stays; the notes' index by folded name gained nothing
// measurable when built at the end (the load's time is in its words). The
// statements are the schema's own, so the indexes come back as they were.
struct DeferredIndex {
  const char* name;
  const char* table;
  const char* create;
};
constexpr DeferredIndex kBulkDeferredIndexes[] = {
    {"chunks_by_hash", "chunks", "CREATE INDEX IF NOT EXISTS chunks_by_hash ON chunks (hash)"},
    {"links_by_name", "links", "CREATE INDEX IF NOT EXISTS links_by_name ON links (folded_name)"},
    {"links_by_target", "links", "CREATE INDEX IF NOT EXISTS links_by_target ON links (scheme, target)"},
};

// Merges the segments of every full-text table into one; a table of one
// segment writes nothing.
base::Result<void> OptimizeFullText(const base::Context& ctx, platform::sqlite::DB& db) {
  for (const char* table : kFullTextTables) {
    const std::string t(table);
    if (auto done = sqlwrite::Exec(ctx, db, "INSERT INTO " + t + "(" + t + ") VALUES('optimize')"); !done) {
      return base::Fail(base::Errorf("optimize %s: %w", t, done.error()));
    }
  }
  return base::Ok();
}

int LogicalProcessors() {
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : static_cast<int>(n);
}

}  // namespace

std::vector<std::string> ConnectionPragmas(const Settings& settings) {
  return {
      "journal_mode(WAL)",      // readers never wait for the writer
      "foreign_keys(1)",        // deletes cascade
      "busy_timeout(5000)",     // wait on a locked database before reporting busy
      "mmap_size(268435456)",   // up to 256 MiB of the file mapped
      "temp_store(MEMORY)",     // temporary tables and indexes in memory
      "cache_size(-65536)",     // 64 MiB of page cache per connection
      settings.synchronous,     // NORMAL is safe with write-ahead logging
  };
}

std::vector<std::string> WriterPragmas(std::vector<std::string> pragmas) {
  // The writer reads through its page cache, which the end of each scan
  // empties: a mapping of its own would keep every page it ever touched
  // resident a second time beside the readers' (the resident size counts
  // each mapping of a page apart), for reads the cache serves as fast.
  for (std::string& pragma : pragmas) {
    if (pragma.starts_with("mmap_size(")) pragma = "mmap_size(0)";
  }
  return pragmas;
}

PoolLimits ReadPoolLimits(int logical_processors) {
  return PoolLimits{std::max(logical_processors, 4), std::max(logical_processors / 2, 2)};
}

base::Result<void> RemoveIndexFiles(const std::string& path) {
  for (const std::string& file : {path, path + "-wal", path + "-shm"}) {
    if (::unlink(file.c_str()) != 0 && errno != ENOENT) {
      return base::Fail(base::Errorf("delete the index %s: %w", file, base::MakeError<platform::SysError>(
                                                                           "remove", file, errno)));
    }
  }
  return base::Ok();
}

base::Result<void> DatabaseMaintenance::ReportChanges(const base::Context& ctx) {
  // Statistics of a handful of rows make every index look as selective as
  // the best one, and the plans made from them then walk whole indexes once
  // the vault grows (a burst of new notes after the first scan of a nearly
  // empty vault took ten times as long). Below kAnalysedSources SQLite's
  // own estimates serve better.
  int64_t sources = 0;
  if (auto counted = db_.QueryRowContext(ctx, "SELECT count(*) FROM sources").Scan(sources); !counted) {
    return base::Fail(base::Errorf("count the sources: %w", counted.error()));
  }
  // Analyse the tables that would benefit (0x2), with a limited analysis
  // (0x10), looking at every table (0x10000).
  if (sources >= kAnalysedSources) QUORL_RETURN_IF_ERROR(sqlwrite::Exec(ctx, db_, "PRAGMA optimize = 0x10012"));
  return OptimizeFullText(ctx, db_);
}

base::Result<void> DatabaseMaintenance::StartBulkLoad(const base::Context& ctx) {
  // The write pool has one connection, which keeps these while it lives; a
  // new one starts with SQLite's usual checkpoints.
  QUORL_RETURN_IF_ERROR(
      sqlwrite::Exec(ctx, db_, base::Sprintf("PRAGMA journal_size_limit = %d", kLogSizeLimit)));
  QUORL_RETURN_IF_ERROR(
      sqlwrite::Exec(ctx, db_, base::Sprintf("PRAGMA wal_autocheckpoint = %d", kBulkCheckpointPages)));
  for (const DeferredIndex& index : kBulkDeferredIndexes) {
    if (auto dropped = sqlwrite::Exec(ctx, db_, base::Sprintf("DROP INDEX IF EXISTS %s", index.name)); !dropped) {
      return base::Fail(base::Errorf("drop %s for the load: %w", index.name, dropped.error()));
    }
  }
  QUORL_RETURN_IF_ERROR(SetFullTextOption(ctx, db_, "automerge", 0));
  QUORL_RETURN_IF_ERROR(SetFullTextOption(ctx, db_, "hashsize", kBulkHashSize));
  return SetFullTextOption(ctx, db_, "crisismerge", kBulkCrisisMerge);
}

base::Result<void> DatabaseMaintenance::EndBulkLoad(const base::Context& ctx) {
  // The index and the merge of the load's segments first, while their pages
  // still join the log's: the next commit then copies the whole log into
  // the file once, without the segments the merge freed.
  QUORL_RETURN_IF_ERROR(RestoreBulkIndexes(ctx, db_));
  QUORL_RETURN_IF_ERROR(OptimizeFullText(ctx, db_));
  QUORL_RETURN_IF_ERROR(
      sqlwrite::Exec(ctx, db_, base::Sprintf("PRAGMA wal_autocheckpoint = %d", kCheckpointPages)));
  QUORL_RETURN_IF_ERROR(SetFullTextOption(ctx, db_, "automerge", kAutomerge));
  QUORL_RETURN_IF_ERROR(SetFullTextOption(ctx, db_, "hashsize", kHashSize));
  QUORL_RETURN_IF_ERROR(SetFullTextOption(ctx, db_, "crisismerge", kCrisisMerge));
  // The load's batches are freed by now, but the allocator keeps their pages
  // in the loading threads' arenas, where nothing after the load reuses
  // them: handed back, they no longer add to the program's resident size.
  (void)::malloc_trim(0);
  return base::Ok();
}

void DatabaseMaintenance::ReleaseMemory(const base::Context& ctx) {
  (void)sqlwrite::Exec(ctx, db_, "PRAGMA shrink_memory");
  if (read_) read_.CloseIdle(1);
  (void)::malloc_trim(0);
}

base::Result<void> RestoreBulkIndexes(const base::Context& ctx, platform::sqlite::DB& write) {
  for (const DeferredIndex& index : kBulkDeferredIndexes) {
    // An index of another schema (an older one, or none yet) has no such table.
    int64_t present = 0;
    if (auto got = write.QueryRowContext(ctx, "SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name = ?",
                                         {std::string(index.table)})
                       .Scan(present);
        !got) {
      return base::Fail(base::Errorf("look for %s: %w", index.table, got.error()));
    }
    if (present == 0) continue;
    if (auto made = sqlwrite::Exec(ctx, write, index.create); !made) {
      return base::Fail(base::Errorf("build %s again: %w", index.name, made.error()));
    }
  }
  return base::Ok();
}

base::Result<void> RestoreMergeSettings(const base::Context& ctx, platform::sqlite::DB& write) {
  // Only the options a bulk load sets; a table without them in its
  // configuration uses FTS5's defaults.
  struct Usual {
    const char* option;
    int value;
  };
  static constexpr Usual kUsual[] = {
      {"automerge", kAutomerge}, {"crisismerge", kCrisisMerge}, {"hashsize", kHashSize}};
  for (const char* table : kFullTextTables) {
    // An index that predates a table has no settings of it to restore.
    int64_t present = 0;
    if (auto got = write.QueryRowContext(ctx, "SELECT count(*) FROM sqlite_schema WHERE name = ?",
                                         {std::string(table) + "_config"})
                       .Scan(present);
        !got) {
      return base::Fail(base::Errorf("look for %s: %w", table, got.error()));
    }
    if (present == 0) continue;
    for (const Usual& usual : kUsual) {
      int64_t held = usual.value;
      auto read = write.QueryRowContext(ctx, "SELECT v FROM " + std::string(table) + "_config WHERE k = ?",
                                        {std::string(usual.option)})
                      .Get<int64_t>();
      if (!read) return base::Fail(base::Errorf("read %s of %s: %w", usual.option, table, read.error()));
      if (*read) held = **read;
      if (held == usual.value) continue;
      const std::string t(table);
      if (auto done = sqlwrite::Exec(ctx, write, "INSERT INTO " + t + "(" + t + ", rank) VALUES(?, ?)",
                                     {std::string(usual.option), int64_t{usual.value}});
          !done) {
        return base::Fail(base::Errorf("set %s of %s: %w", usual.option, t, done.error()));
      }
    }
  }
  return base::Ok();
}

DB::DB(platform::sqlite::DB write, platform::sqlite::DB read, platform::sqlite::DB coarse,
       std::shared_ptr<chunk::CoarseMemory> memory, bool cache_notes, platform::sqlite::DB note_file)
    : write_(std::move(write)),
      read_(std::move(read)),
      note_cache_(cache_notes ? std::make_shared<note::Cache>(note_file) : nullptr),
      // Every committed write that publishes may have changed what the cache
      // answered: it is emptied before any watcher hears of the write.
      feed_(std::make_shared<changefeed::Changes>(note_cache_)),
      frontmatter_(std::make_shared<note::FrontmatterChanges>()),
      minimum_(std::make_shared<chunk::Minimum>()),
      coarse_pool_(coarse),
      coarse_(memory           ? std::move(memory)
              : coarse ? std::make_shared<chunk::CoarseMemory>(std::move(coarse))
                       : nullptr),
      note_file_(std::move(note_file)) {}

vault::Repository DB::Vaults() const {
  return vault::Repository(write_, [cache = note_cache_] {
    if (cache) cache->Invalidate();
  });
}

note::Repository DB::Notes() const { return note::Repository(write_, frontmatter_, feed_); }

chunk::Repository DB::Chunks() const { return chunk::Repository(write_, feed_); }

index::Sources DB::Sources() const {
  return index::Sources(SourceQueries(chunk::Files(read_), chunk::Vectors(read_, minimum_)), Chunks(),
                        TextVersions());
}

base::Result<void> DB::Close() {
  // The note cache's loads read the read pool: they end first.
  if (note_cache_) note_cache_->Close();
  if (coarse_) coarse_->Close();
  if (coarse_pool_) (void)coarse_pool_.Close();
  if (note_file_) (void)note_file_.Close();
  auto read_closed = read_.Close();
  auto write_closed = write_.Close();
  if (!write_closed) return write_closed;
  return read_closed;
}

base::Result<std::shared_ptr<DB>> Open(const base::Context& ctx, const std::string& path,
                                       const Settings& settings) {
  // The coarse vector table needs the extension on every connection,
  // including the check's.
  if (auto registered = platform::sqlite::RegisterVectorExtension(platform::sqlite::DefaultVectorExtensionPath());
      !registered) {
    return base::Fail(base::Errorf("open the index at %s: %w", path, registered.error()));
  }
  QUORL_RETURN_IF_ERROR(CheckFile(ctx, path));

  const std::vector<std::string> pragmas = ConnectionPragmas(settings);
  // The coarse bits in memory watch the file through a connection of their
  // own: its data version moves with every other connection's commit. They
  // follow the write connection's own commits as it makes them. The pool
  // connects only once the memory is first used.
  platform::sqlite::DB coarse = OpenSQLitePool(ConnConfig{path, pragmas, false}, "coarse", settings);
  coarse.SetMaxOpenConns(1);
  coarse.SetMaxIdleConns(1);
  // Searches by words that read the memory rank on a connection of its own,
  // whose data version tells which state of the file the ranks are of: its
  // rows note it.
  ConnConfig words_config{path, pragmas, false};
  words_config.data_versions = true;
  platform::sqlite::DB words = OpenSQLitePool(std::move(words_config), "words", settings);
  words.SetMaxOpenConns(1);
  words.SetMaxIdleConns(1);
  auto memory = std::make_shared<chunk::CoarseMemory>(coarse, std::move(words));
  ConnConfig write_config{path, WriterPragmas(pragmas), true};
  write_config.observer = memory;
  platform::sqlite::DB write = OpenSQLitePool(std::move(write_config), "write", settings);
  write.SetMaxOpenConns(1);
  if (auto pinged = write.Ping(ctx); !pinged) {
    return base::Fail(base::Join({base::Errorf("open the index at %s: %w", path, pinged.error()), CloseError(write)}));
  }
  if (auto migrated = Migrate(ctx, write, path); !migrated) {
    return base::Fail(base::Join({migrated.error(), CloseError(write)}));
  }

  platform::sqlite::DB read = OpenSQLitePool(ConnConfig{path, pragmas, false}, "read", settings);
  const PoolLimits limits = ReadPoolLimits(LogicalProcessors());
  read.SetMaxOpenConns(limits.max_open);
  read.SetMaxIdleConns(limits.max_idle);
  if (auto pinged = read.Ping(ctx); !pinged) {
    base::Error read_closed = CloseError(read);
    base::Error write_closed = CloseError(write);
    return base::Fail(
        base::Join({base::Errorf("open the index at %s: %w", path, pinged.error()), read_closed, write_closed}));
  }

  auto trimmed = sqlwrite::InTransaction(ctx, write, [&](sqlwrite::Transaction& tx) {
    return changefeed::Trim(ctx, tx, changefeed::kRemovalAge);
  });
  if (trimmed) trimmed = RestoreMergeSettings(ctx, write);
  if (trimmed) trimmed = RestoreBulkIndexes(ctx, write);
  if (!trimmed) {
    base::Error read_closed = CloseError(read);
    base::Error write_closed = CloseError(write);
    return base::Fail(base::Join({trimmed.error(), read_closed, write_closed}));
  }
  // The note cache looks at the file's data version through a connection of
  // its own before each read: the commits of another program that writes
  // the file publish nothing here. It connects on the first note query.
  platform::sqlite::DB note_file;
  if (settings.cache_notes) {
    note_file = OpenSQLitePool(ConnConfig{path, pragmas, false}, "notes", settings);
    note_file.SetMaxOpenConns(1);
    note_file.SetMaxIdleConns(1);
  }
  return std::make_shared<DB>(std::move(write), std::move(read), std::move(coarse), std::move(memory),
                              settings.cache_notes, std::move(note_file));
}

}  // namespace quorl::core::kernel::adapter::index
