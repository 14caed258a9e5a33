// The saved-search runner: it owns every run of a saved search and every
// write of a record file. It runs one search on the host and keeps its
// record; marks a vault's records stale after an index change and runs the
// due ones as one background batch; runs a search at once for a person who
// waits, ahead of the batch; checks queries; and tells watchers when a
// search runs and when it has new results.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/result.h"
#include "base/threads.h"
#include "tools-saved-search/backend/domain/resultcache/resultcache.h"
#include "tools-saved-search/backend/ports/ports.h"
#include "tools-saved-search/backend/usecase/refresh/locks.h"
#include "tools-saved-search/backend/usecase/savedsearch/savedsearch.h"
#include "tools-saved-search/backend/usecase/refresh/watchers.h"

namespace quorl::plugins::tools_saved_search::backend::refresh {

using resultcache::Problem;
using resultcache::Record;

struct Settings {
  // The cooldown between runs of one search.
  int64_t RefreshMinutes = 10;
};

// The services of one vault, each bound to it.
struct Vault {
  std::unique_ptr<ports::Notes> Notes;
  std::unique_ptr<ports::NoteLookup> Lookup;
  std::unique_ptr<ports::Search> Search;
  std::unique_ptr<ports::Store> Store;
};

using OpenVault = std::function<Vault(const std::string& vault)>;

// One saved search as the plugin's API reads it.
struct State {
  std::string ID;
  std::string Title;
  std::string Query;
  std::vector<Problem> Problems;
  refresh::Record Record;
  bool HasRecord = false;
  bool IsStale = false;
  bool IsRunning = false;
};

struct Options {
  OpenVault open;
  // Lent; they outlive the runner.
  const ports::Tasks* tasks = nullptr;
  const ports::Log* log = nullptr;
  std::function<Settings()> settings;
  // Shared with the runner's timers, which need to own their clock.
  std::shared_ptr<base::Clock> clock;
};

// A host problem's message, with its suggestion as "did you mean" when the
// message does not ask already.
std::string GetProblemMessage(const plugin::sdk::host::SearchProblem& problem);
std::vector<Problem> ConvertSearchProblems(const std::vector<plugin::sdk::host::SearchProblem>& problems);
// "the query has problems" once one has a line; else their messages joined.
std::string GetFailure(const std::vector<Problem>& problems);

inline constexpr char kTaskID[] = "saved-search-refresh";
inline constexpr char kTaskTitle[] = "Refreshing saved searches";
inline constexpr std::chrono::seconds kPollWait{30};
inline constexpr int64_t kPageSize = 100;

class Runner final : public savedsearch::Runner {
 public:
  explicit Runner(Options options);
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;
  // Ends the started tasks and waits for them.
  ~Runner() override;

  // Background upkeep.
  base::Result<void> MarkStale(const base::Context& ctx, const std::string& vault);
  base::Result<void> RunDue(const base::Context& ctx, const std::string& vault);
  void StartRunDue(const base::Context& ctx, const std::string& vault);
  std::vector<std::string> ListVaults() const;

  // For a person who waits. The record comes also beside an error.
  base::Partial<Record> RunNow(const base::Context& ctx, const std::string& vault,
                               const std::string& path) override;
  void StartRunNow(const base::Context& ctx, const std::string& vault, const std::string& path) override;
  void StartRunIfDue(const base::Context& ctx, const std::string& vault, const std::string& path);
  base::Result<std::vector<Problem>> CheckQuery(const base::Context& ctx, const std::string& vault,
                                                const std::string& query) override;
  base::Result<std::vector<Problem>> CheckNoteQuery(const base::Context& ctx, const std::string& vault,
                                                    const std::string& path, const std::string& query) override;
  base::Result<State> ReadState(const base::Context& ctx, const std::string& vault, const std::string& path);
  bool IsRunning(const std::string& vault, const std::string& path) const;
  // The changes of one search and the function that ends the watch.
  std::pair<Changes, std::function<void()>> Watch(const std::string& vault, const std::string& path);

  // Runs fn as a started task under ctx, which also ends when the runner
  // closes; for the plugin's own background calls.
  void Start(const base::Context& ctx, std::function<void(const base::Context&)> fn);

  // The runner's parts that the tests drive directly.
  Watchers& GetWatchers() { return watchers_; }
  VaultLocks& GetLocks() { return vaults_; }

