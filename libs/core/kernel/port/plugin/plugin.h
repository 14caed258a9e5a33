// What the plugin health and process use cases need of the plugin host and
// of the health store: the running processes with their change signals, the
// store of health notices with its watchers, and the manifests by plugin id.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/bounded_queue.h"
#include "base/context.h"
#include "base/topic.h"
#include "core/kernel/domain/plugin/failure.h"
#include "core/kernel/domain/plugin/process.h"
#include "plugin/catalog/manifest/manifest.h"

namespace quorl::core::kernel::port::plugin {

// One list of notices, shared by every watcher of one change: read only.
using HealthList = std::shared_ptr<const std::vector<domain::plugin::HealthItem>>;
// Room for one list: a newer list replaces one not yet read.
using HealthWatch = base::Subscription<HealthList>;
// Room for one empty signal: signals while nobody reads fold into one.
using ChangeQueue = base::BoundedQueue<bool>;

// The one in-memory store of the plugins' health notices.
class HealthStore : public domain::plugin::HealthItems {
 public:
  // Stores or replaces, unless the notice is new and its plugin holds limit
  // notices under keys of its own already; true when stored.
  virtual bool SetWithin(const domain::plugin::HealthItem& notice, size_t limit) = 0;
  // Copies of every notice, in the order each was first stored.
  virtual std::vector<domain::plugin::HealthItem> List() const = 0;
  // The current list at once, then the newest list after each change; the
  // watch ends with ctx.
  virtual HealthWatch Watch(const base::Context& ctx) = 0;
};

// The running plugin processes.
class Processes {
 public:
  virtual ~Processes() = default;
  // Sorted by plugin id.
  virtual std::vector<domain::plugin::Process> ListProcesses() const = 0;
  // Signalled when the set or state of the running processes may have
  // changed; dropped when ctx ends (the queue itself is never closed).
  virtual std::shared_ptr<ChangeQueue> WatchProcesses(const base::Context& ctx) = 0;
};

// The discovered plugins by id.
class PluginManifests {
 public:
  virtual ~PluginManifests() = default;
  virtual std::optional<::quorl::plugin::catalog::manifest::Discovered> GetPlugin(const std::string& pluginID) const = 0;
};

}  // namespace quorl::core::kernel::port::plugin
