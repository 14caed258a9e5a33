// The host-wide switches many roles read (safe mode, closed for good, the
// shown vault's folder) and the gate that keeps rescans of the plugin folders
// and activations apart.
#pragma once

#include <mutex>
#include <shared_mutex>
#include <string>

#include "core/kernel/port/plugin/editor_hooks.h"

namespace quorl::core::kernel::internal::adapter::plugin::lifecycle {

class Mode final : public port::plugin::PluginVaultFolder {
 public:
  bool IsSafeMode() const {
    std::shared_lock lock(mu_);
    return isSafe_;
  }
  bool IsClosed() const {
    std::shared_lock lock(mu_);
    return isClosed_;
  }
  std::string GetVaultPath() const {
    std::shared_lock lock(mu_);
    return vaultPath_;
  }
  void SetVaultPath(std::string path) override {
    std::unique_lock lock(mu_);
    vaultPath_ = std::move(path);
  }
  // Only the teardown switches these.
  void SetSafe(bool on) {
    std::unique_lock lock(mu_);
    isSafe_ = on;
  }
  // Closed for good: nothing opens it again.
  void Close() {
    std::unique_lock lock(mu_);
    isClosed_ = true;
  }

 private:
  mutable std::shared_mutex mu_;
  bool isSafe_ = false;
  bool isClosed_ = false;
  std::string vaultPath_;
};

// Rescans hold the gate alone; activation requests share it.
class ScanGate {
 public:
  void HoldScan() { mu_.lock(); }
  void ReleaseScan() { mu_.unlock(); }
  void HoldStart() { mu_.lock_shared(); }
  void ReleaseStart() { mu_.unlock_shared(); }

  // Scoped forms.
  std::unique_lock<std::shared_mutex> Scan() { return std::unique_lock(mu_); }
  std::shared_lock<std::shared_mutex> Start() { return std::shared_lock(mu_); }

 private:
  std::shared_mutex mu_;
};

}  // namespace quorl::core::kernel::internal::adapter::plugin::lifecycle
