// Conversions between the host's records and the page's wire messages that
// several window services share, and the error codes of note and file replies.
#pragma once

#include <optional>
#include <vector>

#include "base/error.h"
#include "core/kernel/domain/logs/entry.h"
#include "quorl/v1/logs.pb.h"
#include "quorl/v1/shared.pb.h"

namespace quorl::core::kernel::adapter::window::wire {

// The code of an expected note or file failure; none when the failure is to
// travel as an RPC status. A stale baseline wins over every other cause.
std::optional<quorl::v1::ErrorCode> GetErrorCode(const base::Error& err);

// A page's log entry: no time (the log stamps it), level info unless the
// request names debug, warning or error.
domain::logs::Entry ReadLogEntry(const quorl::v1::WriteLogRequest& request);
std::vector<quorl::v1::LogEntry> DescribeLogEntries(const std::vector<domain::logs::Entry>& entries);
quorl::v1::LogLevel DescribeLevel(domain::logs::Level level);
domain::logs::Level ReadLevel(quorl::v1::LogLevel level);

}  // namespace quorl::core::kernel::adapter::window::wire
