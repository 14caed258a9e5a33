// The indexing worker of one window: keeps the shown vault's index complete
// beyond what the scan and refresh write. It is driven by wakes (changed
// notes, changed other files, texts a plugin just registered), waits until
// the notes have been quiet before making vectors, shows its work as tasks
// and reports when the vault's index has settled after a change.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "core/kernel/domain/searchsource/searchsource.h"
#include "core/kernel/domain/task/task.h"
#include "core/kernel/domain/vaultreading/skips.h"
#include "core/kernel/port/indexing/progress.h"
#include "core/kernel/port/indexing/wake.h"
#include "core/kernel/port/indexing/written.h"
#include "core/kernel/port/window/events.h"
#include "core/kernel/usecase/indexing/reading.h"

namespace quorl::core::kernel::usecase::indexing {

using domain::task::Task;
using shared::note::domain::VaultID;

// Task ids the worker shows.
inline constexpr const char* kWalkTaskID = "walking the notes";
inline constexpr const char* kTextsTaskID = "indexing the file texts";
inline constexpr const char* kVectorsTaskID = "making the vectors";
// A notice while another program holds the vault's index and embeds nothing
// here: without it the user would see no vectors and no reason.
inline constexpr const char* kBusyTaskID = "vault index held elsewhere";
inline constexpr const char* kBusyAbout = "another program is indexing this vault";
// The vectors' task as a notice while the search source's model cannot be
// had (the source answers unavailable).
inline constexpr const char* kModelWaitTitle = "Search by meaning waits for its model";
inline constexpr const char* kModelWaitAbout =
    "Notes are searchable by their words. Search by meaning starts once its model has been downloaded, which "
    "needs the network.";

// Where the worker tells what it does; the window implements it.
class Events {
 public:
  virtual ~Events() = default;
  virtual void FinishTask(const std::string& id) = 0;
  virtual void ReportError(const base::Error& err) = 0;
  virtual void ReportNotes(const Vault& vault, int64_t notes) = 0;
  virtual void ReportTask(Task task) = 0;
  virtual void ReportTexts(const Vault& vault, const IndexResult& counts) = 0;
};

// Opens a fresh reading of a vault for each step of the worker; the
// composition builds it over the index. source may be null; rebuild makes
// the reading treat every note and text as changed.
class ReadingOpener {
 public:
  virtual ~ReadingOpener() = default;
  virtual base::Result<ReadWholeVault> Open(const base::Context& ctx,
                                            const std::shared_ptr<domain::searchsource::Source>& source,
                                            const Vault& vault, bool rebuild) const = 0;
};

// The opened vault's first reading of its notes, which a session runs
// before anything else.
using port::vaultport::NoteReading;

struct WorkerOptions {
  std::unique_ptr<const ReadingOpener> Reading;  // required
  std::shared_ptr<domain::searchsource::Source> Source;  // may be null
  std::unique_ptr<const port::indexing::VectorCounter> VectorCounts;  // may be null
  // Told when a vault's index has settled after a change; may be null.
  std::unique_ptr<port::window::IndexChangeEmitter> OnIndexChanged;
  indexing::Events* Events = nullptr;                    // required
  std::chrono::nanoseconds Debounce = std::chrono::seconds(8);
  base::Clock* Clock = nullptr;  // required; its After times the quiet
};

// What a vector step expects to do.
struct VectorPlan {
  int64_t Pending = 0;  // chunks expected to need vectors; 0 when no counts were read
  bool HasPending = false;
  int64_t Skipped = 0;  // chunks of cancelled sources counted at the last finished step
  uint64_t Generation = 0;

