// Sources and chunks in the index: recording the files of a vault, cutting
// their texts into chunk rows that keep their row numbers across re-cuts,
// removing sources, and moving a path with everything under it.
//
// A chunk row holds where its text lies in the source, a place label and the
// SHA-256 of the text, never the text itself: the words go into contentless
// full-text tables under the chunk's row number.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "core/kernel/adapter/index/changefeed/changefeed.h"
#include "core/kernel/adapter/index/sqlwrite/sqlwrite.h"
#include "platform/embed/embed.h"
#include "platform/sqlite/db.h"
#include "shared/note/domain/chunk.h"
#include "shared/note/domain/words.h"

namespace quorl::core::kernel::adapter::index::chunk {

using shared::note::domain::ChunkID;
using shared::note::domain::VaultID;

// The statement files of this package.
const platform::embed::Files& EmbeddedFiles();

// "vault not in the index": the vault has no row. Reads answer it as an empty
// vault; writes fail with it.
const base::Error& ErrVaultNotInIndex();

// A file of a vault as the index records it.
struct Source {
  std::string Path;
  std::string Kind;  // a source kind word ("note", "pdf", ...)
  int64_t Size = 0;
  int64_t MTime = 0;  // nanoseconds since the Unix epoch; 0 when unknown
  std::string ContentHash;  // empty is stored as NULL
  std::string Recipe;       // empty is stored as NULL
  std::string Producer;     // empty is stored as NULL

  friend bool operator==(const Source&, const Source&) = default;
};

// One chunk of a cut. A large chunk lists the small chunks inside it; the
// Small list of a small chunk is not read.
struct Chunk {
  int64_t Start = 0;   // byte offset in the source's text
  int64_t Length = 0;  // bytes
  std::string Location;  // empty is stored as NULL
  std::string Text;      // hashed and indexed for its words, never stored
  std::vector<std::string> Opens;  // names of the sections the chunk opens
  std::vector<Chunk> Small;
  std::string Hash;  // Text's SHA-256 in hex when the caller has it; empty: hashed here

  friend bool operator==(const Chunk&, const Chunk&) = default;
};

struct Vector;

// The row number a chunk id names. Anything but a decimal signed 64-bit
// integer fails with "%q is no chunk of this index".
base::Result<int64_t> Row(const ChunkID& id);

// The cut of the note model as this package writes it.
std::vector<Chunk> FromDomain(const std::vector<shared::note::domain::Chunk>& chunks);

// The vault's row number through q (a pool or a transaction); no row fails
// with ErrVaultNotInIndex.
base::Result<int64_t> VaultRow(const base::Context& ctx, platform::sqlite::Querier& q, const VaultID& vault);

// --- Inside a write transaction the caller holds. ---

// Writes to the full-text tables held back to the end of a transaction that
// saves many sources. SQLite opens a savepoint for every statement that may
// change several rows, and each full-text table writes what it gathered to
// disk at every savepoint: interleaved with the other rows, each source's
// words became segments of their own, which merging then read again and
// again. Run in the order they were added, they leave the tables as writing
// them at once would. Holds the words of the sources saved since the last
// run, so it is bounded by the batch the caller saves.
class FullTextWrites {
 public:
  // A write of the source's words; name labels a failure ("<name>: <err>").
  void Add(int64_t source, std::string_view name, std::string_view query, platform::sqlite::Args args);
  // Whether words of the source are held: then they must run before its
  // old words are looked up through its rows.
  bool Holds(int64_t source) const { return sources_.contains(source); }
  // Runs the held writes in order and forgets them; the first failure ends it.
  base::Result<void> Run(const base::Context& ctx, sqlwrite::Transaction& tx);
  // The bytes of text held.
  size_t Bytes() const { return bytes_; }
  bool Empty() const { return writes_.empty(); }

 private:
  struct Write {
    std::string_view name;
    std::string_view query;  // statement texts live as long as the program
    platform::sqlite::Args args;
  };
  std::vector<Write> writes_;
  std::unordered_set<int64_t> sources_;
  size_t bytes_ = 0;
};

// Makes the source's chunks exactly the given cut. A chunk whose text and
// size class (small or large) were already there keeps that row, with its
// words, its coarse row and its vector; rows of vanished texts are deleted,
// and the vectors of texts that no chunk in the index holds any more are
// forgotten. With held, the words and section names go there, to be run
// before the transaction ends (what was held runs first when the source's
// old section names must go). is_new: the source's row was made in this
// transaction, so it has no chunks to read.
base::Result<void> Replace(const base::Context& ctx, sqlwrite::Transaction& tx, int64_t source, int64_t vault,
                           const std::vector<Chunk>& chunks, FullTextWrites* held = nullptr, bool is_new = false);

// Removes every chunk of the source with its words, section names and coarse
// rows. Vectors stay: a file that is gone may come back, and a vector costs a
// model call.
base::Result<void> Clear(const base::Context& ctx, sqlwrite::Transaction& tx, int64_t source);

// --- Operations with a transaction of their own. ---

// Writes through the write pool; publishes each committed write to its feed
// (none: nothing is published).
class Repository {
 public:
  Repository(platform::sqlite::DB write, std::shared_ptr<changefeed::Changes> feed)
      : db_(std::move(write)), feed_(std::move(feed)) {}

  // The same database, publishing to feed.
  Repository ReportingTo(std::shared_ptr<changefeed::Changes> feed) const { return Repository(db_, std::move(feed)); }

  // Records the source row only.
  base::Result<void> SaveSource(const base::Context& ctx, const VaultID& vault, const Source& source);
  // Records the source row and replaces its chunks.
  base::Result<void> SaveExtraction(const base::Context& ctx, const VaultID& vault, const Source& source,
                                    const std::vector<Chunk>& chunks);
  // Replaces the chunks of the source of that kind at path, leaving its row
  // as it is; records and publishes nothing. No such source fails with
  // "%s is not a %s the index holds".
  base::Result<void> ReplaceChunks(const base::Context& ctx, const VaultID& vault, std::string_view kind,
                                   std::string_view path, const std::vector<Chunk>& chunks);
  // Removes the sources of that kind at the paths; paths without one are
  // skipped. No paths: nothing happens, nothing is published.
  base::Result<void> RemoveSources(const base::Context& ctx, const VaultID& vault, std::string_view kind,
                                   const std::vector<std::string>& paths);
  // Moves what the vault holds at from and under it to to, first removing
  // what the move would displace. A vault the index does not hold has
  // nothing to move.
  base::Result<void> MoveSources(const base::Context& ctx, const VaultID& vault, std::string_view from,
                                 std::string_view to);

  // Stores the vectors kVectorBatch to a transaction (see vectors.h): each
  // chunk's coarse row afresh, and its vector kept by text and recipe
  // (rewritten only when it differs). A chunk that is gone gets no coarse
  // row; its vector is still kept. Publishes nothing.
  base::Result<void> SaveVectors(const base::Context& ctx, const std::vector<Vector>& vectors);
  // The same with batches of batch (positive) vectors, each committed and
  // followed by a passive checkpoint. At a failure the earlier batches stay.
  base::Result<void> SaveVectorsInBatches(const base::Context& ctx, const std::vector<Vector>& vectors,
                                          int64_t batch);

 private:
  void Publish(const VaultID& vault) const;

  platform::sqlite::DB db_;
  std::shared_ptr<changefeed::Changes> feed_;
};

}  // namespace quorl::core::kernel::adapter::index::chunk
