// Opening the index database: the version check (an unknown version is
// rebuilt, a newer one refused), the write pool of one connection, the
// migrations, the read pool, and the trimming of old removals from the
// change feed; and the open database, which hands every part of the program
// its repository.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "base/topic.h"
#include "core/kernel/adapter/index/changefeed/changefeed.h"
#include "core/kernel/adapter/index/chunk/chunk.h"
#include "core/kernel/adapter/index/chunk/files.h"
#include "core/kernel/adapter/index/chunk/search.h"
#include "core/kernel/adapter/index/chunk/vectors.h"
#include "core/kernel/adapter/index/note/cache.h"
#include "core/kernel/adapter/index/note/problems.h"
#include "core/kernel/adapter/index/note/queries.h"
#include "core/kernel/adapter/index/note/query_reads.h"
#include "core/kernel/adapter/index/note/repository.h"
#include "core/kernel/adapter/index/operationresult/operationresult.h"
#include "core/kernel/adapter/index/opentabs/opentabs.h"
#include "core/kernel/adapter/index/searchpolicy/searchpolicy.h"
#include "core/kernel/adapter/index/sources.h"
#include "core/kernel/adapter/index/trace.h"
#include "core/kernel/adapter/index/vault/vault.h"
#include "core/kernel/adapter/index/vector_index.h"
#include "core/kernel/adapter/index/version/version.h"
#include "core/kernel/port/vault/index_maintenance.h"
#include "core/kernel/port/window/loops.h"
#include "platform/sqlite/db.h"

namespace quorl::core::kernel::adapter::index {

// The options of Open.
struct Settings {
  // The synchronous pragma call, run last on every connection.
  std::string synchronous = "synchronous(NORMAL)";
  // Every statement of every pool is traced to log, timed by clock, only
  // when both are set.
  std::shared_ptr<const QueryClock> clock;
  std::shared_ptr<const QueryLog> log;
  // Whether note queries keep their answers in memory (see DB); without,
  // they read the file each time.
  bool cache_notes = true;
};

// The pragma calls every connection runs when it opens, in order.
std::vector<std::string> ConnectionPragmas(const Settings& settings);
// The write connection's: the same, without a mapping of the file.
std::vector<std::string> WriterPragmas(std::vector<std::string> pragmas);

struct PoolLimits {
  int max_open = 0;
  int max_idle = 0;
};
// The read pool for a machine with the given number of logical processors:
// that many open connections (at least 4) and half as many idle (at least 2).
PoolLimits ReadPoolLimits(int logical_processors);

// The fewest sources an index holds before its tables are analysed.
inline constexpr int64_t kAnalysedSources = 1000;

// FTS5's merge settings: its own defaults, and those of a bulk load.
inline constexpr int kAutomerge = 4;
inline constexpr int kCrisisMerge = 16;
inline constexpr int kBulkCrisisMerge = 64;
// The bytes of words a full-text table gathers in memory before it writes
// them out as a segment: FTS5's own, and that of a bulk load, which holds a
// whole bulk batch's words so that each batch becomes one segment (one
// segment in all needs no merging at the end).
inline constexpr int kHashSize = 1 << 20;
inline constexpr int kBulkHashSize = 96 << 20;

// Puts the usual merge settings back on every full-text table that holds
// others (left by a bulk load that never ended); writes nothing otherwise.
base::Result<void> RestoreMergeSettings(const base::Context& ctx, platform::sqlite::DB& write);

// The log pages a bulk load lets the write-ahead log grow to before it is
// copied into the file (64 MiB of 4 KiB pages; SQLite's own is 1,000): each
// batch rewrites pages the batch before wrote, and copying them once per
// batch wrote most of the file again and again, each time synced to disk.
inline constexpr int kBulkCheckpointPages = 16384;
inline constexpr int kCheckpointPages = 1000;
// The size the log file is cut back to once it is emptied, so that the
// room a bulk load took is given back.
inline constexpr int64_t kLogSizeLimit = int64_t{64} << 20;

// Builds again the indexes a bulk load drops (left out by one that never
// ended); writes nothing when they are there.
base::Result<void> RestoreBulkIndexes(const base::Context& ctx, platform::sqlite::DB& write);

// Upkeep after the index took in many changes.
class DatabaseMaintenance final : public port::vault::IndexMaintenance {
 public:
  DatabaseMaintenance(platform::sqlite::DB write, platform::sqlite::DB read)
      : db_(std::move(write)), read_(std::move(read)) {}
  // Lets SQLite analyse the tables that would benefit (once the index holds
  // kAnalysedSources sources), then merges the segments of each full-text
  // table; the first failure ends it ("optimize <table>: ...").
  base::Result<void> ReportChanges(const base::Context& ctx) override;
  // The full-text tables stop merging their segments as they grow (and
  // merge only once kBulkCrisisMerge pile up on a level): the optimize of
  // ReportChanges merges them all once instead of again and again. The
  // settings live in the file, so Open puts the usual ones back after a
  // load that never ended. The chunks' index by text hash is dropped for
  // the load and built once at its end (Open builds it again after a load
  // that never ended), and the log is copied into the file less often
  // (kBulkCheckpointPages); the index's rows are the same either way.
  base::Result<void> StartBulkLoad(const base::Context& ctx) override;
  base::Result<void> EndBulkLoad(const base::Context& ctx) override;
  // The writer's page cache holds most of what a scan wrote, which readers
  // map from the file anyway; each idle reader but one holds a mapping of
  // the file and a cache of its own (the resident size counts each mapping
  // apart). Both go; later work fills or opens again only what it needs.
  void ReleaseMemory(const base::Context& ctx) override;

