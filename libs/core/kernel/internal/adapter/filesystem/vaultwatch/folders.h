// The folder shape of a watched vault: which folders it is known to hold.
//
// Change events name single paths, but a folder removed or moved away takes
// its files without events of their own, and a folder moved in brings files
// without events. So the watch keeps the set of known folders to judge each
// event, and walks a newly seen folder for the files it brings.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "core/kernel/internal/adapter/filesystem/vaultreader/vaultreader.h"
#include "core/kernel/internal/adapterlib/watchhub/watchhub.h"
#include "platform/watch/event_queue.h"

namespace quorl::core::kernel::internal::adapter::filesystem::vaultwatch {

// The most entries a walk under a new folder visits before it gives up and
// asks for the whole vault.
inline constexpr int kMaxWalkEntries = 4096;

// What one event path asks of the watch.
struct Concern {
  std::optional<std::string> Path;  // vault-relative path to refresh
  bool IsWholeVault = false;
  std::string Folder;  // absolute path of a new folder to walk; empty for none

  friend bool operator==(const Concern&, const Concern&) = default;
};

struct WalkResult {
  std::vector<std::string> Paths;  // vault-relative
  bool IsWholeVault = false;

  friend bool operator==(const WalkResult&, const WalkResult&) = default;
};

// Shared by the task that judges events and the one that walks new folders;
// every use of the set holds the lock, the walks themselves do not.
class Folders {
 public:
  // Reads every folder of the vault; the shape comes back even when some
  // folder could not be read, with the first error met.
  static std::pair<std::unique_ptr<Folders>, base::Error> Read(
      std::shared_ptr<vaultreader::VaultReader> reader);

  // Reads the shape again and installs it, also when the read failed.
  base::Error Reload();

  // Asked before each new folder is read; null: none is asked. It must
  // outlive these folders.
  void SetPlacer(const adapterlib::watchhub::FolderPlacer* placer) { placer_ = placer; }
  bool IsKnownFolder(const std::string& rel) const;
  std::set<std::string> Known() const;

  // Judges one event path by what stands there now and, for a known
  // folder, by the kind of its event.
  Concern GetConcernedPaths(const std::string& abs,
                            platform::watch::EventKind kind = platform::watch::EventKind::Write);
  // The files the vault holds below a new folder, or the whole vault when
  // the walk failed or went past kMaxWalkEntries.
  WalkResult GetPathsUnder(const base::Context& ctx, const std::string& abs);

 private:
  explicit Folders(std::shared_ptr<vaultreader::VaultReader> reader) : reader_(std::move(reader)) {}
  static std::pair<std::set<std::string>, base::Error> ReadSet(const vaultreader::VaultReader& reader);
  void Add(const std::string& rel);
  void Remove(const std::string& rel);

  std::shared_ptr<vaultreader::VaultReader> reader_;
  const adapterlib::watchhub::FolderPlacer* placer_ = nullptr;
  mutable std::mutex mu_;
  std::set<std::string> indexed_;
};

}  // namespace quorl::core::kernel::internal::adapter::filesystem::vaultwatch
