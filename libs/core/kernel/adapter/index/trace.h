// The SQL trace: every statement the index runs, written as one log entry
// with when it started, how long it took, which pool ran it, its text, its
// arguments and its failure. The trace wraps the connections a pool makes;
// it never fails or stops a statement.
#pragma once

#include <chrono>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "core/kernel/domain/logs/entry.h"
#include "core/kernel/port/plugincalls/plugincalls.h"
#include "platform/sqlite/driver.h"

namespace quorl::core::kernel::adapter::index {

// Times traced statements (only Now is used).
using QueryClock = base::Clock;
// Receives one entry per traced statement. Written to from every task that
// runs statements, so it must take concurrent writes; a refused entry is
// dropped, as the trace never fails a statement.
using QueryLog = port::plugincalls::LogWriter;

// A connector whose connections trace each execution and each query (not
// transactions, not preparations) under the pool's trace name ("write" or
// "read"). A query's entry is recorded when its rows close, so its duration
// covers the reading. The connections share clock and log (they live as
// long as the pool's connections, which the pool hands between tasks).
std::shared_ptr<platform::sqlite::Connector> NewTracedConnector(std::shared_ptr<platform::sqlite::Connector> base,
                                                                std::string pool,
                                                                std::shared_ptr<const QueryClock> clock,
                                                                std::shared_ptr<const QueryLog> log);

// The text without its comment lines: lines that are blank or begin with
// "--" (after white space) dropped, the others kept as they stand, joined
// with "\n" and trimmed.
std::string StripSQLComments(std::string_view text);

// The entry's message: "SQL: <summary> (<ms> ms)", the summary being the
// statement's non-comment lines, trimmed, on one line with single blanks,
// cut to 72 bytes (trimmed again) with "..." when longer, or "query" when
// nothing is left.
std::string SummarizeSQL(std::string_view stripped, std::chrono::nanoseconds duration);

// The arguments as a JSON array, each in its JSON form except blobs, which
// are written as the text "[N bytes]"; "[]" for none.
std::string EncodeNamedValues(std::span<const platform::sqlite::Value> args);

// Whole microseconds as milliseconds, in the shortest decimal that reads
// back the same, without an exponent: 1234567ns gives "1.234".
std::string FormatDurationMs(std::chrono::nanoseconds duration);

}  // namespace quorl::core::kernel::adapter::index
