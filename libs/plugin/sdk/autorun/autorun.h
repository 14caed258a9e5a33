// Automatic runs over a vault's files: while its setting is on, a plugin
// works on the new and changed files that pass its file test (scans to
// recognise, recordings to transcribe) by itself. It follows the vault's
// file-change feed from a cursor in its store, keeps the files that still
// wait for a run in a pending record beside it, and after every pass asks
// the runs to start each pending file. A file leaves the record when it is
// done or when a run this process started for it has ended.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "base/signal.h"
#include "base/threads.h"
#include "plugin/sdk/host/changes/changes.h"
#include "plugin/sdk/host/client.h"
#include "plugin/sdk/host/feed.h"
#include "plugin/sdk/host/store.h"
#include "plugin/sdk/processenv/processenv.h"

namespace quorl::plugin::sdk::autorun {

namespace host = ::quorl::plugin::sdk::host;


inline constexpr std::string_view kPendingFile = "feed.pending.json";
inline constexpr std::string_view kCursorFile = "feed.cursor.json";

// What a start answers.
enum class State : int { kStarted = 1, kRunning = 2, kDone = 3 };

class Runs {
 public:
  virtual ~Runs() = default;
  virtual base::Result<bool> IsRunning(const base::Context& ctx, const std::string& vault, const std::string& path) = 0;
  virtual base::Result<State> Start(const base::Context& ctx, const std::string& vault, const std::string& path) = 0;
};

struct Vault {
  std::unique_ptr<host::FileChangeLister> Feed;
  std::unique_ptr<host::changes::Store> Store;
};

// Where the follower reads a vault's change feed and keeps its records.
class Vaults {
 public:
  virtual ~Vaults() = default;
  virtual Vault Open(const std::string& vault) const = 0;
};

// Each vault's change feed and store through the host's clients.
class HostVaults final : public Vaults {
 public:
  HostVaults(host::Client vaults, host::StoreClient stores) : vaults_(std::move(vaults)), stores_(std::move(stores)) {}
  Vault Open(const std::string& vault) const override;

 private:
  host::Client vaults_;
  host::StoreClient stores_;
};

// Whether the plugin works on the file at path; a pure test of the path.
using FileTest = bool (*)(std::string_view path);

// The vault of the window the user looks at.
class ShownVault {
 public:
  virtual ~ShownVault() = default;
  virtual base::Result<std::string> GetShownVaultID(const base::Context& ctx) = 0;
};

// What the plugin's reports say: "recognize " or "transcribe " before the
// path of a failed start; "walk the scans" or "walk the recordings" when the
// feed resets during a walk.
struct Names {
  std::string StartFailure;
  std::string WalkFailure;
};

// The pending files of a record, source id to path; none when the bytes
// are no record of this version.
std::optional<std::map<int64_t, std::string>> ParsePending(std::string_view bytes);
std::string EncodePending(const std::map<int64_t, std::string>& pending);

class Follower {
 public:
  // vaults, runs and report (none: failures go unreported) outlive the
  // follower.
  Follower(const Vaults& vaults, Runs& runs, FileTest test, Names names, const processenv::Reports* report);

  // One pass over the vault; passes of one vault never overlap.
  base::Result<void> Execute(const base::Context& ctx, const std::string& vault);

 private:
  struct VaultState {
    std::mutex mu;
    bool isLoaded = false;
    std::map<int64_t, std::string> pending;
    std::set<std::string> started;
  };
  std::shared_ptr<VaultState> GetVault(const std::string& vault);
  void Keep(VaultState& state, const std::vector<host::FileChange>& changes) const;
  void Track(VaultState& state, const host::FileChange& change) const;
  base::Result<void> Review(const base::Context& ctx, const Vault& v, VaultState& state) const;
  base::Result<void> StartPending(const base::Context& ctx, const std::string& vault, const Vault& v,
                                  VaultState& state);
  void Report(std::string_view what, const base::Error& err) const;

  const Vaults& open_;
  Runs& runs_;
  FileTest test_;
  Names names_;
  const processenv::Reports* report_;
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<VaultState>> vaults_;
};

class Automatic {
 public:
  // follower, shown and report (none: failures go unreported) outlive
  // this value.
  Automatic(Follower& follower, ShownVault& shown, std::string setting_key, const processenv::Reports* report);
  ~Automatic();
  Automatic(const Automatic&) = delete;
  Automatic& operator=(const Automatic&) = delete;

  // Exactly "true" under the key switches on; a switch from off to on runs
  // one pass over the shown vault on a task of its own.
  void UpdateSettings(const std::map<std::string, std::string>& values);
  // "onFilesChanged:<vault>" runs a pass over that vault while on.
  base::Result<void> HandleEvent(const base::Context& ctx, std::string_view event);
  // Ends the passes started by switching on and waits for them.
  void Close();

 private:
  Follower& follower_;
  ShownVault& shown_;
  std::string key_;
  const processenv::Reports* report_;
  std::atomic<bool> isOn_{false};
  base::Threads passes_;  // last
};

// The plugin's feed as its mount makes it: events may come before.
class Slot {
 public:
  void Set(std::shared_ptr<Automatic> feed);
  // Before the feed is set: success, nothing done.
  base::Result<void> HandleEvent(const base::Context& ctx, std::string_view event);

 private:
  std::mutex mu_;
  std::shared_ptr<Automatic> feed_;
};

}  // namespace quorl::plugin::sdk::autorun
