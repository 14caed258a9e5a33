// Indexing on demand: a window without a shown vault indexes a vault only
// when a plugin asks for its index state. The question is answered at once
// ("indexing" while the run goes on); the run shows as a window task, and
// the plugins' move watches hear of every change through Changes.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "base/bounded_queue.h"
#include "base/context.h"
#include "base/result.h"
#include "core/kernel/domain/plugin/index_state.h"
#include "core/kernel/port/indexing/ensure.h"
#include "core/kernel/port/indexing/ondemand.h"
#include "core/kernel/usecase/tasks/tasks.h"
#include "shared/note/domain/note.h"

namespace quorl::core::kernel::usecase::indexing {

using shared::note::domain::Vault;

// Signals that carry no data: something in the index changed. Each
// subscriber holds at most one pending signal, so a burst while it is slow
// coalesces and ReportChange never waits on a reader.
class Changes final : public port::indexing::ChangeFeed {
 public:
  using Queue = port::indexing::ChangeQueue;
  using Subscription = port::indexing::ChangeSubscription;

  Changes() = default;
  Changes(const Changes&) = delete;
  Changes& operator=(const Changes&) = delete;

  Subscription Subscribe() override;
  void ReportChange() override;

 private:
  std::mutex mu_;
  uint64_t next_ = 0;
  std::map<uint64_t, std::shared_ptr<Queue>> subscribers_;
};

// Reads a vault into the index; the edition's is the on-demand vault opener.
using port::indexing::VaultIndexer;

// What a claim found.
struct Claimed {
  VaultIndexer* index = nullptr;         // set only when the caller must start a run
  std::optional<base::Context> closing;  // ends when the program ends; with index only
  bool in_progress = false;
  std::string failure;  // the last run's error text
};

// The run state of every vault.
class RunState {
 public:
  virtual ~RunState() = default;
  virtual Claimed Claim(const Vault& vault) = 0;
  virtual void Clear(const std::string& vault_id) = 0;
  virtual void Record(const Vault& vault, const base::Result<void>& outcome) = 0;
};

// One run per vault at a time; a vault that succeeded or failed keeps that
// outcome until Clear (a change of the vault on disk).
class Runs final : public RunState, public port::indexing::RunOutcomes {
 public:
  // ctx's end is the closing signal handed to runs; index is lent, may be
  // null, and outlives every run it starts.
  void SetIndexer(std::optional<base::Context> ctx, VaultIndexer* index) override;
  Claimed Claim(const Vault& vault) override;
  void Clear(const std::string& vault_id) override;
  void Record(const Vault& vault, const base::Result<void>& outcome) override;

 private:
  std::mutex mu_;
  VaultIndexer* index_ = nullptr;
  std::optional<base::Context> closing_;
  std::set<std::string> indexed_;
  std::set<std::string> running_;
  std::map<std::string, std::string> failures_;
};

// Whether the index holds a vault; an error counts as not.
using port::indexing::kNotInIndex;
// The window task title of a run.
inline constexpr const char* kIndexingTitle = "Indexing the vault";
// The window task id of a run for a vault: "indexing\t" and its id.
std::string IndexingTaskID(const std::string& vault_id);

// Answers a vault's index state, starting a run in the background when the
// vault was neither indexed nor failed nor running. Runs still going when it
// is destroyed are waited for, so it must outlive nothing they touch.
class EnsureIndexed final : public port::indexing::IndexEnsuring {
 public:
  EnsureIndexed(RunState& runs, const port::indexing::VaultIndexed& indexed, tasks::TaskSink& tasks, Changes& changes)
      : runs_(runs), indexed_(indexed), tasks_(tasks), changes_(changes) {}
  EnsureIndexed(const EnsureIndexed&) = delete;
  EnsureIndexed& operator=(const EnsureIndexed&) = delete;
  ~EnsureIndexed() override;

  domain::plugin::IndexState Execute(const base::Context& ctx, const Vault& vault) override;
  // Returns once no run task is left.
  void Wait();

 private:
  void RunTask(base::Context ctx, base::CancelFunc cancel, Claimed claim, Vault vault, bool user_started);

  RunState& runs_;
  const port::indexing::VaultIndexed& indexed_;
  tasks::TaskSink& tasks_;
  Changes& changes_;
  std::mutex mu_;
  std::condition_variable idle_;
  int active_ = 0;
};

}  // namespace quorl::core::kernel::usecase::indexing
