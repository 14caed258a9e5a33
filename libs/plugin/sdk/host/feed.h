// The vault's file-change feed as the host keeps it, read a page at a time
// after a cursor, and the host's move watch as a queue of notices.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/bounded_queue.h"
#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "base/threads.h"
#include "plugin/sdk/host/frontmatter.h"

namespace quorl::plugin::sdk::host {

// "host: the file change query is not one the feed answers"
const base::Error& ErrFeedQuery();
// "host: the watch ended before it began"
const base::Error& ErrWatchNotBegun();

// The host's page size, also the largest it accepts.
inline constexpr int64_t kFeedPageMost = 1000;

struct FileChangeQuery {
  // A zero cursor asks for a fresh start (a reset).
  FileChangeCursor Since;
  // "file.added", "file.changed", "file.moved", "file.removed",
  // "note.frontmatterChanged"; the host refuses none.
  std::vector<std::string> Events;
  // 0: the host's page size.
  int64_t Limit = 0;
};

struct FileChange {
  int64_t SourceID = 0;
  // After a move, the new path.
  std::string Path;
  std::string Event;
  int64_t Seq = 0;

  friend bool operator==(const FileChange&, const FileChange&) = default;
};

struct FileChangePage {
  std::vector<FileChange> Changes;
  // Ask with this next time: after the page's last change when more follow,
  // else the feed's head.
  FileChangeCursor Next;
  // The host did not accept Since; no changes, Next is the head.
  bool IsReset = false;
  bool HasMore = false;
};

class FileChangeLister {
 public:
  virtual ~FileChangeLister() = default;
  // A query the host refuses matches ErrFeedQuery and keeps the RPC error.
  virtual base::Result<FileChangePage> ListFileChanges(const base::Context& ctx,
                                                       const FileChangeQuery& query) const = 0;
};

// One notice of the move watch: no error, the host's index moved on (read
// again); an error, the watch failed and ends.
struct Move {
  base::Error Err;
};

// A running move watch. Its one task follows the host's stream into Moves(),
// which holds at most one notice: the task waits for the reader. The queue
// closes after the last notice, when the stream ends or ctx ends;
// destroying the watch ends it and waits for the task.
class MoveWatch {
 public:
  MoveWatch() : moves_(1) {}
  ~MoveWatch() { Stop(); }
  MoveWatch(const MoveWatch&) = delete;
  MoveWatch& operator=(const MoveWatch&) = delete;

  base::BoundedQueue<Move>& Moves() { return moves_; }
  // The next notice; ErrQueueClosed once the watch is over.
  base::Result<Move> Next(const base::Context& ctx) { return moves_.Pop(ctx); }
  // Ends the watch and waits for its task; idempotent.
  void Stop() {
    if (cancel_) cancel_();
    threads_.Close();
  }

  // For WatchMoves: the end of the stream's context, and the task's owner.
  void Own(base::CancelFunc cancel) { cancel_ = std::move(cancel); }
  base::Threads& Threads() { return threads_; }

 private:
  base::BoundedQueue<Move> moves_;
  base::CancelFunc cancel_;
  base::Threads threads_;  // last
};

// "onFilesChanged:<vault>" gives the vault and true; anything else, the
// prefix alone included, ("", false).
std::pair<std::string, bool> ReadFilesChangedEvent(std::string_view event);

}  // namespace quorl::plugin::sdk::host
