// Timed vault locks for plugins: a plugin that changes several files of a
// vault as one step holds the vault's lock through a lease, ended by its
// holder or, at the latest, when the lease time has passed, so a plugin that
// crashes or forgets cannot block the vault for longer.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/clock.h"
#include "base/context.h"
#include "base/result.h"
#include "core/kernel/port/plugincalls/plugincalls.h"
#include "core/kernel/port/vaultport/vaultport.h"
#include "shared/note/domain/note.h"

namespace quorl::core::kernel::usecase::vaulthold {

inline constexpr std::chrono::milliseconds kLeaseTime = std::chrono::seconds(120);

// One keeper for the program. A lease holds the vault lock that grouped note
// edits take; single file writes go on beside it.
class Locks final : public port::plugincalls::VaultLeases {
 public:
  // A lease ends hold after it was handed out, on clock (null: the system
  // clock).
  explicit Locks(std::shared_ptr<const port::vaultport::VaultLocks> locks,
                 std::shared_ptr<base::Clock> clock = nullptr, std::chrono::milliseconds hold = kLeaseTime);
  // Ends every lease still held.
  ~Locks();
  Locks(const Locks&) = delete;
  Locks& operator=(const Locks&) = delete;

  // Waits for the vault's lock (or ctx's end, whose error it gives) and
  // answers the lease's token: "lock-1", "lock-2", … never reused. The
  // holder (a plugin's id) is the only caller whose Release ends it.
  base::Result<std::string> Execute(const base::Context& ctx, const std::string& holder,
                                    const shared::note::domain::Vault& vault) override;
  // Ends the lease when holder holds it. Unknown, expired, released and
  // other holders' tokens are ignored.
  void Release(const std::string& holder, const std::string& token) override;
  // Ends every lease of the holder (its process stopped).
  void ReleaseHolder(const std::string& holder) override;

 private:
  struct Lease {
    std::string holder;
    base::Hold hold;
    base::Time expiry;
  };

  void Expire();
  // Under mu_: the expiry thread looks at the leases again.
  void WakeExpiry();

  std::shared_ptr<const port::vaultport::VaultLocks> locks_;
  std::shared_ptr<base::Clock> clock_;
  std::chrono::milliseconds hold_;
  std::mutex mu_;
  base::CancelFunc wake_;  // ends the expiry thread's current wait
  std::map<std::string, Lease> leases_;
  uint64_t count_ = 0;
  bool stopping_ = false;
  std::thread expiry_;
};

}  // namespace quorl::core::kernel::usecase::vaulthold
