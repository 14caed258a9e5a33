// What a window without a shown vault needs of on-demand indexing: the
// change signals of the index, and the run outcomes it forgets when a vault
// changes on disk.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/bounded_queue.h"
#include "base/context.h"
#include "base/result.h"
#include "shared/note/domain/note.h"

namespace quorl::core::kernel::port::indexing {

// "the index does not contain this vault".
inline constexpr const char* kNotInIndex = "the index does not contain this vault";

// Reads a vault into the index.
class VaultIndexer {
 public:
  virtual ~VaultIndexer() = default;
  virtual base::Result<void> IndexVault(const base::Context& ctx, const shared::note::domain::Vault& vault) = 0;
};

// Whether the index holds a vault, as the on-demand runs ask it; the
// index's query implements it.
class VaultIndexed {
 public:
  virtual ~VaultIndexed() = default;
  virtual bool Execute(const base::Context& ctx, const shared::note::domain::Vault& vault) const = 0;
};

// Hears that a vault was read into the index again.
class VaultReads {
 public:
  virtual ~VaultReads() = default;
  virtual void ReportVaultRead(const shared::note::domain::Vault& vault) const = 0;
};

// Empty signals that something in the index changed.
using ChangeQueue = base::BoundedQueue<bool>;
struct ChangeSubscription {
  std::shared_ptr<ChangeQueue> signals;
  // Ends the subscription and closes its queue; a second call does nothing.
  std::function<void()> end;
};

class ChangeFeed {
 public:
  virtual ~ChangeFeed() = default;
  virtual ChangeSubscription Subscribe() = 0;
  // Never waits on a subscriber.
  virtual void ReportChange() = 0;
};

class RunOutcomes {
 public:
  virtual ~RunOutcomes() = default;
  // ctx's end cancels the runs in progress; index is lent and may be null.
  virtual void SetIndexer(std::optional<base::Context> ctx, VaultIndexer* index) = 0;
  // Forgets the vault's last outcome, so the next question runs again.
  virtual void Clear(const std::string& vault_id) = 0;
};

}  // namespace quorl::core::kernel::port::indexing
