// The host work queue service: plugins take turns for heavy work and show
// tasks meanwhile. While a plugin waits for or holds a turn, and while one of
// its tasks is unfinished, the service keeps an own hold on the plugin's
// process, keyed by the process's token, so the process is not stopped as
// idle and a later process of the plugin never gives back an earlier one's.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/kernel/adapter/plugin/hostendpoint/lent.h"
#include "core/kernel/domain/plugin/records.h"
#include "core/kernel/port/plugincalls/callers.h"
#include "quorl/v1/quorlv1connect/hostqueue.connect.h"

namespace quorl::core::kernel::adapter::plugin::hostendpoint {

// Own holds on a running plugin process.
using port::plugincalls::Leases;

// The task holds of every plugin, one record per plugin.
class TaskLeases {
 public:
  // Takes the task's hold unless this process holds it already; the hold
  // keeps the title of its first report.
  void Hold(Leases& leases, const std::string& pluginID, std::string_view token, const std::string& taskID,
            const std::string& title);
  // Gives the task's hold back, if one is held.
  void Release(Leases& leases, const std::string& pluginID, const std::string& taskID);
  // Forgets the plugin's holds without giving them back: its process is gone
  // and they went with it.
  void Clear(const std::string& pluginID);

 private:
  struct Lease {
    domain::plugin::Holder holder;
    std::string token;
  };
  struct PluginTasks {
    std::mutex mu;
    std::map<std::string, Lease> open;
  };
  std::shared_ptr<PluginTasks> Of(const std::string& pluginID);

  std::mutex mu_;  // the map only; each record has its own lock
  std::map<std::string, std::shared_ptr<PluginTasks>> plugins_;
};

// The queue service over the lent work queue; lent, leases and tasks outlive
// it. Without leases no hold is taken.
std::shared_ptr<quorl::v1::quorlv1connect::HostQueueServiceHandler> NewQueueService(const Lender* lent,
                                                                                   Leases* leases,
                                                                                   TaskLeases* tasks);

}  // namespace quorl::core::kernel::adapter::plugin::hostendpoint
