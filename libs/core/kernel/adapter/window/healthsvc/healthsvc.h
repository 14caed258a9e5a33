// The window's PluginHealthService: the page reports and clears the health
// notices of its plugin front-ends and watches the list of every notice.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/context.h"
#include "base/result.h"
#include "core/kernel/domain/plugin/failure.h"
#include "core/kernel/port/plugin/health_notices.h"
#include "core/kernel/port/plugin/installed.h"
#include "core/kernel/port/plugin/plugin.h"
#include "quorl/v1/quorlv1connect/health.connect.h"

namespace quorl::core::kernel::adapter::window::healthsvc {

namespace connect = shared::protocol::connect;
namespace v1 = quorl::v1;

// The health use cases and the store the service watches; each absent one
// answers unimplemented. Lent: they outlive the service.
struct HealthUses {
  const port::plugin::HealthReporting* report = nullptr;
  const port::plugin::HealthClearing* clear = nullptr;
  // The current list at once, then the newest after each change.
  port::plugin::HealthStore* notices = nullptr;
};

struct HandlerParts {
  HealthUses uses;
  // Whether an id names an installed plugin: the page names the plugin of a
  // notice itself, and is trusted no further than that. Lent; null: none is.
  const port::plugin::InstalledPlugins* installed = nullptr;
  std::chrono::nanoseconds repeat = std::chrono::seconds(1);
  base::Clock* clock = nullptr;  // the repeats'; null: the machine's
};

// "the request names no plugin", invalid argument.
base::Error NoPluginError();

class Handler final : public v1::quorlv1connect::PluginHealthServiceHandler {
 public:
  explicit Handler(HandlerParts parts);

  base::Result<connect::Response<v1::ReportHealthResponse>> ReportHealth(
      const base::Context& ctx, const connect::Request<v1::ReportHealthRequest>& request) override;
  base::Result<connect::Response<v1::ClearHealthResponse>> ClearHealth(
      const base::Context& ctx, const connect::Request<v1::ClearHealthRequest>& request) override;
  base::Result<void> WatchHealth(const base::Context& ctx, const connect::Request<v1::WatchHealthRequest>& request,
                                 connect::ServerStream<v1::WatchHealthResponse>& stream) override;

 private:
  base::Result<void> CheckPlugin(const std::string& plugin_id) const;

  HandlerParts parts_;
  base::RealClock real_clock_;
};

}  // namespace quorl::core::kernel::adapter::window::healthsvc
