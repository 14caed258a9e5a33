/*
 * Wraps a connector so that the connections it makes, and the statements and rows that come from
 * them, forward their calls to the inner object and report executions and queries to one shared
 * Tracer. An execution is recorded as soon as it returns. A query that opened is recorded when its
 * rows are closed or destroyed, and one that failed to open is recorded at once. The start is read
 * from the clock before the inner call and handed down to the record, which reads the clock a
 * second time. The text functions at the end turn statement, arguments and duration into the
 * fields of the entry.
 */
#include "core/kernel/adapter/index/trace.h"

#include <charconv>
#include <cmath>
#include <vector>

#include "base/context.h"
#include "base/format.h"
#include "base/json.h"
#include "base/unicode.h"
#include "platform/sqlite/errors.h"

namespace quorl::core::kernel::adapter::index {

namespace {

using domain::logs::Entry;
using domain::logs::Level;
using platform::sqlite::DriverConn;
using platform::sqlite::DriverRows;
using platform::sqlite::DriverStmt;
using platform::sqlite::ExecResult;
using platform::sqlite::Value;

// Counted before the "..." is added, so a cut summary can be up to 75 bytes long.
constexpr size_t kSummaryBytes = 72;

// The views point into text, which must outlive them. The result is never empty: "" gives one
// empty line, and "a\n" gives "a" and "".
std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  for (;;) {
    const size_t nl = text.find('\n');
    // With no newline left nl is npos and substr takes the whole rest, so the last line is stored
    // before the test that ends the loop.
    lines.push_back(text.substr(0, nl));
    if (nl == std::string_view::npos) return lines;
    text.remove_prefix(nl + 1);
  }
}

// Looks at the start of the line only: a comment that follows code, as in "b -- both", does not
// make the line a comment.
bool IsCommentOrBlank(std::string_view line) {
  const std::string_view t = base::TrimSpace(line);
  return t.empty() || t.starts_with("--");
}

// A float as the JSON encoders of the system's other parts write it: plain
// decimals in the usual range, exponent form ("1e-7", "1e+21") outside it.
bool AppendJsonFloat(std::string& out, double v) {
  // JSON has no form for NaN or infinity. On false, out is left as it was.
  if (!std::isfinite(v)) return false;
  char buf[64];
  const double a = std::fabs(v);
  // Zero is below 1e-6 too, but is kept out of the exponent form, so 0 gives "0" and -0.0 gives
  // "-0".
  const bool exponent = a != 0 && (a < 1e-6 || a >= 1e21);
  // Without a precision, to_chars writes the fewest digits that read back as the same value.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v,
                                 exponent ? std::chars_format::scientific : std::chars_format::fixed);
  if (ec != std::errc()) return false;
  std::string s(buf, end);
  if (exponent) {
    // "e-07" is written "e-7".
    const size_t n = s.size();
    // to_chars writes at least two exponent digits. For "1e-07" n is 5, the test matches from
    // index 1, and erasing index 3 leaves "1e-7". "1e-10" and "1e+21" do not match and stay whole.
    if (n >= 4 && s[n - 4] == 'e' && s[n - 3] == '-' && s[n - 2] == '0') s.erase(n - 2, 1);
  }
  out += s;
  return true;
}

// Held as const by the connector, its connections, their statements and their rows, so an entry
// can still be written when the objects above are gone. The clock and the log are used without a
// null check, so both must be given.
struct Tracer {
  std::string pool;
  std::shared_ptr<const QueryClock> clock;
  std::shared_ptr<const QueryLog> log;

  // Returns nothing, so whatever becomes of the entry cannot change the result that the
  // statement's caller gets.
  void Record(base::Time start, std::string_view query, const std::string& args_json, const base::Error& err) const {
    const std::string stripped = StripSQLComments(query);
    // A text of comments alone leaves no entry, and the clock is not read again for it.
    if (stripped.empty()) return;
    // For a query this reading is taken at the close, so time the caller spends between two rows
    // counts as well.
    const auto duration = clock->Now().Sub(start);
    // Finding no rows is an answer, not a failure: the entry stays at debug level and gets no
    // "error" property.
    const bool failed = err && !base::Is(err, platform::sqlite::ErrNoRows());
    // A statement stopped because its caller cancelled it (a search that a
    // later keystroke replaced) did not fail: it is told at debug level, with
    // the reason it stopped.
    const bool canceled = failed && base::Is(err, base::ErrCanceled());
    Entry entry;
    entry.Time = start;
    entry.Level = failed && !canceled ? Level::kError : Level::kDebug;
    entry.Source = "sql";
    entry.Message = SummarizeSQL(stripped, duration);
    // Property values are JSON text, so strings are stored with their quotes: the pool write
    // becomes "\"write\"". The arguments and the duration are JSON already and go in unquoted.
    entry.Properties["pool"] = base::Quote(pool);
    entry.Properties["sql"] = base::JsonString(stripped);
    entry.Properties["args"] = args_json;
    entry.Properties["durationMs"] = FormatDurationMs(duration);
    // Tests failed and not the level, so a cancelled statement carries its reason here too.
    if (failed) entry.Properties["error"] = base::Quote(err.Message());
    (void)log->Execute(std::move(entry));  // a refused entry is dropped
  }
};

