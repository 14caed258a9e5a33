// A shown vault's scan and watch as the window's pass runner drives them;
// the follow use case's opening implements them.
#pragma once

#include <memory>

#include "base/context.h"
#include "base/error.h"
#include "core/kernel/port/vault/follow_reports.h"
#include "core/kernel/port/vaultport/indexing.h"
#include "shared/note/domain/note.h"

namespace quorl::core::kernel::port::vault {

// A vault's scan and watch, started; its first read of the notes is the
// index session's.
class StartedPasses : public vaultport::NoteReading {
 public:
  // The watch, until its context ends; returns at once when unwatched.
  virtual void Run(const base::Context& ctx) = 0;
  // Why the vault is not watched; null when it is.
  virtual base::Error Unwatched() const = 0;
  // Makes the vault's refresh current, and withdraws it again.
  virtual void Publish() = 0;
  virtual void Retire() = 0;
};

// Prepares a vault's scan and sets up its watch, without reading the vault.
class VaultPasses {
 public:
  virtual ~VaultPasses() = default;
  virtual std::shared_ptr<StartedPasses> Start(const base::Context& ctx, const shared::note::domain::Vault& vault,
                                               bool rebuild, std::shared_ptr<FollowReports> reports) = 0;
};

}  // namespace quorl::core::kernel::port::vault
