// The ports through which a vault is read into the index: a whole scan and
// the refresh of a batch of paths.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "core/kernel/domain/vaultreading/results.h"
#include "shared/note/domain/note.h"

namespace quorl::core::kernel::port::vaultport {

using domain::vaultreading::ScanResult;

// A scan's counts, kept also when it failed part way.
struct ScanOutcome {
  ScanResult Counts;
  base::Error Err;
};

// Receives a copy of the running counts after every saved batch.
using ScanProgress = std::function<void(const ScanResult&)>;

class Scanning {
 public:
  virtual ~Scanning() = default;
  virtual ScanOutcome Execute(const base::Context& ctx, const shared::note::domain::Vault& vault) = 0;
};

class ProgressScanning : public Scanning {
 public:
  virtual ScanOutcome ScanWithProgress(const base::Context& ctx, const shared::note::domain::Vault& vault,
                                       const ScanProgress& progress) = 0;
};

class Rebuildable {
 public:
  virtual ~Rebuildable() = default;
  // A copy of the scan that treats every note as changed when set.
  virtual std::shared_ptr<ProgressScanning> Rebuilding(bool should_rebuild) const = 0;
};

// What a refresh did with each path of its batch, each list in batch order.
struct RefreshResult {
  std::vector<std::string> Indexed;     // notes the index now holds as they are
  std::vector<std::string> Removed;     // nothing exists there any more
  std::vector<std::string> LeftAlone;   // not a file the vault holds
  std::vector<std::string> Unreadable;  // stat or read failed
  std::vector<std::string> Assets;      // existing files that are not notes

  // Indexed followed by Removed.
  std::vector<std::string> GetChangedPaths() const {
    std::vector<std::string> out = Indexed;
    out.insert(out.end(), Removed.begin(), Removed.end());
    return out;
  }

  friend bool operator==(const RefreshResult&, const RefreshResult&) = default;
};

// A refresh's lists, kept also when it failed part way.
struct RefreshOutcome {
  RefreshResult Lists;
  base::Error Err;
};

class Refreshing {
 public:
  virtual ~Refreshing() = default;
  virtual RefreshOutcome Execute(const base::Context& ctx, const shared::note::domain::Vault& vault,
                                 const std::vector<std::string>& paths) = 0;
};

}  // namespace quorl::core::kernel::port::vaultport
