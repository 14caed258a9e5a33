// The per-vault locks of the whole program.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/context.h"
#include "base/result.h"
#include "core/kernel/port/vaultport/vaultport.h"

namespace quorl::core::kernel::internal::adapter::filesystem::vaultwriter {

// The locks of one vault.
class VaultLock : public std::enable_shared_from_this<VaultLock> {
 public:
  // Takes the vault lock that use cases hold around a group of writes,
  // waiting until it is free or ctx ends (then ctx's error).
  base::Result<base::Hold> Hold(const base::Context& ctx);

  // Held by each single writing operation for its own duration.
  std::mutex& write() { return write_; }

  // Successful writes to the vault since the program started.
  uint64_t version() const { return version_.load(); }
  uint64_t NextVersion() { return version_.fetch_add(1) + 1; }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool held_ = false;
  std::mutex write_;
  std::atomic<uint64_t> version_{0};
};

// One table for the program, keyed by the vault folder made absolute with its
// links resolved; an entry lives as long as the program.
class Locks {
 public:
  std::shared_ptr<VaultLock> Find(const std::string& folder);

 private:
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<VaultLock>> by_root_;
};

// The folder made absolute, then with its links resolved; the step that
// fails leaves the key as far as it got.
std::string LockKey(const std::string& folder);

}  // namespace quorl::core::kernel::internal::adapter::filesystem::vaultwriter