// Owns copies of the query text and the encoded arguments, because the caller's views may be gone
// by the time the rows close.
class TracedRows final : public DriverRows {
 public:
  TracedRows(std::unique_ptr<DriverRows> rows, std::shared_ptr<const Tracer> tracer, base::Time start,
             std::string query, std::string args_json)
      : rows_(std::move(rows)),
        tracer_(std::move(tracer)),
        start_(start),
        query_(std::move(query)),
        args_json_(std::move(args_json)) {}
  // Rows dropped without a Close still leave their entry. After an explicit Close the inner rows
  // are closed once more here, so they must accept that; recorded_ prevents a second entry.
  ~TracedRows() override { (void)Close(); }

  const std::vector<std::string>& Columns() const override { return rows_->Columns(); }
  std::optional<int64_t> DataVersion() const override { return rows_->DataVersion(); }

  base::Result<bool> Next(std::vector<Value>& row) override {
    auto got = rows_->Next(row);
    // A failed call is meant here, not the end of the rows, which is a false inside a good result.
    // The first error is kept, and later ones do not replace it.
    if (!got && !step_err_) step_err_ = got.error();
    return got;
  }

  base::Result<void> Close() override {
    // The inner rows close before the record is made, so the time that takes and an error from it
    // can both reach the entry.
    auto closed = rows_->Close();
    if (!recorded_) {
      recorded_ = true;
      // An error met while stepping goes before the one from closing: a close may succeed after a
      // failed step, and the entry would then hide the failure.
      tracer_->Record(start_, query_, args_json_, step_err_ ? step_err_ : base::ErrorOf(closed));
    }
    return closed;
  }

 private:
  std::unique_ptr<DriverRows> rows_;
  std::shared_ptr<const Tracer> tracer_;
  base::Time start_;
  std::string query_;
  std::string args_json_;
  bool recorded_ = false;
  base::Error step_err_;
};

base::Result<std::unique_ptr<DriverRows>> TraceQuery(const std::shared_ptr<const Tracer>& tracer, base::Time start,
                                                     std::string_view query, std::span<const Value> args,
                                                     base::Result<std::unique_ptr<DriverRows>> rows) {
  // Encoded now because args is only a view, while the entry may be written much later.
  std::string args_json = EncodeNamedValues(args);
  if (!rows) {
    tracer->Record(start, query, args_json, rows.error());
    return rows;
  }
  return std::unique_ptr<DriverRows>(
      std::make_unique<TracedRows>(std::move(*rows), tracer, start, std::string(query), std::move(args_json)));
}

// Keeps the text given at preparation, since a run of the statement passes only arguments. Each
// run leaves an entry of its own.
class TracedStmt final : public DriverStmt {
 public:
  TracedStmt(std::unique_ptr<DriverStmt> stmt, std::string query, std::shared_ptr<const Tracer> tracer)
      : stmt_(std::move(stmt)), query_(std::move(query)), tracer_(std::move(tracer)) {}

  base::Result<void> Close() override { return stmt_->Close(); }

  base::Result<ExecResult> Exec(const base::Context& ctx, std::span<const Value> args) override {
    const base::Time start = tracer_->clock->Now();
    auto result = stmt_->Exec(ctx, args);
    tracer_->Record(start, query_, EncodeNamedValues(args), base::ErrorOf(result));
    return result;
  }

  base::Result<std::unique_ptr<DriverRows>> Query(const base::Context& ctx, std::span<const Value> args) override {
    // Read in a statement of its own: C++ does not fix the order in which the arguments of one
    // call are evaluated, so a reading inside the call below could come after the query had run.
    const base::Time start = tracer_->clock->Now();
    return TraceQuery(tracer_, start, query_, args, stmt_->Query(ctx, args));
  }

 private:
  std::unique_ptr<DriverStmt> stmt_;
  std::string query_;
  std::shared_ptr<const Tracer> tracer_;
};

class TracedConn final : public DriverConn {
 public:
  TracedConn(std::unique_ptr<DriverConn> conn, std::shared_ptr<const Tracer> tracer)
      : conn_(std::move(conn)), tracer_(std::move(tracer)) {}

  base::Result<std::unique_ptr<DriverStmt>> Prepare(const base::Context& ctx, std::string_view query) override {
    // A failed preparation returns here and leaves no entry.
    QUORL_ASSIGN_OR_RETURN(auto stmt, conn_->Prepare(ctx, query));
    return std::unique_ptr<DriverStmt>(std::make_unique<TracedStmt>(std::move(stmt), std::string(query), tracer_));
  }

  base::Result<ExecResult> Exec(const base::Context& ctx, std::string_view query,
                                std::span<const Value> args) override {
    const base::Time start = tracer_->clock->Now();
    auto result = conn_->Exec(ctx, query, args);
    tracer_->Record(start, query, EncodeNamedValues(args), base::ErrorOf(result));
    return result;
  }

