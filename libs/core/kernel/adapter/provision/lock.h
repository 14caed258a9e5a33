// The lock that serialises work on one dependency folder, across threads of
// this process and across processes: an exclusive lock on the first byte of
// "<folder>.lock", released by the system when its holder ends.
#pragma once

#include <chrono>
#include <string>

#include "base/clock.h"
#include "base/context.h"
#include "base/result.h"
#include "platform/rooted.h"

namespace quorl::core::kernel::adapter::provision {

// "the lock is held by another process"
const base::Error& ErrLockHeld();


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
// Tries every 100 ms on clock while another holder has the lock.
base::Result<FolderLock> LockFile(const base::Context& ctx, const std::string& path, base::Clock& clock);

}  // namespace quorl::core::kernel::adapter::provision
