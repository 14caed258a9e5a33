// The port through which the follow loop hears of a vault's changes.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "shared/note/domain/note.h"

namespace quorl::core::kernel::port::vaultport {

// What a vault watch hands its consumer next.
struct VaultEvent {
  enum class Kind {
    Batch,   // Paths changed: vault-relative, each once
    Lost,    // changes may have been missed: the whole vault must be read
    Closed,  // the watch ended; nothing more comes
  };
  Kind kind = Kind::Closed;
  std::vector<std::string> Paths;

  friend bool operator==(const VaultEvent&, const VaultEvent&) = default;
};

// One running vault watch. Dropping the last handle ends it.
class VaultChanges {
 public:
  virtual ~VaultChanges() = default;
  // Waits for the next batch or lost signal. Paths keep gathering into one
  // batch while nobody takes it; lost signals merge into one. Fails with
  // ctx.Err() when ctx ends first.
  virtual base::Result<VaultEvent> Next(const base::Context& ctx) = 0;
};

class VaultWatcher {
 public:
  virtual ~VaultWatcher() = default;
  // Starts watching the vault until ctx ends. After the start no error is
  // reported: what goes wrong later comes as a lost signal.
  virtual base::Result<std::shared_ptr<VaultChanges>> WatchVault(const base::Context& ctx,
                                                                 const shared::note::domain::Vault& vault) = 0;
};

}  // namespace quorl::core::kernel::port::vaultport