  base::Result<std::unique_ptr<DriverRows>> Query(const base::Context& ctx, std::string_view query,
                                                  std::span<const Value> args) override {
    const base::Time start = tracer_->clock->Now();
    return TraceQuery(tracer_, start, query, args, conn_->Query(ctx, query, args));
  }

  base::Result<void> Begin(const base::Context& ctx, const platform::sqlite::TxOptions& options) override {
    return conn_->Begin(ctx, options);
  }
  base::Result<void> Commit() override { return conn_->Commit(); }
  base::Result<void> Rollback() override { return conn_->Rollback(); }
  base::Result<void> Close() override { return conn_->Close(); }

 private:
  std::unique_ptr<DriverConn> conn_;
  std::shared_ptr<const Tracer> tracer_;
};

class TracedConnector final : public platform::sqlite::Connector {
 public:
  TracedConnector(std::shared_ptr<Connector> base, std::shared_ptr<const Tracer> tracer)
      : base_(std::move(base)), tracer_(std::move(tracer)) {}

  // The connection's pragmas run inside the plain connect, untraced.
  base::Result<std::unique_ptr<DriverConn>> Connect(const base::Context& ctx) override {
    QUORL_ASSIGN_OR_RETURN(auto conn, base_->Connect(ctx));
    return std::unique_ptr<DriverConn>(std::make_unique<TracedConn>(std::move(conn), tracer_));
  }

 private:
  std::shared_ptr<Connector> base_;
  std::shared_ptr<const Tracer> tracer_;
};

}  // namespace

std::shared_ptr<platform::sqlite::Connector> NewTracedConnector(std::shared_ptr<platform::sqlite::Connector> base,
                                                                std::string pool,
                                                                std::shared_ptr<const QueryClock> clock,
                                                                std::shared_ptr<const QueryLog> log) {
  // One Tracer serves every connection made by this connector, so they all write under the same
  // pool name.
  auto tracer = std::make_shared<Tracer>(Tracer{std::move(pool), std::move(clock), std::move(log)});
  return std::make_shared<TracedConnector>(std::move(base), std::move(tracer));
}

std::string StripSQLComments(std::string_view text) {
  std::string out;
  bool first = true;
  for (std::string_view line : SplitLines(text)) {
    if (IsCommentOrBlank(line)) continue;
    if (!first) out += '\n';
    out += line;
    first = false;
  }
  // Trimming the joined text also takes the indent off the first kept line, while later lines keep
  // theirs: "  SELECT a,\n\n     b" becomes "SELECT a,\n     b".
  return std::string(base::TrimSpace(out));
}

std::string SummarizeSQL(std::string_view stripped, std::chrono::nanoseconds duration) {
  std::string summary;
  for (std::string_view line : SplitLines(stripped)) {
    const std::string_view t = base::TrimSpace(line);
    // Text that comes from StripSQLComments has no such lines left; the test matters for a caller
    // that passes raw text.
    if (t.empty() || t.starts_with("--")) continue;
    if (!summary.empty()) summary += ' ';
    summary += t;
  }
  if (summary.empty()) summary = "query";
  if (summary.size() > kSummaryBytes) {
    // Trimmed after the cut, so a cut that falls just behind a blank does not leave a gap before
    // the dots.
    summary = std::string(base::TrimSpace(std::string_view(summary).substr(0, kSummaryBytes))) + "...";
  }
  return base::Sprintf("SQL: %s (%s ms)", summary, FormatDurationMs(duration));
}

std::string EncodeNamedValues(std::span<const Value> args) {
  if (args.empty()) return "[]";
  std::string out = "[";
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out += ',';
    const Value& v = args[i];
    switch (v.kind()) {
      case Value::Kind::kNull:
        out += "null";
        break;
      case Value::Kind::kInteger:
        out += std::to_string(v.integer());
        break;
      case Value::Kind::kFloat:
        // One value that JSON cannot hold gives up the whole list, including what out has
        // gathered: 1 followed by NaN yields "[]", not "[1]".
        if (!AppendJsonFloat(out, v.real())) return "[]";
        break;
      case Value::Kind::kText:
        base::AppendJsonString(out, v.text());
        break;
      case Value::Kind::kBlob:
        // Only the size is written, which keeps the content of blobs out of the log and the entry
        // short.
        base::AppendJsonString(out, base::Sprintf("[%d bytes]", v.blob().bytes.size()));
        break;
      case Value::Kind::kRowFilter:
        base::AppendJsonString(out, "[row filter]");
        break;
    }
  }
  out += ']';
  return out;
}

std::string FormatDurationMs(std::chrono::nanoseconds duration) {
  // The division is done on integers, before the change to double: 1234567 gives 1234 and then
  // 1.234, 999 gives 0, and -1500999 gives -1500 and then -1.5.
  const int64_t micros = duration.count() / 1000;  // truncates toward zero
  const double ms = static_cast<double>(micros) / 1000.0;
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, ms, std::chars_format::fixed);
  if (ec != std::errc()) return "0";
  return std::string(buf, end);
}

}  // namespace quorl::core::kernel::adapter::index
