// Per-vault admission of saved-search runs: one run at a time per vault,
// interactive runs before background ones (a background holder is asked to
// yield as soon as an interactive run waits), and one batch pass at a time.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "base/semaphore.h"
#include "base/signal.h"

namespace quorl::plugins::tools_saved_search::backend::refresh {

// "an interactive run of the vault is waiting": the cause a background
// holder's run context ends with when it is to yield.
const base::Error& ErrInteractiveWaiting();

// Lets a lock go; running it again does nothing.
using Release = std::function<void()>;

struct BackgroundHold {
  base::Context Run;
  refresh::Release Release;
};

class VaultLocks {
 public:
  VaultLocks() = default;
  VaultLocks(const VaultLocks&) = delete;
  VaultLocks& operator=(const VaultLocks&) = delete;

  // Requests waiting for the vault's run lock, of both kinds.
  size_t Waiting(const std::string& vault) const;
  // Every vault that has been locked, sorted.
  std::vector<std::string> List() const;
  base::Result<Release> LockBatch(const base::Context& ctx, const std::string& vault);
  base::Result<Release> LockInteractive(const base::Context& ctx, const std::string& vault);
  // The run context ends when ctx does, when an interactive run starts to
  // wait (cause ErrInteractiveWaiting) and when the release runs.
  base::Result<BackgroundHold> LockBackground(const base::Context& ctx, const std::string& vault);

 private:
  struct Waiter {
    base::Signal ready;
    base::CancelCauseFunc cancel;  // background waiters only
  };
  struct Entry {
    bool isHeld = false;
    std::vector<std::shared_ptr<Waiter>> interactive;
    std::vector<std::shared_ptr<Waiter>> background;
    base::CancelCauseFunc cancelBackground;
    base::Semaphore batch{1};
  };

  Entry& GetEntry(const std::string& vault);  // mu_ held
  base::Result<Release> Wait(const base::Context& ctx, Entry& entry, const std::shared_ptr<Waiter>& waiter);
  void Unlock(Entry& entry);  // mu_ held
  Release NewRelease(Entry& entry);

  mutable std::mutex mu_;
  // Entries are never removed, so references to them stay valid.
  std::map<std::string, std::unique_ptr<Entry>> locks_;
};

}  // namespace quorl::plugins::tools_saved_search::backend::refresh
