// The list of registered vaults, as the vault use cases reach it. The
// settings keep the list; each port is the part one use case needs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "shared/note/domain/note.h"
#include "shared/note/domain/vaults.h"
#include "shared/note/domain/words.h"

namespace quorl::core::kernel::port::vault {

using shared::note::domain::Vault;
using shared::note::domain::VaultID;
using shared::note::domain::Vaults;

class VaultList {
 public:
  virtual ~VaultList() = default;
  // The registered vaults in list order.
  virtual base::Result<Vaults> List() const = 0;
};

class VaultLookup {
 public:
  virtual ~VaultLookup() = default;
  // The first vault of the list whose identity is text, whose name folds
  // like it, or whose folder is text made absolute; none for an empty text.
  virtual base::Result<std::optional<Vault>> FindVault(std::string_view text) const = 0;
};

class VaultByID {
 public:
  virtual ~VaultByID() = default;
  // The registered vault of the identity text; nothing found is a failure.
  virtual base::Result<Vault> Execute(std::string_view text) const = 0;
};

class LastVault {
 public:
  virtual ~LastVault() = default;
  // The listed vault opened last; none when none was recorded or it left
  // the list.
  virtual base::Result<std::optional<Vault>> GetLastVault() const = 0;
};

class VaultSaver {
 public:
  virtual ~VaultSaver() = default;
  // Replaces the listed vault of the same identity, or appends it.
  virtual base::Result<void> Save(const Vault& vault) = 0;
};

class VaultRemover {
 public:
  virtual ~VaultRemover() = default;
  // Takes the vault off the list.
  virtual base::Result<void> Remove(const VaultID& id) = 0;
};

class VaultRecorder {
 public:
  virtual ~VaultRecorder() = default;
  // Records the vault as the one opened last.
  virtual base::Result<void> RecordOpened(const VaultID& id) = 0;
};

// Everything the vault list offers, as one object.
class VaultRegistry : public virtual VaultList,
                      public virtual VaultLookup,
                      public virtual LastVault,
                      public virtual VaultSaver,
                      public virtual VaultRemover,
                      public virtual VaultRecorder {};

}  // namespace quorl::core::kernel::port::vault
