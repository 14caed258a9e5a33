// What the desktop window's installation asks of the window session's use
// cases: showing a vault the user picked, the first start of a vault,
// flushing the pages before a close, the close itself and importing dropped
// files. The use cases implement these; the installation takes them by
// reference.
#pragma once

#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "shared/note/domain/note.h"

namespace quorl::core::kernel::port::window {

// What the page asks of the shown vault.
struct VaultState {
  shared::note::domain::Vault vault;  // zero when none is shown
  bool IsReady = false;               // the first scan finished
  std::string Error;                  // the last indexing failure
  std::string WatchError;             // why the vault is not watched

  friend bool operator==(const VaultState&, const VaultState&) = default;
};

class VaultStates {
 public:
  virtual ~VaultStates() = default;
  // The values read one by one, not as one snapshot.
  virtual VaultState GetVaultState() const = 0;
};

class VaultShowing {
 public:
  virtual ~VaultShowing() = default;
  virtual base::Result<void> ShowVault(const base::Context& ctx, const shared::note::domain::Vault& vault) const = 0;
};

class WindowStarting {
 public:
  virtual ~WindowStarting() = default;
  virtual void Execute(const base::Context& ctx, const shared::note::domain::Vault& vault) const = 0;
};

class PageFlushing {
 public:
  virtual ~PageFlushing() = default;
  // True when the window may close.
  virtual bool Execute(const base::Context& ctx) const = 0;
};

class WindowClosing {
 public:
  virtual ~WindowClosing() = default;
  // The closers' errors joined.
  virtual base::Result<void> Execute(const base::Context& ctx) const = 0;
};

// Follows the embedding model from the window's start on.
class ModelFollowing {
 public:
  virtual ~ModelFollowing() = default;
  virtual void Start(const base::Context& ctx) const = 0;
};

class FileImporting {
 public:
  virtual ~FileImporting() = default;
  // Never fails to its caller; failures show as the import's task.
  virtual void Execute(const base::Context& ctx, const shared::note::domain::Vault& vault, const std::string& folder,
                       const std::vector<std::string>& sources) const = 0;
};

}  // namespace quorl::core::kernel::port::window
