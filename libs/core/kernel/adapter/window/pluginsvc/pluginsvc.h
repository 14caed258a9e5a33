// The window's PluginService: the page watches the running plugin
// processes. The plugin list and releasing a process are not served here
// and answer as not implemented.
#pragma once

#include <chrono>

#include "base/clock.h"
#include "base/context.h"
#include "base/result.h"
#include "core/kernel/domain/plugin/process.h"
#include "core/kernel/port/plugin/process_watch.h"
#include "quorl/v1/quorlv1connect/plugin.connect.h"

namespace quorl::core::kernel::adapter::window::pluginsvc {

namespace connect = shared::protocol::connect;
namespace v1 = quorl::v1;

struct HandlerParts {
  port::plugin::ProcessWatching* processes = nullptr;  // lent; absent: unimplemented
  std::chrono::nanoseconds repeat = std::chrono::seconds(1);
  base::Clock* clock = nullptr;  // the repeats'; null: the machine's
};

// The snapshot as the page reads it; a zero time goes out as 0.
v1::WatchPluginProcessesResponse DescribePluginProcesses(const domain::plugin::ProcessList& list);

class Handler final : public v1::quorlv1connect::UnimplementedPluginServiceHandler {
 public:
  explicit Handler(HandlerParts parts);

  base::Result<void> WatchPluginProcesses(const base::Context& ctx,
                                          const connect::Request<v1::WatchPluginProcessesRequest>& request,
                                          connect::ServerStream<v1::WatchPluginProcessesResponse>& stream) override;

 private:
  HandlerParts parts_;
  base::RealClock real_clock_;
};

}  // namespace quorl::core::kernel::adapter::window::pluginsvc
