// The lock that serialises work on one dependency folder, across threads of
// this process and across processes: an exclusive lock on the first byte of
// "<folder>.lock", released by the system when its holder ends.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "base/context.h"
#include "base/result.h"
#include "platform/rooted.h"

namespace quorl::core::kernel::adapter::provision {

// "the lock is held by another process"
const base::Error& ErrLockHeld();

// Waits d, or fails with the context's error as soon as it ends.
using SleepFunc = std::function<base::Result<void>(const base::Context&, std::chrono::nanoseconds)>;
base::Result<void> SleepContext(const base::Context& ctx, std::chrono::nanoseconds d);

class FolderLock {
 public:
  FolderLock() = default;
  explicit FolderLock(platform::File file) : file_(std::move(file)) {}
  FolderLock(FolderLock&&) noexcept = default;
  FolderLock& operator=(FolderLock&&) noexcept = default;
  ~FolderLock();

  bool IsHeld() const { return file_.IsOpen(); }
  // Unlocks and closes; the lock file stays. Later calls do nothing.
  base::Result<void> Release();

 private:
  platform::File file_;
};

// One try: ErrLockHeld when another holder (another handle of this process
// too) has the lock.
base::Result<FolderLock> AcquireFileLock(const std::string& path);
// Tries every 100 ms while another holder has the lock.
base::Result<FolderLock> LockFile(const base::Context& ctx, const std::string& path, const SleepFunc& sleep);

}  // namespace quorl::core::kernel::adapter::provision