  // The figure a vector task shows as its whole, given the counts so far.
  int64_t GetTotal(const EmbedResult& counts) const;
};

class Worker;
class Pass;

namespace internal {

// The wait condition shared by every queue of one worker.
struct Bell {
  std::mutex mu;
  std::condition_variable cv;
};

// A queue of capacity one carrying no payload: posting to a full one drops
// the post, so any burst counts once. Guarded by its bell's mutex.
struct Slot {
  bool posted = false;
};

// The wake queues of one session.
struct ChannelWakes {
  VaultID vault;
  std::shared_ptr<Bell> bell;
  std::shared_ptr<Slot> sources;
  std::shared_ptr<Slot> notes;
  std::shared_ptr<Slot> read;

  void Post(Slot& slot) const;
  bool HasWakes() const;  // takes the bell's mutex
};

}  // namespace internal

// A vault's indexing as the window drives it.
class VaultSession {
 public:
  virtual ~VaultSession() = default;
  // Runs the vault's indexing until ctx ends, reading the vault with read
  // (a full rebuild when rebuild is set).
  virtual void Run(const base::Context& ctx, bool rebuild, NoteReading& read) = 0;
  // Asks the session to cut the texts of path again.
  virtual void ReportVersionsChanged(const Vault& vault, const std::string& path) = 0;
};

// Opens the indexing session of each vault the window shows.
class VaultSessions {
 public:
  virtual ~VaultSessions() = default;
  virtual std::shared_ptr<VaultSession> OpenSession(const Vault& vault) = 0;
};

// One showing of a vault in the window.
class Session final : public VaultSession {
 public:
  // Runs the session's pass until ctx ends; returns only then. rebuild makes
  // the first file-text step read every text again.
  void Run(const base::Context& ctx, bool rebuild, NoteReading& read_notes) override;
  // Records a text to cut now and wakes the pass.
  void RequestCut(const Vault& vault, const std::string& path);
  // The same, for a text version that changed.
  void ReportVersionsChanged(const Vault& vault, const std::string& path) override { RequestCut(vault, path); }

  const Vault& GetVault() const { return vault_; }

 private:
  friend class Worker;
  friend class Pass;
  Session(Worker& host, internal::ChannelWakes signals, Vault vault)
      : host_(host), signals_(std::move(signals)), vault_(std::move(vault)) {}
  std::map<std::string, Vault> Drain();

  Worker& host_;
  internal::ChannelWakes signals_;
  Vault vault_;
  std::mutex mu_;
  std::map<std::string, Vault> pending_;
};

class Worker final : public port::indexing::WrittenVaults, public port::indexing::IndexWake, public VaultSessions {
 public:
  explicit Worker(WorkerOptions options);
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // Opens the session for vault; from now on wakes reach it. Note wakes meant
  // for another vault are dropped; source and read wakes carry over. The
  // window stops one session before it opens the next.
  std::unique_ptr<Session> NewSession(const Vault& vault);
  std::shared_ptr<VaultSession> OpenSession(const Vault& vault) override { return NewSession(vault); }

  void WakeSources() override;
  void WakeNotes() override;
  // Wakes the notes only when the current session shows vault.
  void WakeWrittenVault(const VaultID& vault) override;
  // Takes paths off the skip lists; called with every batch of changed
  // paths before its wakes.
  void ClearSkips(std::span<const std::string> paths) override { skips_.Clear(paths); }

  domain::vaultreading::Skips& GetSkips() { return skips_; }
  VectorPlan PlanVectors(const base::Context& ctx, const Vault& vault);

 private:
  friend class Session;
  friend class Pass;
  friend struct WorkerProbe;  // tests post a wake as a late cut request does
  internal::ChannelWakes Current() const;
  void WakeRead();
  bool HasSource() const;

  WorkerOptions options_;
  domain::vaultreading::Skips skips_;
  mutable std::mutex wakes_mu_;
  internal::ChannelWakes wakes_;
};

// Wakes once when any write succeeded (a null error) or left the index
// outdated; other failures wake nothing. A null wake does nothing.
void ReportWrites(port::indexing::WrittenVaults* wake, const VaultID& vault, std::span<const base::Error> errors);

}  // namespace quorl::core::kernel::usecase::indexing
