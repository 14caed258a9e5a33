// The window's LogService: the minimum level, the page's entries, and the
// log as a stream that starts with the recent entries and then carries every
// new one, with a heartbeat after each quiet second.
#pragma once

#include <chrono>

#include "base/context.h"
#include "base/result.h"
#include "core/kernel/domain/logs/entry.h"
#include "core/kernel/port/logs/level.h"
#include "core/kernel/port/logs/logs.h"
#include "core/kernel/port/plugincalls/plugincalls.h"
#include "quorl/v1/quorlv1connect/logs.connect.h"

namespace quorl::core::kernel::adapter::window::logsvc {

using domain::logs::Entry;
using domain::logs::Level;

struct HandlerOptions {
  // Lent: they outlive the handler. Absent: the window keeps no log.
  const port::logs::LogWatching* watch = nullptr;
  const port::plugincalls::LogWriter* record = nullptr;
  const port::logs::LogLevelSource* level = nullptr;  // lent; absent: info
  const port::logs::LogLevelStore* set_level = nullptr;  // lent; absent: the level cannot be set
  std::chrono::milliseconds heartbeat{1000};
};

class Handler final : public quorl::v1::quorlv1connect::LogServiceHandler {
 public:
  explicit Handler(HandlerOptions options) : options_(std::move(options)) {}

  base::Result<shared::protocol::connect::Response<quorl::v1::GetLogLevelResponse>> GetLogLevel(
      const base::Context& ctx, const shared::protocol::connect::Request<quorl::v1::GetLogLevelRequest>& request) override;
  base::Result<shared::protocol::connect::Response<quorl::v1::SetLogLevelResponse>> SetLogLevel(
      const base::Context& ctx, const shared::protocol::connect::Request<quorl::v1::SetLogLevelRequest>& request) override;
  base::Result<shared::protocol::connect::Response<quorl::v1::WriteLogResponse>> WriteLog(
      const base::Context& ctx, const shared::protocol::connect::Request<quorl::v1::WriteLogRequest>& request) override;
  base::Result<void> WatchLogs(const base::Context& ctx,
                               const shared::protocol::connect::Request<quorl::v1::WatchLogsRequest>& request,
                               shared::protocol::connect::ServerStream<quorl::v1::WatchLogsResponse>& stream) override;

 private:
  HandlerOptions options_;
};

}  // namespace quorl::core::kernel::adapter::window::logsvc
