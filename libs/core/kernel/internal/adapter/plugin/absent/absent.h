// What the rest of the system gets in place of the plugin host when the
// program runs without one, or in safe mode: Runtime refuses every request
// for a plugin with an UnavailableError that says why, lists nothing and
// drops every notification; Settings accepts and forgets. The callers treat
// the refusals as they treat the real roles' refusals.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "core/kernel/domain/plugin/dependencies.h"
#include "core/kernel/domain/plugin/failure.h"
#include "core/kernel/domain/plugin/records.h"
#include "core/kernel/internal/adapter/plugin/bridge/lease.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/plugin_registry.h"
#include "core/kernel/internal/adapter/pluginnotify/pluginnotify.h"
#include "core/kernel/port/plugin/plugin.h"
#include "core/kernel/port/settings/settings.h"
#include "plugin/catalog/manifest/manifest.h"
#include "shared/note/domain/chunk.h"
#include "shared/note/domain/note.h"

namespace quorl::core::kernel::internal::adapter::plugin::absent {

using domain::plugin::UnavailableReason;

// "quorl is running in safe mode".
const base::Error& ErrSafeMode();

class Runtime final : public bridge::Activator {
 public:
  // Without a plugin host: "plugin <id> is not installed".
  static Runtime NotInstalled() { return Runtime(UnavailableReason::kNotInstalled, {}); }
  // In safe mode: "plugin <id> is disabled: quorl is running in safe mode".
  static Runtime SafeMode() { return Runtime(UnavailableReason::kDisabled, ErrSafeMode()); }

  Runtime(UnavailableReason reason, base::Error cause) : Reason(reason), Cause(std::move(cause)) {}

  base::Result<domain::plugin::Endpoint> EnsureActive(const base::Context& ctx, const std::string& pluginID,
                                                      const domain::plugin::Holder& holder) override;
  base::Result<domain::plugin::Endpoint> EnsureActiveForQuestion(const base::Context& ctx, const std::string& pluginID,
                                                                 const domain::plugin::Holder& holder) override;
  void Release(const std::string&, std::string_view, const domain::plugin::Holder&) override {}
  void ReleaseQuestion(const std::string&, std::string_view, const domain::plugin::Holder&) override {}

  base::Result<std::optional<domain::plugin::Failure>> RetryPlugin(const base::Context& ctx,
                                                                   const std::string& pluginID);
  base::Result<lifecycle::Discovered> ResolveCapability(const std::string& capability) const;
  std::optional<lifecycle::Discovered> ResolveService(const std::string&) const { return std::nullopt; }
  std::optional<lifecycle::Discovered> GetPlugin(const std::string&) const { return std::nullopt; }
  std::optional<shared::note::domain::NoteProfile> ResolveNoteProfile(const std::string&) const { return std::nullopt; }
  std::vector<lifecycle::Info> GetPluginInfos() const { return {}; }
  bool IsPluginEnabled(const std::string&) const { return false; }
  bool IsEnabled(const std::string&) const { return false; }
  bool IsPluginSuspended(const std::string&) const { return false; }
  void EmitEvent(std::string_view) {}
  void EmitFilesChanged(std::string_view, const std::vector<shared::note::domain::FileType>&) {}
  void SetOnFailureCleared(std::function<void(const std::string&)>) {}
  void SetSafeMode(bool) {}
  void SetVaultPath(const std::string&) {}
  // The callback is never called; the stop function may be called any
  // number of times.
  std::function<void()> WatchPluginConfig(const std::string&, std::function<void()>) {
    return [] {};
  }

  UnavailableReason Reason;
  base::Error Cause;  // may be null

 private:
  base::Error Unavailable(const std::string& capability, const std::string& pluginID) const;
};

// No process runs: the list is empty and a watcher is never signalled.
class Processes final : public port::plugin::Processes {
 public:
  std::vector<domain::plugin::Process> ListProcesses() const override { return {}; }
  std::shared_ptr<port::plugin::ChangeQueue> WatchProcesses(const base::Context&) override {
    return std::make_shared<port::plugin::ChangeQueue>(1);
  }
};

class Settings final : public pluginnotify::PluginConfig, public port::settings::PluginSettings {
 public:
  std::optional<std::vector<quorl::plugin::catalog::manifest::Setting>> GetPluginSettingDeclarations(
      const std::string&) const {
    return std::nullopt;
  }
  base::Result<void> Refresh(const base::Context&, const std::vector<std::string>&) { return base::Ok(); }
  void SetSettings(const pluginnotify::PluginValues&) override {}
  void SetPerformance(const base::Context&, const pluginnotify::Performance&) override {}
  // Every value passes.
  base::Result<void> CheckPluginSetting(std::string_view, std::string_view, const port::settings::Value&) override {
    return base::Ok();
  }
  void SetValueStore(const pluginnotify::ValueStore*) override {}
  base::Result<void> TeardownAll(const base::Context&, std::chrono::nanoseconds) { return base::Ok(); }
  // The callback is never called.
  void ObserveDependencies(domain::plugin::DependencyObserver) {}
  void CancelDependency(const quorl::plugin::catalog::manifest::DependencyRequirement&) {}
  void CancelDependencies() {}
};

}  // namespace quorl::core::kernel::internal::adapter::plugin::absent
