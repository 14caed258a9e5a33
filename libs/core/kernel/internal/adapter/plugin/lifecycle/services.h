// The launch's late-bound services: the dependency registry and the host
// endpoint (either may not exist yet), the dependency variables a launch
// passes on, provisioning after activation, and the book of downloads under
// way so that shutdown can cancel them.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "core/kernel/domain/logs/entry.h"
#include "core/kernel/domain/plugin/dependencies.h"
#include "core/kernel/domain/plugin/host_endpoint.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/launch.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/mode.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/stopper.h"

namespace quorl::core::kernel::internal::adapter::plugin::lifecycle {

using domain::plugin::DependencyObserver;
using domain::plugin::DependencyRegistry;
using domain::plugin::DependencyStatus;
using domain::plugin::HostEndpoint;

// "runtime unavailable".
const base::Error& ErrRuntimeUnavailable();

// Whether a dependency may set this variable: a C identifier that is not the
// vault path and does not begin "QUORL_PLUGIN_" or "QUORL_HOST_".
bool IsDependencyVarName(std::string_view name);

// Logs a dependency that became ready or failed; other states log nothing.
void RecordDependencyStatus(const std::function<void(const domain::logs::Entry&)>& log, const std::string& id,
                            const DependencyStatus& status);

class Services final : public LaunchServices, public Provisioning, public ServedEndpoint {
 public:
  Services(const Mode* mode, std::function<std::shared_ptr<HostEndpoint>()> endpoint,
           std::function<std::shared_ptr<DependencyRegistry>()> dependencies)
      : mode_(mode), endpoint_(std::move(endpoint)), dependencies_(std::move(dependencies)) {}
  // Takes its observer off the registry, which outlives it and whose
  // downloads may still report.
  ~Services() override;
  Services(const Services&) = delete;
  Services& operator=(const Services&) = delete;

  std::shared_ptr<DependencyRegistry> GetDependencies() const { return dependencies_ ? dependencies_() : nullptr; }
  // Tracks downloads under way, then hands each status to observer.
  void ObserveDependencies(DependencyObserver observer);
  void CancelDependency(const DependencyRequirement& requirement);
  // Cancels every download under way.
  void CancelDependencies();
  base::Result<int> OpenHostEndpoint(const base::Context& ctx) override;
  base::Result<void> CloseHostEndpoint(const base::Context& ctx) override;
  void ClearPlugin(const std::string& pluginID) override;

  base::Result<std::vector<std::string>> GetRuntimeVars(const base::Context& ctx,
                                                        const std::vector<DependencyRequirement>& reqs) override;
  // Provisions each requirement in turn; the first failure ends it.
  base::Result<void> EnsureProvisioned(const base::Context& ctx,
                                       const std::vector<DependencyRequirement>& reqs) override;
  // How many downloads are under way.
  size_t CountDownloads() const;

 private:
  void Track(const DependencyRequirement& requirement, const DependencyStatus& status);

  const Mode* mode_;
  std::function<std::shared_ptr<HostEndpoint>()> endpoint_;
  std::function<std::shared_ptr<DependencyRegistry>()> dependencies_;
  mutable std::mutex mu_;
  std::map<std::string, DependencyRequirement> downloading_;
  bool observing_ = false;
};

}  // namespace quorl::core::kernel::internal::adapter::plugin::lifecycle
