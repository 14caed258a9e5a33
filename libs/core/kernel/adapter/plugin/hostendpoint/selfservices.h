// What a plugin reports on itself and asks of the host for itself: its
// health items (PluginHealthService), host log entries (LogService) and the
// stop of its own process (PluginService). Each acts for the plugin the
// token names only; plugin ids and sources in requests are never read.
#pragma once

#include <memory>

#include "core/kernel/adapter/plugin/hostendpoint/lent.h"
#include "quorl/v1/quorlv1connect/health.connect.h"
#include "quorl/v1/quorlv1connect/logs.connect.h"
#include "quorl/v1/quorlv1connect/plugin.connect.h"

namespace quorl::core::kernel::adapter::plugin::hostendpoint {

// lent outlives each service.
std::shared_ptr<quorl::v1::quorlv1connect::PluginHealthServiceHandler> NewHealthService(const Lender* lent);
std::shared_ptr<quorl::v1::quorlv1connect::LogServiceHandler> NewLogService(const Lender* lent);
std::shared_ptr<quorl::v1::quorlv1connect::PluginServiceHandler> NewPluginService(const Lender* lent);

}  // namespace quorl::core::kernel::adapter::plugin::hostendpoint
