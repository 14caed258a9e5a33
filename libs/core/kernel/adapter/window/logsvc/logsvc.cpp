/*
 * Answers the calls of the window's log service by handing each to a port lent in options_. A null
 * port makes its call fail as unavailable, save for the level source, whose absence reads as info.
 * Reading, setting and writing finish at once, while watching keeps its call open and loops until
 * the caller leaves, the feed closes or a send fails.
 */
#include "core/kernel/adapter/window/logsvc/logsvc.h"

#include "base/scope_exit.h"
#include "core/kernel/adapter/window/wire/wire.h"
#include "shared/protocol/connect/error.h"

namespace quorl::core::kernel::adapter::window::logsvc {

namespace connect = shared::protocol::connect;
namespace v1 = quorl::v1;

base::Result<connect::Response<v1::GetLogLevelResponse>> Handler::GetLogLevel(
    const base::Context&, const connect::Request<v1::GetLogLevelRequest>&) {
  const Level level = domain::logs::ResolveLevel(options_.level ? options_.level->CurrentLogLevel() : Level::kInfo);
  connect::Response<v1::GetLogLevelResponse> response;
  response.mutable_msg()->set_level(wire::DescribeLevel(level));
  return response;
}

base::Result<connect::Response<v1::SetLogLevelResponse>> Handler::SetLogLevel(
    const base::Context&, const connect::Request<v1::SetLogLevelRequest>& request) {
  if (!options_.set_level) {
    return base::Fail(connect::NewError(connect::Code::kUnavailable, "logging settings are unavailable"));
  }
  if (auto stored = options_.set_level->StoreLogLevel(wire::ReadLevel(request.msg().level())); !stored) {
    return base::Fail(connect::WrapError(connect::Code::kInternal, stored.error()));
  }
  return connect::Response<v1::SetLogLevelResponse>();
}

base::Result<connect::Response<v1::WriteLogResponse>> Handler::WriteLog(
    const base::Context&, const connect::Request<v1::WriteLogRequest>& request) {
  Entry entry = wire::ReadLogEntry(request.msg());
  // Only an empty source gets this name; one made of blanks goes on to the record as it came.
  if (entry.Source.empty()) entry.Source = "window";
  if (options_.record == nullptr) return base::Fail(connect::NewError(connect::Code::kUnavailable, "the window keeps no log"));
  if (auto recorded = options_.record->Execute(std::move(entry)); !recorded) {
    // An entry without a message is told by its code.
    return base::Fail(connect::AnswerError(recorded.error(), {connect::Code::kInvalidArgument}));
  }
  return connect::Response<v1::WriteLogResponse>();
}

base::Result<void> Handler::WatchLogs(const base::Context& ctx, const connect::Request<v1::WatchLogsRequest>&,
                                      connect::ServerStream<v1::WatchLogsResponse>& stream) {
  if (options_.watch == nullptr) return base::Fail(connect::NewError(connect::Code::kUnavailable, "the window keeps no log"));
  // The feed runs on a child context, so it can be ended from here while the caller's own context
  // stays live.
  auto [watch_ctx, stop] = base::WithCancel(ctx);
  // Covers each return below, a failed send included, so the feed is not left running on a live
  // context.
  base::ScopeExit stopper([stop = stop] { stop(); });
  port::logs::BatchQueue feed = options_.watch->Execute(watch_ctx);
  for (;;) {
    auto [beat, quiet] = base::WithTimeout(watch_ctx, options_.heartbeat);
    // None when the beat or the call ended, or the feed closed.
    std::optional<std::vector<Entry>> batch;
    if (auto next = feed.Next(beat)) batch = std::move(*next);
    // Read before quiet() cancels the beat: afterwards Done() would be true in any case, and a
    // closed feed would pass for a quiet beat and keep the loop going.
    const bool beat_over = beat.Done();
    quiet();
    // The end of the call ends the beat too, so without this check a heartbeat would be sent to a
    // caller that has left.
    if (ctx.Done()) return base::Ok();
    v1::WatchLogsResponse response;
    if (batch) {
      for (auto& entry : wire::DescribeLogEntries(*batch)) *response.add_entries() = std::move(entry);
    } else if (!beat_over) {
      return base::Ok();  // the feed closed
    }
    // After a quiet beat the response has no entries, and that empty message is the heartbeat.
    QUORL_RETURN_IF_ERROR(stream.Send(response));
  }
}

}  // namespace quorl::core::kernel::adapter::window::logsvc
