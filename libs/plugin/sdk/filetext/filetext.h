// Text versions that a reader plugin makes from a vault file itself: the
// Writer turns a file into segments, stores them in the plugin's store and
// registers the version with the host; the Follower follows each vault's
// change feed and asks the Writer for every added or changed file of the
// reader's kind that has no version for its content. Reading runs only
// during a turn of the host's work queue, and each write shows as a host
// task. What a file becomes is the reader's part (Reading).
#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "base/threads.h"
#include "plugin/sdk/host/changes/changes.h"
#include "plugin/sdk/host/client.h"
#include "plugin/sdk/host/queue.h"
#include "plugin/sdk/host/store.h"
#include "plugin/sdk/host/text.h"
#include "plugin/sdk/processenv/processenv.h"
#include "shared/note/domain/textversion.h"

namespace quorl::plugin::sdk::filetext {

using VaultID = shared::note::domain::VaultID;

inline constexpr std::string_view kCursorFile = "feed.cursor.json";

// Where failures nobody waits for go: what was being done, and the error.
using Reports = processenv::Reports;

// The vault's files as the writer reads them.
class Files {
 public:
  virtual ~Files() = default;
  // With no vault named, the one the window shows.
  virtual base::Result<shared::note::domain::Vault> GetVault(const base::Context& ctx) const = 0;
  virtual base::Result<host::FileContent> Read(const base::Context& ctx, std::string_view path) const = 0;
};

// One vault's change feed and the store of its cursor.
struct Feed {
  std::unique_ptr<host::FileChangeLister> Changes;
  std::unique_ptr<host::changes::Store> Store;
};

// Where the follower finds each vault's feed.
class Feeds {
 public:
  virtual ~Feeds() = default;
  virtual Feed OpenFeed(const VaultID& vault) const = 0;
};

// What a reader made of one file's content.
class Made {
 public:
  virtual ~Made() = default;
  // Nothing but white space: no version is written.
  virtual bool IsBlank() const = 0;
  virtual base::Result<std::vector<shared::note::domain::TextSegment>> Segments(const base::Context& ctx) const = 0;
};

// What a file of the reader's kind becomes.
class Maker {
 public:
  virtual ~Maker() = default;
  // Reads the content. Errors that IsUnreadable accepts mean the file is
  // not of this kind (or may not be opened): no version and no failure.
  virtual base::Result<std::shared_ptr<const Made>> Make(const base::Context& ctx, std::string content) const = 0;
  virtual bool IsUnreadable(const base::Error& err) const = 0;
};

// The reader's part: which files, which versions, and what a file becomes.
struct Reading {
  // The extension, lower case with its dot (".pdf"), matched in any case.
  std::string Extension;
  std::string Key;
  std::string Kind;
  // Owned with the writer, so that it stays until the writer's tasks end.
  std::unique_ptr<const Maker> Reader;
  // The reader's mark on failures of Make and Segments: such a write fails
  // its task but not the follower's pass (a broken file is no fault of the
  // feed's, and it is not read again until it changes).
  base::Error Broken;
};

// The host's clients of one vault and the host's queue, as the writer uses
// them.
class WriterHost {
 public:
  virtual ~WriterHost() = default;
  virtual std::unique_ptr<Files> OpenVault(const VaultID& vault) const = 0;
  virtual std::unique_ptr<host::TextVersions> OpenTexts(const VaultID& vault) const = 0;
  virtual std::unique_ptr<host::StoreWriter> OpenStore(const VaultID& vault) const = 0;
  virtual const host::Queue& Queue() const = 0;
};

// Both lent; they outlive the writer. Without report, failures go unreported.
struct WriterPorts {
  const WriterHost* host = nullptr;
  const Reports* report = nullptr;
};

// Whether the last path element ends in the extension (".pdf"), any case.
bool HasExtension(std::string_view path, std::string_view extension);

// The host task of a write of path.
host::Task NewTask(std::string_view path);

class Writer {
 public:
  Writer(Reading reading, WriterPorts ports);
  virtual ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Starts a write of the file's version whatever versions exist, in a task
  // of its own; an empty vault is the shown one. A write of the same file
  // already under way, or a closed writer, starts nothing.
  base::Result<void> CreateText(const base::Context& ctx, const VaultID& vault, std::string_view path);
  // Writes the version when none matches the file's content.
  base::Result<void> WriteMissingText(const base::Context& ctx, const VaultID& vault, std::string_view path);
  // Cancels the writes under way and waits for them.
  void Close();
  // How many files were read whole (the cache's misses).
  size_t Parses() const;
  // Waits until no create task runs.
  base::Result<void> WaitIdle(const base::Context& ctx);
  // Whether the path is of the reader's kind.
  bool Follows(std::string_view path) const;

 private:
  struct Cached {
    std::string hash;
    std::shared_ptr<const Made> made;
  };
  base::Result<void> PutText(const base::Context& ctx, const VaultID& vault, std::string_view path, host::Task& task);
  base::Result<Cached> Read(const base::Context& ctx, const Files& files, std::string_view path);
  void FinishTask(const base::Context& ctx, host::Task& task, const base::Error& err);

  // Shared with the wake-ups of WaitIdle, which may run after it returned.
  struct Sync {
    std::mutex mu;
    std::condition_variable idle;
  };

  Reading reading_;
  WriterPorts ports_;
  std::shared_ptr<Sync> sync_ = std::make_shared<Sync>();
  std::mutex& mu_ = sync_->mu;
  bool isClosed_ = false;
  Cached last_;  // one entry, keyed by content hash
  size_t parses_ = 0;
  std::map<std::string, base::CancelFunc> running_;
  base::Threads tasks_;  // last: closed before what its tasks touch goes
};

class Follower {
 public:
  // feeds and report (none: failures go unreported) outlive the follower.
  Follower(Writer& writer, const Feeds& feeds, const Reports* report);
  ~Follower();
  Follower(const Follower&) = delete;
  Follower& operator=(const Follower&) = delete;

  // Starts the vault's follow task, or has the running one follow once more.
  void Wake(const base::Context& ctx, const VaultID& vault);
  // Stops the follow tasks and waits for them; later wakes do nothing.
  void Close();
  // Waits until no vault is being followed (for tests and shutdown order).
  base::Result<void> WaitIdle(const base::Context& ctx);

 private:
  struct Run {
    base::CancelFunc cancel;
    bool isAgain = false;
  };
  bool FollowOnce(const base::Context& ctx, const VaultID& vault);
  base::Result<void> Apply(const base::Context& ctx, const VaultID& vault, const std::vector<host::FileChange>& changes);
  base::Result<void> Review(const base::Context& ctx, const VaultID& vault, const host::FileChangeLister& lister);

  // Shared with the wake-ups of WaitIdle, which may run after it returned.
  struct State {
    std::mutex mu;
    std::condition_variable idle;
    bool isClosed = false;
    std::map<std::string, Run> runs;
  };

  Writer& writer_;
  const Feeds& feeds_;
  const Reports* report_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
  base::Threads tasks_;  // last
};

}  // namespace quorl::plugin::sdk::filetext