 private:
  platform::sqlite::DB db_;
  platform::sqlite::DB read_;
};

// The open index. Shared by every task of the program between Open and Close.
// Besides the two pools it owns what every repository built from it shares:
// the change-feed and frontmatter publishers, the note query cache (emptied
// by every publication of the feed, by every filing or removal of a vault,
// and, as Open makes it, by any commit another program made to the file
// since the cache was last read) and the minimum length of a
// chunk that carries a vector. All of them start empty at each opening and
// live in memory only. The accessors
// build a fresh repository each call; nothing is opened by them.
// Also a vault's change feed as the window's loops read it; a loop that
// holds the index keeps it open while it runs.
class DB final : public port::window::VaultFeed {
 public:
  // coarse: a pool of one read connection of its own for the coarse bits
  // held in memory; without it coarse searches read the vector table.
  // memory: the coarse bits over that pool when made already (to observe
  // the write pool's connections); made here when null.
  // cache_notes: whether there is a note query cache at all.
  // note_file: a pool of one connection through which the cache follows
  // commits of other programs (none: it follows only this program's).
  DB(platform::sqlite::DB write, platform::sqlite::DB read, platform::sqlite::DB coarse = {},
     std::shared_ptr<chunk::CoarseMemory> memory = nullptr, bool cache_notes = true,
     platform::sqlite::DB note_file = {});

  // Every write, write transaction and migration goes through the write
  // pool (one connection); the read-only repositories read through the read
  // pool.
  platform::sqlite::DB& write() { return write_; }
  platform::sqlite::DB& read() { return read_; }
  // The change-feed publisher every writer publishes to after its commit.
  const std::shared_ptr<changefeed::Changes>& feed() const { return feed_; }

  // Files vaults in and takes them out; each change empties the note cache.
  vault::Repository Vaults() const;
  note::Repository Notes() const;
  chunk::Repository Chunks() const;
  const std::shared_ptr<note::FrontmatterChanges>& FrontmatterChanges() const { return frontmatter_; }
  const std::shared_ptr<changefeed::Changes>& FeedChanges() const { return feed_; }
  changefeed::Feed FileChanges() const { return changefeed::Feed(read_); }
  base::Listening WatchWrites(const shared::note::domain::VaultID& vault,
                              std::function<void()> written) const override {
    return feed_->Watch(vault, std::move(written));
  }
  base::Result<domain::filechange::Head> ReadHead(const base::Context& ctx,
                                                  const shared::note::domain::VaultID& vault) const override {
    return FileChanges().GetHead(ctx, vault);
  }
  base::Result<std::vector<domain::filechange::File>> ListFiles(const base::Context& ctx,
                                                                const shared::note::domain::VaultID& vault,
                                                                int64_t from, int64_t to) const override {
    return FileChanges().ListChangedFiles(ctx, vault, from, to);
  }
  DatabaseMaintenance Maintenance() const { return DatabaseMaintenance(write_, read_); }
  note::Queries NoteQueries() const { return note::Queries(read_, note_cache_); }
  note::QueryReads NoteQueryReads() const { return note::QueryReads(read_, note_cache_); }
  note::Problems NoteProblems() const { return note::Problems(read_); }
  chunk::Files ChunkFiles() const { return chunk::Files(read_); }
  chunk::Search ChunkSearch() const { return chunk::Search(read_, coarse_); }
  // The coarse bits in memory (null when off).
  const std::shared_ptr<chunk::CoarseMemory>& CoarseBits() const { return coarse_; }
  chunk::Vectors ChunkVectors() const { return chunk::Vectors(read_, minimum_); }
  // The facade of the vault scans, the indexing pipeline and the note
  // operations.
  index::Sources Sources() const;
  version::Repository TextVersions() const { return version::Repository(read_, write_); }
  opentabs::Repository OpenTabs() const { return opentabs::Repository(read_, write_); }
  searchpolicy::Repository SearchFloors() const { return searchpolicy::Repository(read_, write_); }
  // Keeps at most max_rows cached results.
  operationresult::Repository OperationResults(int64_t max_rows) const {
    return operationresult::Repository(write_, max_rows);
  }
  index::VectorIndex VectorIndex() const { return index::VectorIndex(write_, minimum_); }

  // Closes the read pool, then the write pool; the write pool's failure if
  // there is one, else the read pool's.
  base::Result<void> Close();

 private:
  platform::sqlite::DB write_;
  platform::sqlite::DB read_;
  std::shared_ptr<note::Cache> note_cache_;  // before feed_, which empties it on each publication
  std::shared_ptr<changefeed::Changes> feed_;
  std::shared_ptr<note::FrontmatterChanges> frontmatter_;
  std::shared_ptr<chunk::Minimum> minimum_;
  platform::sqlite::DB coarse_pool_;
  std::shared_ptr<chunk::CoarseMemory> coarse_;
  platform::sqlite::DB note_file_;
};

// Opens the index file at path (created when missing) and brings it to the
// current schema. A file that is not at a version this build knows or can
// migrate from is refused and left untouched, except an index of this
// program at an unknown version, which is deleted and built anew. After a
// failure nothing stays open.
base::Result<std::shared_ptr<DB>> Open(const base::Context& ctx, const std::string& path,
                                       const Settings& settings = {});

// Deletes path, then path + "-wal", then path + "-shm"; a missing file is no
// failure.
base::Result<void> RemoveIndexFiles(const std::string& path);

}  // namespace quorl::core::kernel::adapter::index
