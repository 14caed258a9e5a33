// Which vault a window shows and how far that vault's background work has
// come. Every window request reads it, so each field is read and replaced
// on its own, under at most a lock held for a pointer copy.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/locked_shared.h"
#include "core/kernel/port/window/session.h"
#include "core/kernel/port/window/tasks.h"
#include "core/kernel/usecase/indexing/embedding.h"
#include "shared/note/domain/note.h"

namespace quorl::core::kernel::usecase::windowsession {

using shared::note::domain::Vault;

// A text replaced as a whole; one never set reads as empty.
class Reason {
 public:
  std::string Get() const;
  void Set(std::string why);

 private:
  base::LockedShared<const std::string> why_;
};

using port::window::VaultState;

class Runtime final : public usecase::indexing::ModelRecorder,
                      public port::window::VaultStates,
                      public port::window::ShownVault {
 public:
  VaultState GetVaultState() const override;
  // The shown vault's ID; empty before the first start.
  std::string ShownVaultID() const override { return GetCurrentVault().ID.str(); }

  // The shown vault; the zero Vault before the first start.
  Vault GetCurrentVault() const;
  void SetVault(Vault vault);

  // The shown vault's notes were scanned once (or no vault is shown).
  bool IsReady() const { return ready_.load(); }
  void SetReady(bool ready) { ready_.store(ready); }

  std::string GetError() const { return failure_.Get(); }
  void SetError(std::string why) { failure_.Set(std::move(why)); }
  std::string GetWatchError() const { return watch_failure_.Get(); }
  void SetWatchError(std::string why) { watch_failure_.Set(std::move(why)); }

  // The embedding model the index uses: the model first, then its recipe.
  void RecordModel(std::string_view model, std::string_view recipe) override;
  std::pair<std::string, std::string> GetModel() const;

 private:
  base::LockedShared<const Vault> vault_;
  std::atomic<bool> ready_{false};
  Reason failure_;
  Reason watch_failure_;
  Reason model_;
  Reason recipe_;
};

// The four values read one by one, not as one snapshot.
VaultState GetVaultState(const Runtime& runtime);

}  // namespace quorl::core::kernel::usecase::windowsession
