// The running plugin processes as the window's process page shows them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/time.h"
#include "core/kernel/domain/plugin/failure.h"
#include "core/kernel/domain/plugin/records.h"

namespace quorl::core::kernel::domain::plugin {

// One running plugin backend.
struct Process {
  std::string PluginID;
  base::Time StartTime;    // zero when the plugin has no run
  base::Time LastUseTime;
  int64_t LeaseCount = 0;  // holds on the process
  bool IsInProcess = false;
  base::Time IdleStopTime;  // zero while held
  Holder StartedBy;
  std::vector<Holder> Holders;  // in order of arrival, one per hold

  friend bool operator==(const Process&, const Process&) = default;
};

// A process with its plugin's name and its worst health notice.
struct ProcessStatus {
  plugin::Process Process;
  std::string PluginName;
  Severity Health = Severity::kOk;
  std::string HealthText;

  friend bool operator==(const ProcessStatus&, const ProcessStatus&) = default;
};

// Every field equal: times as stored, holders field by field and in order.
inline bool IsSameStatus(const ProcessStatus& a, const ProcessStatus& b) { return a == b; }

struct ProcessList {
  base::Time Time;
  std::vector<ProcessStatus> Processes;
};

}  // namespace quorl::core::kernel::domain::plugin
