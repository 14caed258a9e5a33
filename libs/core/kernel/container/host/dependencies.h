// The plugins' dependency downloads as a window shows them: a task
// "provision:<id>" titled "Downloading <id>" while one runs or after it
// failed, gone once it is ready or was cancelled; the task's cancel hook
// cancels that download. Ready and failed downloads are logged.
#pragma once

#include <functional>
#include <memory>

#include "core/kernel/container/host/host.h"
#include "core/kernel/domain/logs/entry.h"
#include "core/kernel/usecase/tasks/tasks.h"

namespace quorl::core::kernel::container::host {

// Sets the one observer of the registry the host's provisioning holds now,
// replacing any earlier window's; the storage roots are set before any
// window, so this is the final registry. Nothing over a host that runs no
// plugin processes (the absent one, a stand-in).
void ReportDependencies(Host& host, std::shared_ptr<usecase::tasks::TaskSink> tasks,
                        std::function<void(const domain::logs::Entry&)> record);

}  // namespace quorl::core::kernel::container::host
