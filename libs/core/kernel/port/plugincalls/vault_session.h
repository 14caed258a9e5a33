// What the vault session of plugin calls asks of the program besides the
// vault list: the vault the window shows, each vault's index state, the
// index's changes on disk and the outcome of plugin writes. The host vault
// service's access holds them shared, as a call keeps the access it loaded
// while the composition may lend a new one.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "base/bounded_queue.h"
#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "core/kernel/domain/plugin/index_state.h"
#include "shared/note/domain/note.h"

namespace quorl::core::kernel::port::plugincalls {

using shared::note::domain::Vault;

// Empty signals that the index changed on disk. Capacity one: a burst
// while the reader is slow leaves one signal, never a backlog.
using MoveSignals = base::BoundedQueue<bool>;

// The vault a call works on when it names none: the one the window shows.
class DefaultVault {
 public:
  virtual ~DefaultVault() = default;
  virtual std::optional<Vault> GetDefaultVault() const = 0;
};

class IndexStates {
 public:
  virtual ~IndexStates() = default;
  virtual base::Result<domain::plugin::IndexState> Execute(const base::Context& ctx, const Vault& vault) const = 0;
};

class IndexMoves {
 public:
  virtual ~IndexMoves() = default;
  // Signals of the index database's changes until ctx ends (then closed).
  virtual base::Result<std::shared_ptr<MoveSignals>> WatchMoves(const base::Context& ctx) const = 0;
};

class WriteReports {
 public:
  virtual ~WriteReports() = default;
  // The outcome of one plugin call's writes to the vault.
  virtual void ReportWrites(const shared::note::domain::VaultID& vault, const std::vector<base::Error>& errors) const = 0;
};

}  // namespace quorl::core::kernel::port::plugincalls
