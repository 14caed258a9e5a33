// The change feed of each vault: entries recorded inside the index's write
// transactions, read by cursor on the reader pool, and published in process
// after each commit so that watchers know to read.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "base/topic.h"
#include "core/kernel/adapter/index/sqlwrite/sqlwrite.h"
#include "core/kernel/domain/filechange/filechange.h"
#include "core/kernel/port/filechange/feed.h"
#include "platform/embed/embed.h"
#include "platform/sqlite/db.h"
#include "shared/note/domain/words.h"

namespace quorl::core::kernel::adapter::index::changefeed {

using domain::filechange::SourceID;
using shared::note::domain::NoteType;
using shared::note::domain::VaultID;

// The statement files of the feed.
const platform::embed::Files& EmbeddedFiles();

// Removals older than this are dropped when the index opens: 183 days.
inline constexpr std::chrono::nanoseconds kRemovalAge{15'811'200'000'000'000};

// A source row as the feed compares it.
struct State {
  int64_t ID = 0;
  int64_t Size = 0;
  int64_t ModifiedAt = 0;  // nanoseconds since the Unix epoch
  std::string Hash;        // empty when the row has none
  changefeed::NoteType NoteType;  // empty when the source is no note
  bool IsFound = false;

  friend bool operator==(const State&, const State&) = default;
};

// Hands out the numbers of the entries one transaction records for one
// vault. The first number raises the feed's newest one in the index; the
// rest count on from it in memory, and Store writes the last one back. A
// batch of notes records two entries each, and raising the number in the
// index for each of them took a fifteenth of a first indexing. Store must
// run before the transaction ends, and nothing else may number entries of
// the vault in that transaction meanwhile.
class Numbers {
 public:
  explicit Numbers(int64_t vault_row) : vault_row_(vault_row) {}
  base::Result<int64_t> Next(const base::Context& ctx, sqlwrite::Transaction& tx);
  // Stores the newest number handed out, when the index does not hold it yet.
  base::Result<void> Store(const base::Context& ctx, sqlwrite::Transaction& tx);

 private:
  int64_t vault_row_;
  int64_t stored_ = 0;  // the newest number the index holds; 0 before the first
  int64_t last_ = 0;    // the newest number handed out
};

// --- Recording, inside the caller's write transaction; vault_row is the
// vault's row number in the index. ---

// Gives the vault a feed with a fresh identity unless it has one.
base::Result<void> OpenFeed(const base::Context& ctx, sqlwrite::Transaction& tx, int64_t vault_row);

// The source at path; IsFound false (and no error) when there is none.
base::Result<State> ReadState(const base::Context& ctx, sqlwrite::Transaction& tx, int64_t vault_row,
                              std::string_view path);

// After the caller stored the source at path, with the state read before it
// did: records "file.added" for a new row (or a row with another id),
// "file.changed" when size or modification time changed or both hashes are
// known and differ (marked under the earlier note type too), else nothing.
base::Result<void> RecordSaved(const base::Context& ctx, sqlwrite::Transaction& tx, int64_t vault_row,
                               std::string_view path, const State& before, Numbers* numbers = nullptr);

// Numbers and stores one entry of the source's event. Its note types are
// history (a JSON object) patched with the source's current note type and
// extra (when not empty), both under the new number. A repeated event moves
// the source's one entry of that event to the new number. With numbers, the
// number comes from there (for vault_row); without, from the index at once.
base::Result<void> Record(const base::Context& ctx, sqlwrite::Transaction& tx, int64_t vault_row, SourceID source,
                          std::string_view event, const NoteType& extra, std::string_view history,
                          Numbers* numbers = nullptr);

// Record for a note the caller just stored at path under a new source row,
// of type note_type, with an empty history and no extra type: the same entry,
// written from what the caller knows.
base::Result<void> RecordNew(const base::Context& ctx, sqlwrite::Transaction& tx, int64_t vault_row, SourceID source,
                             std::string_view event, std::string_view path, std::string_view note_type,
                             Numbers* numbers = nullptr);

// Before the caller deletes the source row: replaces every entry of the
// source with one "file.removed" that keeps the source's path and every
// note type its dropped entries had.
base::Result<void> RecordRemoved(const base::Context& ctx, sqlwrite::Transaction& tx, int64_t vault_row,
                                 SourceID source);

// Drops removals stored longer ago than age, first raising each feed's
// trimmed number to the newest of them. A failing statement is reported as
// "<statement name>: <error>".
base::Result<void> Trim(const base::Context& ctx, sqlwrite::Transaction& tx, std::chrono::nanoseconds age);

// --- Reading, on the reader pool. ---

class Feed final : public port::filechange::FileChangeFeed {
 public:
  explicit Feed(platform::sqlite::DB read) : db_(std::move(read)) {}

  base::Result<domain::filechange::Head> GetHead(const base::Context& ctx, const VaultID& vault) override;
  base::Result<std::vector<domain::filechange::Change>> ListFileChanges(const base::Context& ctx,
                                                                        const VaultID& vault,
                                                                        const std::vector<std::string>& events,
                                                                        int64_t since, int64_t up_to,
                                                                        int limit) override;
  // The distinct files of every entry numbered above since and at most
  // up_to, with each note type numbered above since (an empty type for an
  // entry without one). No order is promised.
  base::Result<std::vector<domain::filechange::File>> ListChangedFiles(const base::Context& ctx,
                                                                       const VaultID& vault, int64_t since,
                                                                       int64_t up_to);

 private:
  platform::sqlite::DB db_;
};

// --- Publishing, in process. ---

// Wakes watchers after each commit that may have recorded entries. A
// publication carries no data: a watcher reads the head and what it needs.
// Every watcher, of one vault or of all, listens to the one topic and hears
// each publication once, in the order the watches began, on the publishing
// task and outside the topic's lock, so it may start or end watches. A
// watch ends with its listening: once that is gone the function is not
// called again, and no call of it is under way.
// What a publication makes out of date before any watcher hears of it (a
// cache that answers reads through the index). Told on the publisher's own
// thread: the topic may hand a publication on from another publisher's, so
// a watcher of it could read through the cache before a subscriber emptied it.
class Stale {
 public:
  virtual ~Stale() = default;
  virtual void Invalidate() = 0;
};

class Changes {
 public:
  Changes() = default;
  explicit Changes(std::shared_ptr<Stale> stale) : stale_(std::move(stale)) {}

  // report runs on every publication of vault.
  base::Listening Watch(const VaultID& vault, std::function<void()> report);
  // report runs on every publication of any vault; a null report hears
  // nothing.
  base::Listening WatchAll(std::function<void()> report);
  void Publish(const VaultID& vault);

 private:
  // Every watcher hears of every vault and keeps to its own. Room for many:
  // each publication is handed on before its publisher goes on.
  base::Topic<VaultID> watchers_{{.capacity = 1024}};
  std::shared_ptr<Stale> stale_;
};

}  // namespace quorl::core::kernel::adapter::index::changefeed
