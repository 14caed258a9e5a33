// The services lent to the host endpoint as the program comes up: one
// immutable set, replaced whole by copy and swap, and read afresh by every
// call, so nothing is reopened when a service arrives.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "base/locked_shared.h"
#include "core/kernel/adapter/plugin/hostendpoint/vault/access.h"
#include "core/kernel/adapter/plugin/hostendpoint/vault/router.h"

namespace quorl::core::kernel::adapter::plugin::hostendpoint {

// The ports of the services still to come; each gains its operations with
// its service. The composition owns what they point at.
class ModelCalls {
 public:
  virtual ~ModelCalls() = default;
};
class RowLists {
 public:
  virtual ~RowLists() = default;
};
class TextVersions {
 public:
  virtual ~TextVersions() = default;
};
class WindowControl {
 public:
  virtual ~WindowControl() = default;
};
class SearchAccess {
 public:
  virtual ~SearchAccess() = default;
};
class WorkQueue {
 public:
  virtual ~WorkQueue() = default;
  // Drops the plugin's queued and running work.
  virtual void ClearPlugin(const std::string& pluginID) = 0;
};
class LogWriter {
 public:
  virtual ~LogWriter() = default;
};

// Every field may be empty.
struct Lent {
  const hostendpoint::ModelCalls* ModelCalls = nullptr;
  const hostendpoint::RowLists* RowLists = nullptr;
  std::optional<vault::Access> Vault;
  const hostendpoint::TextVersions* Texts = nullptr;
  const hostendpoint::WindowControl* Window = nullptr;
  const vault::List* VaultList = nullptr;
  const hostendpoint::SearchAccess* Search = nullptr;
  hostendpoint::WorkQueue* Work = nullptr;
  const hostendpoint::LogWriter* Logs = nullptr;

  // Model calls, vault access, work queue or search: what makes opening
  // the endpoint worth it.
  bool HasMainService() const { return ModelCalls != nullptr || Vault || Work != nullptr || Search != nullptr; }
};

class Lender final : public vault::Source {
 public:
  Lender() : current_(std::make_shared<const Lent>()) {}

  // Applies change to a copy of the current set and installs the copy.
  void Update(const std::function<void(Lent&)>& change) {
    std::lock_guard lock(mu_);
    auto next = std::make_shared<Lent>(*current_.load());
    change(*next);
    current_.store(std::move(next));
  }
  // The current set; never changed in place.
  std::shared_ptr<const Lent> Get() const { return current_.load(); }

  std::optional<vault::Access> GetPluginVault() const override { return Get()->Vault; }
  const vault::List* GetPluginVaultList() const override { return Get()->VaultList; }

 private:
  std::mutex mu_;  // one update at a time; readers only load
  base::LockedShared<const Lent> current_;
};

}  // namespace quorl::core::kernel::adapter::plugin::hostendpoint
