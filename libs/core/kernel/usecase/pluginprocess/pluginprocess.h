// The stream of running plugin processes that the window's process page
// shows: each process with its plugin's name, the display names of those who
// hold it and its plugin's worst health notice. The first list goes out at
// once; later ones at most once an interval, and only when something shown
// changed. Names and notice texts come from plugins and users and travel as
// plain text.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/bounded_queue.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/result.h"
#include "core/kernel/domain/connection/connection.h"
#include "core/kernel/domain/plugin/process.h"
#include "core/kernel/port/plugin/plugin.h"
#include "core/kernel/port/provider/connection_lookup.h"
#include "core/kernel/port/plugin/process_watch.h"

namespace quorl::core::kernel::usecase::pluginprocess {

// Room for one list: the stream waits for its reader, so lists never pile up.
using ListQueue = base::BoundedQueue<domain::plugin::ProcessList>;

struct Deps {
  port::plugin::Processes* processes = nullptr;
  port::plugin::HealthStore* health = nullptr;
  const port::plugin::PluginManifests* plugins = nullptr;
  base::Clock* clock = nullptr;
  const port::provider::ConnectionResolver* resolve = nullptr;  // optional
  // The least time between two lists.
  std::chrono::nanoseconds interval = std::chrono::seconds(1);
};

class WatchProcesses final : public port::plugin::ProcessWatching {
 public:
  explicit WatchProcesses(Deps deps);
  WatchProcesses(const WatchProcesses&) = delete;
  WatchProcesses& operator=(const WatchProcesses&) = delete;
  // Ends every stream and waits for their tasks.
  ~WatchProcesses() override;

  // Returns at once; a task of its own fills the queue until ctx ends, and
  // closes it then.
  std::shared_ptr<ListQueue> Execute(const base::Context& ctx) override;

  // One status per process, in the processes' order, from the notices given.
  std::vector<domain::plugin::ProcessStatus> BuildStatuses(
      const std::vector<domain::plugin::HealthItem>& notices) const;

 private:
  struct Streams {
    std::mutex mu;
    std::condition_variable idle;
    uint64_t next = 0;
    std::map<uint64_t, base::CancelFunc> running;
  };

  void Run(const base::Context& ctx, const std::shared_ptr<ListQueue>& out) const;
  std::string DisplayName(const domain::plugin::Holder& holder) const;
  std::string PluginName(const std::string& pluginID) const;

  Deps deps_;
  std::shared_ptr<Streams> streams_ = std::make_shared<Streams>();
};

}  // namespace quorl::core::kernel::usecase::pluginprocess