 private:
  struct Job {
    std::string vault;
    refresh::Vault* services = nullptr;
    std::string path;
    plugin::sdk::host::SearchPriority priority = plugin::sdk::host::SearchPriority::kBackground;
    bool background = false;
  };
  struct Target {
    std::string ID;
    std::string Title;
    std::string Query;
    std::vector<Problem> Problems;
    std::string QueryHash;
  };
  struct Listed {
    std::string path;
    std::string name;
  };
  struct DueSearch {
    Listed search;
    bool isNew = false;
  };
  struct Due {
    bool due = false;
    bool isNew = false;
    bool watched = false;
    base::Time next;
  };
  struct Found {
    refresh::Record record;
    bool found = false;
  };
  struct Ran {
    plugin::sdk::host::SearchState state;
    std::vector<plugin::sdk::host::SearchResult> results;
  };
  struct Edit {
    uint64_t id = 0;
    base::CancelFunc cancel;
    bool isRun = false;
  };

  // One search.
  base::Time Now() const;
  static Target ReadTarget(const std::string& content, const plugin::sdk::host::domain::FileStat& stat);
  base::Result<Found> ReadRecord(const base::Context& ctx, const ports::Store& store, const std::string& name) const;
  base::Result<void> WriteRecord(const base::Context& ctx, const ports::Store& store, const std::string& name,
                                 const Record& record) const;
  base::Result<Record> Write(const base::Context& ctx, const std::string& name, const refresh::Vault& services,
                             const Record& record);
  std::string FindFileName(const base::Context& ctx, const refresh::Vault& services, const std::string& path) const;
  base::Partial<Record> Run(const base::Context& ctx, const Job& job);
  base::Partial<Record> RunBegun(const base::Context& ctx, const Job& job);
  base::Partial<Record> RunSteps(const base::Context& ctx, const Job& job);
  base::Result<Ran> RunSearch(const base::Context& ctx, const ports::Search& search, const std::string& query,
                              plugin::sdk::host::SearchPriority priority, bool background) const;
  base::Result<Record> RecordProblems(const base::Context& ctx, const std::string& name,
                                      const std::vector<Problem>& problems, const Job& job, const Target& target);
  Record RecordFailure(const base::Context& ctx, const std::string& name, const base::Error& failure,
                       const Job& job);
  static Record NewRecord(const std::string& path, base::Time computed, const Target& target,
                          const plugin::sdk::host::SearchState& state,
                          const std::vector<plugin::sdk::host::SearchResult>& results);

  // Due searches and batches.
  base::Result<std::vector<Listed>> ListSearches(const base::Context& ctx, const refresh::Vault& services) const;
  base::Result<void> DeleteOtherFiles(const base::Context& ctx, const std::vector<Listed>& searches,
                                      const refresh::Vault& services) const;
  Due CheckDueSearch(const base::Context& ctx, const std::string& vault, const std::string& path,
                     const std::string& name, const refresh::Vault& services, const Settings& settings,
                     base::Time now) const;
  base::Result<std::vector<DueSearch>> ListDueSearches(const base::Context& ctx, const std::string& vault,
                                                       const refresh::Vault& services);
  void Schedule(const std::string& vault, base::Time next);
  base::Result<void> RunBatch(const base::Context& ctx, const std::string& vault,
                              const std::vector<DueSearch>& due, refresh::Vault& services);
  // Whether the search is to run again after an interactive run, and the run's error.
  std::pair<bool, base::Error> RunQueuedSearch(const base::Context& ctx, const std::string& vault,
                                               refresh::Vault& services, const std::string& path,
                                               const std::string& name);

  // Interactive runs and edits.
  base::Partial<Record> RunNowBegun(const base::Context& ctx, const std::string& vault, const std::string& path);
  base::Result<void> RunIfDue(const base::Context& ctx, const std::string& vault, const std::string& path);
  std::pair<base::Context, std::function<void()>> StartEdit(const base::Context& ctx, const std::string& vault,
                                                            const std::string& path, bool is_run);
  uint64_t GetRunID(const std::string& vault, const std::string& path);
  void CancelRun(const std::string& vault, const std::string& path, uint64_t id);

  void Debug(std::string_view message, std::vector<std::pair<std::string, std::string>> values) const;

  OpenVault open_;
  const ports::Tasks* tasks_;
  const ports::Log* log_;
  std::function<Settings()> settings_;
  std::shared_ptr<base::Clock> clock_;
  VaultLocks vaults_;
  std::mutex records_;
  Watchers watchers_;
  std::mutex editsMu_;
  uint64_t nextEdit_ = 0;
  std::map<WatchKey, Edit> edits_;
  VaultTimers timers_;
  base::Threads started_;  // last: closed before everything its tasks reach
};

}  // namespace quorl::plugins::tools_saved_search::backend::refresh
