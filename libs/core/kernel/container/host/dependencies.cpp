/*
 * Connects the plugin services' dependency observer to a window's task list and log. A status
 * first updates the task, whose cancel hook leads back to the same services, and then goes to the
 * log recorder.
 */
#include "core/kernel/container/host/dependencies.h"

#include <utility>

#include "core/kernel/container/host/plugin_host.h"

namespace quorl::core::kernel::container::host {

void ReportDependencies(Host& host, std::shared_ptr<usecase::tasks::TaskSink> tasks,
                        std::function<void(const domain::logs::Entry&)> record) {
  // Safe mode puts the absent host in front; the downloads are the real one's.
  PluginRoles* roles = RolesOf(host.plugins());
  if (roles == nullptr || !tasks) return;
  auto* services = &roles->services;
  // The observer shares ownership of the task sink, but services is a plain pointer into the
  // host's roles and must not outlive them.
  services->ObserveDependencies([services, tasks = std::move(tasks), record = std::move(record)](
                                    const domain::plugin::DependencyRequirement& requirement,
                                    const domain::plugin::DependencyStatus& status) {
    usecase::tasks::DependencyTasks(*tasks).Execute(requirement, status,
                                                    [services, requirement] { services->CancelDependency(requirement); });
    lifecycle::RecordDependencyStatus(record, requirement.ID, status);
  });
}

}  // namespace quorl::core::kernel::container::host
