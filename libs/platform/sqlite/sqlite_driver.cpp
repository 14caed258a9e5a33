#include "platform/sqlite/sqlite_driver.h"

#include <sqlite3.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <utility>

#include "base/format.h"
#include "base/scope_exit.h"
#include "platform/sqlite/errors.h"
#include "platform/sqlite/page_cache.h"

namespace quorl::platform::sqlite {

namespace {

base::Error ErrorOf(sqlite3* db, int rc, bool preparing = false) {
  int code = rc;
  std::string message = sqlite3_errstr(rc);
  if (db != nullptr && (sqlite3_extended_errcode(db) & 0xff) == (rc & 0xff)) {
    code = sqlite3_extended_errcode(db);
    message = sqlite3_errmsg(db);
  }
  return base::MakeError<SqliteError>(code, std::move(message), preparing);
}

std::atomic<uint64_t> prepare_count{0};
std::atomic<uint64_t> reprepare_count{0};

// The type name under which row filters pass through SQLite's pointer
// interface; a pointer bound under another name never reads as a filter.
constexpr char kRowFilterType[] = "quorl.row_filter";

// Adds the statement's re-preparations since the last look to the counter.
void CountReprepares(sqlite3_stmt* stmt) {
  if (stmt == nullptr) return;
  const int n = sqlite3_stmt_status(stmt, SQLITE_STMTSTATUS_REPREPARE, /*reset=*/1);
  if (n > 0) reprepare_count.fetch_add(static_cast<uint64_t>(n), std::memory_order_relaxed);
}

base::Error ArgCountError(int want, size_t got) {
  return base::Errorf("the statement takes %d arguments, not %d", want, got);
}

// file_data_version(): the connection's data version as its pager knows it,
// read without preparing anything (PRAGMA data_version prepares a statement
// when it is read as a table). A statement that reads the file has begun
// its read before it makes a row, so the value names the state of the file
// that statement reads.
std::optional<int64_t> PagerDataVersion(sqlite3* db) {
  unsigned int version = 0;
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_DATA_VERSION, &version) != SQLITE_OK) return std::nullopt;
  return version;
}

void FileDataVersion(sqlite3_context* ctx, int, sqlite3_value**) {
  unsigned int version = 0;
  if (sqlite3_file_control(sqlite3_context_db_handle(ctx), "main", SQLITE_FCNTL_DATA_VERSION, &version) !=
      SQLITE_OK) {
    sqlite3_result_error(ctx, "the data version cannot be read", -1);
    return;
  }
  sqlite3_result_int64(ctx, version);
}

// row_passes(filter, row): whether the row filter bound as filter passes
// row. A filter that is not one the program bound (NULL, or any value SQL
// made) fails the statement; a row that is not an integer does not pass.
void RowPasses(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const auto* filter = static_cast<const RowFilter*>(sqlite3_value_pointer(argv[0], kRowFilterType));
  if (filter == nullptr) {
    sqlite3_result_error(ctx, "row_passes() takes a row filter bound by the program", -1);
    return;
  }
  const bool passes = sqlite3_value_type(argv[1]) == SQLITE_INTEGER && filter->Passes(sqlite3_value_int64(argv[1]));
  sqlite3_result_int(ctx, passes ? 1 : 0);
}

// holds_any(text, piece, ...): 1 when text holds any of the pieces (NULL
// pieces skipped), else 0; NULL for a NULL text. One pass of memmem for
// each piece, where instr() compares at every byte: a filter over every
// row of a table tests a handful of pieces cheaply.
void HoldsAny(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  // Registered for any number of arguments: a call with none has no text.
  if (argc < 1 || sqlite3_value_type(argv[0]) == SQLITE_NULL) return;  // NULL, as instr() answers
  const void* text = sqlite3_value_blob(argv[0]);
  const auto size = static_cast<size_t>(sqlite3_value_bytes(argv[0]));
  for (int i = 1; i < argc; ++i) {
    if (sqlite3_value_type(argv[i]) == SQLITE_NULL) continue;
    const void* piece = sqlite3_value_blob(argv[i]);
    const auto length = static_cast<size_t>(sqlite3_value_bytes(argv[i]));
    if (length == 0 || (text != nullptr && memmem(text, size, piece, length) != nullptr)) {
      sqlite3_result_int(ctx, 1);
      return;
    }
  }
  sqlite3_result_int(ctx, 0);
}

// The connection's side of a WriteObserver: SQLite's hooks report rows,
// commits and rollbacks to it, and whatever steps or resets a statement
// (where a commit completes) settles a commit the hooks announced. Used by
// the task that holds the connection only.
//
// Whether anyone else committed is read from the pager's data version, which
// moves once with each commit of this connection and once whenever a read
// finds that others committed: a commit made alone leaves it one above what
// it was as the commit began.
class WriteHooks {
 public:
  WriteHooks(sqlite3* db, std::shared_ptr<WriteObserver> observer) : db_(db), observer_(std::move(observer)) {
    sqlite3_update_hook(db_, &WriteHooks::OnUpdate, this);
    sqlite3_commit_hook(db_, &WriteHooks::OnCommit, this);
    sqlite3_rollback_hook(db_, &WriteHooks::OnRollback, this);
  }
  WriteHooks(const WriteHooks&) = delete;
  WriteHooks& operator=(const WriteHooks&) = delete;
  ~WriteHooks() { Detach(); }

  // Before the connection closes.
  void Detach() {
    if (db_ == nullptr) return;
    sqlite3_update_hook(db_, nullptr, nullptr);
    sqlite3_commit_hook(db_, nullptr, nullptr);
    sqlite3_rollback_hook(db_, nullptr, nullptr);
    if (version_ != nullptr) sqlite3_finalize(version_);
    version_ = nullptr;
    db_ = nullptr;
  }

  // Called after every step, reset or finalize: tells the observer how a
  // commit announced by the hook ended.
  void Settle() {
    if (!committing_ || db_ == nullptr) return;
    committing_ = false;
    if (sqlite3_get_autocommit(db_) == 0) {
      // The commit failed and the transaction is still open.
      observer_->Settled(false, [] { return base::Result<bool>(false); });
      return;
    }
    observer_->Settled(true, [this]() -> base::Result<bool> {
      // A read notices what others committed, moving the pager's version.
      QUORL_RETURN_IF_ERROR(ReadVersion());
      const std::optional<uint32_t> now = PagerVersion();
      return began_ && now && *now == *began_ + 1;
    });
  }

 private:
  static void OnUpdate(void* self, int, const char* database, const char* table, sqlite3_int64 row) {
    if (database == nullptr || table == nullptr || std::strcmp(database, "main") != 0) return;
    static_cast<WriteHooks*>(self)->observer_->RowChanged(table, row);
  }
  static int OnCommit(void* self) {
    auto* hooks = static_cast<WriteHooks*>(self);
    hooks->committing_ = true;
    hooks->began_ = hooks->PagerVersion();
    hooks->observer_->Committing();
    return 0;
  }
  static void OnRollback(void* self) {
    auto* hooks = static_cast<WriteHooks*>(self);
    hooks->committing_ = false;
    hooks->observer_->RolledBack();
  }

  // The pager's data version, read without a statement (the commit hook
  // may run none).
  std::optional<uint32_t> PagerVersion() {
    unsigned int version = 0;
    if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_DATA_VERSION, &version) != SQLITE_OK) return std::nullopt;
    return version;
  }

  base::Result<int64_t> ReadVersion() {
    if (db_ == nullptr) return base::Fail(ErrDBClosed());
    if (version_ == nullptr) {
      const int rc = sqlite3_prepare_v3(db_, "PRAGMA data_version", -1, SQLITE_PREPARE_PERSISTENT, &version_, nullptr);
      if (rc != SQLITE_OK) {
        sqlite3_finalize(version_);
        version_ = nullptr;
        return base::Fail(ErrorOf(db_, rc));
      }
    }
    const int rc = sqlite3_step(version_);
    const int64_t version = rc == SQLITE_ROW ? sqlite3_column_int64(version_, 0) : 0;
    sqlite3_reset(version_);
    if (rc != SQLITE_ROW) return base::Fail(ErrorOf(db_, rc));
    return version;
  }

  sqlite3* db_;
  std::shared_ptr<WriteObserver> observer_;
  sqlite3_stmt* version_ = nullptr;
  bool committing_ = false;
  std::optional<uint32_t> began_;  // the pager's version as the commit began
};

// What the connection runs at the moment: the context of the statement being
// stepped, which SQLite's progress handler looks at. An ended context stops
// its own statement and no other: sqlite3_interrupt would stop whatever the
// connection runs when it lands (and, while any statement of it is open,
// the ones that follow), such as a statement of another context in the same
// transaction, or the first use of an FTS5 table, whose constructor then
// fails. Reached only by the task holding the connection, as are the
// connection's write hooks (null without an observer).
struct InterruptTarget {
  const base::Context* running = nullptr;
  WriteHooks* hooks = nullptr;
  // The connection's rows note the data version their statement read
  // (ConnConfig::data_versions).
  bool data_versions = false;

  void Settle() const {
    if (hooks != nullptr) hooks->Settle();
  }
};

// How many virtual machine steps run between two looks at the context: few
// enough that an ended context stops its statement at once, many enough
// that the looks cost nothing beside the steps.
constexpr int kStepsBetweenLooks = 1000;

// SQLite's progress handler: nonzero stops the statement being stepped
// (SQLITE_INTERRUPT), and the statements it runs inside (an FTS5 table's).
int StopIfEnded(void* target) {
  const base::Context* running = static_cast<const InterruptTarget*>(target)->running;
  return running != nullptr && running->Done() ? 1 : 0;
}

// Lets ctx stop what the connection steps until the returned scope ends,
// when the context stepped before is back.
[[nodiscard]] auto Interruptible(InterruptTarget& target, const base::Context& ctx) {
  const base::Context* outer = std::exchange(target.running, &ctx);
  return base::ScopeExit([&target, outer] { target.running = outer; });
}

base::Result<void> Bind(sqlite3* db, sqlite3_stmt* stmt, std::span<const Value> args) {
  const int want = sqlite3_bind_parameter_count(stmt);
  if (static_cast<size_t>(want) != args.size()) return base::Fail(ArgCountError(want, args.size()));
  for (int i = 0; i < want; ++i) {
    const Value& v = args[i];
    int rc = SQLITE_OK;
    switch (v.kind()) {
      case Value::Kind::kNull:
        rc = sqlite3_bind_null(stmt, i + 1);
        break;
      case Value::Kind::kInteger:
        rc = sqlite3_bind_int64(stmt, i + 1, v.integer());
        break;
      case Value::Kind::kFloat:
        rc = sqlite3_bind_double(stmt, i + 1, v.real());
        break;
      case Value::Kind::kText:
        rc = sqlite3_bind_text64(stmt, i + 1, v.text().data(), v.text().size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        break;
      case Value::Kind::kBlob:
        // A zero-length blob is still a blob, not NULL.
        rc = v.blob().bytes.empty()
                 ? sqlite3_bind_zeroblob(stmt, i + 1, 0)
                 : sqlite3_bind_blob64(stmt, i + 1, v.blob().bytes.data(), v.blob().bytes.size(), SQLITE_TRANSIENT);
        break;
      case Value::Kind::kRowFilter:
        // Passed by SQLite's pointer interface: SQL sees it as NULL, and
        // only row_passes() can read it back.
        rc = sqlite3_bind_pointer(stmt, i + 1, const_cast<RowFilter*>(v.row_filter()), kRowFilterType, nullptr);
        break;
    }
    if (rc != SQLITE_OK) return base::Fail(ErrorOf(db, rc));
  }
  return base::Ok();
}

// Reads column i into out, reusing the memory of the text or blob out held.
void ReadColumn(sqlite3_stmt* stmt, int i, Value& out) {
  switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_INTEGER:
      out = Value(static_cast<int64_t>(sqlite3_column_int64(stmt, i)));
      return;
    case SQLITE_FLOAT:
      out = Value(sqlite3_column_double(stmt, i));
      return;
    case SQLITE_TEXT: {
      const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
      out.AssignText(std::string_view(p ? p : "", p ? static_cast<size_t>(sqlite3_column_bytes(stmt, i)) : 0));
      return;
    }
    case SQLITE_BLOB: {
      const auto* p = static_cast<const char*>(sqlite3_column_blob(stmt, i));
      out.AssignBlob(std::string_view(p ? p : "", p ? static_cast<size_t>(sqlite3_column_bytes(stmt, i)) : 0));
      return;
    }
    default:
      out = Value();
  }
}

// The error of a failed step: the context's when it ended, whatever SQLite
// reports. The interruption an ended context causes is not always told as
// SQLITE_INTERRUPT: within a virtual table's constructor (an FTS5 table
// being made) it comes out as "vtable constructor failed".
base::Error StepError(sqlite3* db, int rc, const base::Context& ctx) {
  if (ctx.Done()) return ctx.Err();
  return ErrorOf(db, rc);
}

// Prepares the first statement of query; rest is what follows it. A null
// statement means query held only white space and comments.
base::Result<sqlite3_stmt*> PrepareOne(sqlite3* db, std::string_view query, std::string_view* rest,
                                       unsigned flags = 0) {
  if (query.size() > INT_MAX) return base::Fail(base::NewError("the statement is too long"));
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  const int rc = sqlite3_prepare_v3(db, query.data(), static_cast<int>(query.size()), flags, &stmt, &tail);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return base::Fail(ErrorOf(db, rc, /*preparing=*/true));
  }
  if (stmt != nullptr) prepare_count.fetch_add(1, std::memory_order_relaxed);
  if (rest != nullptr) *rest = query.substr(static_cast<size_t>(tail - query.data()));
  return stmt;
}

// Prepares the one statement of query; more than one is refused.
base::Result<sqlite3_stmt*> PrepareSingle(sqlite3* db, std::string_view query, unsigned flags) {
  std::string_view rest;
  QUORL_ASSIGN_OR_RETURN(sqlite3_stmt * stmt, PrepareOne(db, query, &rest, flags));
  std::string_view after;
  auto extra = PrepareOne(db, rest, &after);
  if (!extra) {
    sqlite3_finalize(stmt);
    return base::Fail(extra.error());
  }
  if (*extra != nullptr) {
    sqlite3_finalize(*extra);
    sqlite3_finalize(stmt);
    return base::Fail(base::NewError("the query holds more than one statement"));
  }
  return stmt;
}

class SqliteConn;

class SqliteRows final : public DriverRows {
 public:
  // Rows that own their statement finalize it at close. Rows of a prepared
  // statement leave it to on_close (which resets it) and stop reading once
  // the statement's alive flag is gone.
  SqliteRows(sqlite3* db, sqlite3_stmt* stmt, std::shared_ptr<InterruptTarget> target, const base::Context& ctx,
             std::weak_ptr<bool> alive = {}, std::function<void()> on_close = nullptr)
      : db_(db),
        stmt_(stmt),
        owned_(!on_close),
        alive_(std::move(alive)),
        on_close_(std::move(on_close)),
        ctx_(ctx),
        target_(target) {
    if (stmt_ != nullptr) {
      const int n = sqlite3_column_count(stmt_);
      for (int i = 0; i < n; ++i) {
        const char* name = sqlite3_column_name(stmt_, i);
        columns_.emplace_back(name ? name : "");
      }
    }
  }
  ~SqliteRows() override { (void)Close(); }

  const std::vector<std::string>& Columns() const override { return columns_; }
  std::optional<int64_t> DataVersion() const override { return data_version_; }

  base::Result<bool> Next(std::vector<Value>& row) override {
    if (closed_) return base::Fail(ErrRowsClosed());
    if (done_ || stmt_ == nullptr) return false;
    if (!owned_) {
      auto alive = alive_.lock();
      if (!alive || !*alive) return base::Fail(ErrStmtClosed());
    }
    if (ctx_.Done()) {
      done_ = true;
      return base::Fail(ctx_.Err());
    }
    int rc = SQLITE_OK;
    {
      const auto running = Interruptible(*target_, ctx_);
      rc = sqlite3_step(stmt_);
    }
    // The first step began the statement's read, and the pager's version
    // moves only when a read begins after another connection committed (or
    // this one commits), so at a step that ended the statement too it is
    // still the one the statement read.
    if (target_->data_versions && !data_version_ && (rc == SQLITE_ROW || rc == SQLITE_DONE)) {
      data_version_ = PagerDataVersion(db_);
    }
    if (rc == SQLITE_DONE) {
      done_ = true;
      target_->Settle();
      return false;
    }
    if (rc != SQLITE_ROW) {
      done_ = true;
      target_->Settle();
      return base::Fail(StepError(db_, rc, ctx_));
    }
    // The previous row's values are overwritten in place: their texts keep
    // their memory for the next row's.
    row.resize(columns_.size());
    for (size_t i = 0; i < columns_.size(); ++i) ReadColumn(stmt_, static_cast<int>(i), row[i]);
    return true;
  }

  base::Result<void> Close() override {
    if (closed_) return base::Ok();
    closed_ = true;
    if (stmt_ != nullptr && owned_) CountReprepares(stmt_);
    if (stmt_ != nullptr && !owned_) {
      if (auto alive = alive_.lock(); alive && *alive) CountReprepares(stmt_);
    }
    const bool had_statement = stmt_ != nullptr;
    if (stmt_ != nullptr && owned_) sqlite3_finalize(stmt_);
    stmt_ = nullptr;
    if (on_close_) on_close_();
    // A write read only in part commits as its statement resets.
    if (had_statement && target_) target_->Settle();
    return base::Ok();
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_;
  bool owned_;
  std::weak_ptr<bool> alive_;
  std::function<void()> on_close_;
  base::Context ctx_;
  std::shared_ptr<InterruptTarget> target_;
  std::vector<std::string> columns_;
  std::optional<int64_t> data_version_;
  bool done_ = false;
  bool closed_ = false;
};

// Runs stmt to its end, dropping any rows.
base::Result<ExecResult> RunToEnd(sqlite3* db, sqlite3_stmt* stmt, const std::shared_ptr<InterruptTarget>& target,
                                  const base::Context& ctx) {
  const auto running = Interruptible(*target, ctx);
  for (;;) {
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) continue;
    target->Settle();
    if (rc == SQLITE_DONE) break;
    return base::Fail(StepError(db, rc, ctx));
  }
  return ExecResult{sqlite3_last_insert_rowid(db), sqlite3_changes64(db)};
}

class SqliteStmt final : public DriverStmt {
 public:
  SqliteStmt(sqlite3* db, sqlite3_stmt* stmt, std::string query, std::shared_ptr<InterruptTarget> target)
      : db_(db), stmt_(stmt), query_(std::move(query)), target_(std::move(target)), alive_(std::make_shared<bool>(true)) {}
  ~SqliteStmt() override { (void)Close(); }

  base::Result<void> Close() override {
    *alive_ = false;
    if (stmt_ != nullptr) sqlite3_finalize(stmt_);
    stmt_ = nullptr;
    closed_ = true;
    return base::Ok();
  }


  base::Result<ExecResult> Exec(const base::Context& ctx, std::span<const Value> args) override {
    if (closed_) return base::Fail(ErrStmtClosed());
    if (ctx.Done()) return base::Fail(ctx.Err());
    if (stmt_ == nullptr) {
      if (!args.empty()) return base::Fail(ArgCountError(0, args.size()));
      return ExecResult{};
    }
    if (rows_open_) {
      // The statement is busy with rows still being read: run a copy.
      QUORL_ASSIGN_OR_RETURN(sqlite3_stmt * copy, PrepareSingle(db_, query_, 0));
      auto bound = Bind(db_, copy, args);
      auto result = bound ? RunToEnd(db_, copy, target_, ctx) : base::Result<ExecResult>(base::Fail(bound.error()));
      sqlite3_finalize(copy);
      return result;
    }
    auto bound = Bind(db_, stmt_, args);
    auto result = bound ? RunToEnd(db_, stmt_, target_, ctx) : base::Result<ExecResult>(base::Fail(bound.error()));
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    return result;
  }

  base::Result<std::unique_ptr<DriverRows>> Query(const base::Context& ctx, std::span<const Value> args) override {
    if (closed_) return base::Fail(ErrStmtClosed());
    if (ctx.Done()) return base::Fail(ctx.Err());
    if (stmt_ == nullptr) {
      if (!args.empty()) return base::Fail(ArgCountError(0, args.size()));
      return std::unique_ptr<DriverRows>(std::make_unique<SqliteRows>(db_, nullptr, target_, ctx));
    }
    if (rows_open_) {
      QUORL_ASSIGN_OR_RETURN(sqlite3_stmt * copy, PrepareSingle(db_, query_, 0));
      if (auto bound = Bind(db_, copy, args); !bound) {
        sqlite3_finalize(copy);
        return base::Fail(bound.error());
      }
      return std::unique_ptr<DriverRows>(std::make_unique<SqliteRows>(db_, copy, target_, ctx));
    }
    if (auto bound = Bind(db_, stmt_, args); !bound) {
      sqlite3_clear_bindings(stmt_);
      return base::Fail(bound.error());
    }
    rows_open_ = true;
    std::weak_ptr<bool> alive = alive_;
    auto on_close = [this, alive] {
      if (auto a = alive.lock(); a && *a) {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
        rows_open_ = false;
      }
    };
    return std::unique_ptr<DriverRows>(std::make_unique<SqliteRows>(db_, stmt_, target_, ctx, alive, on_close));
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_;
  std::string query_;
  std::shared_ptr<InterruptTarget> target_;
  std::shared_ptr<bool> alive_;
  bool rows_open_ = false;
  bool closed_ = false;
};

class SqliteConn final : public DriverConn {
 public:
  SqliteConn(sqlite3* db, bool immediate, std::shared_ptr<WriteObserver> observer, bool data_versions = false)
      : db_(db), immediate_(immediate), target_(std::make_shared<InterruptTarget>()) {
    target_->data_versions = data_versions;
    sqlite3_progress_handler(db_, kStepsBetweenLooks, &StopIfEnded, target_.get());
    if (observer) {
      hooks_ = std::make_unique<WriteHooks>(db, std::move(observer));
      target_->hooks = hooks_.get();
    }
  }
  ~SqliteConn() override { (void)Close(); }

  base::Result<void> RunPragmas(const std::vector<std::string>& pragmas) {
    for (const std::string& pragma : pragmas) {
      auto done = Exec(base::Context::Background(), "PRAGMA " + pragma, {});
      if (!done) return base::Fail(base::Errorf("PRAGMA %s: %w", pragma, done.error()));
    }
    return base::Ok();
  }

  base::Result<std::unique_ptr<DriverStmt>> Prepare(const base::Context& ctx, std::string_view query) override {
    if (db_ == nullptr) return base::Fail(ErrDBClosed());
    if (ctx.Done()) return base::Fail(ctx.Err());
    QUORL_ASSIGN_OR_RETURN(sqlite3_stmt * stmt, PrepareSingle(db_, query, SQLITE_PREPARE_PERSISTENT));
    return std::unique_ptr<DriverStmt>(std::make_unique<SqliteStmt>(db_, stmt, std::string(query), target_));
  }

  base::Result<ExecResult> Exec(const base::Context& ctx, std::string_view query,
                                std::span<const Value> args) override {
    if (db_ == nullptr) return base::Fail(ErrDBClosed());
    if (ctx.Done()) return base::Fail(ctx.Err());
    ExecResult result;
    size_t used = 0;
    std::string_view rest = query;
    while (!rest.empty()) {
      std::string_view next;
      QUORL_ASSIGN_OR_RETURN(sqlite3_stmt * stmt, PrepareOne(db_, rest, &next));
      if (next.size() >= rest.size() && stmt == nullptr) break;
      rest = next;
      if (stmt == nullptr) continue;
      const size_t want = static_cast<size_t>(sqlite3_bind_parameter_count(stmt));
      if (used + want > args.size()) {
        sqlite3_finalize(stmt);
        return base::Fail(ArgCountError(static_cast<int>(used + want), args.size()));
      }
      auto bound = Bind(db_, stmt, args.subspan(used, want));
      used += want;
      auto ran = bound ? RunToEnd(db_, stmt, target_, ctx) : base::Result<ExecResult>(base::Fail(bound.error()));
      sqlite3_finalize(stmt);
      if (!ran) return base::Fail(ran.error());
      result = *ran;
    }
    if (used != args.size()) return base::Fail(ArgCountError(static_cast<int>(used), args.size()));
    return result;
  }

  base::Result<std::unique_ptr<DriverRows>> Query(const base::Context& ctx, std::string_view query,
                                                  std::span<const Value> args) override {
    if (db_ == nullptr) return base::Fail(ErrDBClosed());
    if (ctx.Done()) return base::Fail(ctx.Err());
    if (auto it = cache_.find(query); it != cache_.end() && !it->second->busy) {
      return QueryCached(ctx, *it->second, args);
    } else if (it == cache_.end()) {
      // A query seen for the first time is kept prepared for the next call.
      QUORL_ASSIGN_OR_RETURN(sqlite3_stmt * stmt, PrepareSingle(db_, query, SQLITE_PREPARE_PERSISTENT));
      if (stmt != nullptr) {
        EvictIfFull();
        auto entry = std::make_shared<CachedStmt>();
        entry->stmt = stmt;
        entry->last_use = ++uses_;
        auto placed = cache_.emplace(std::string(query), std::move(entry));
        return QueryCached(ctx, *placed.first->second, args);
      }
      if (!args.empty()) return base::Fail(ArgCountError(0, args.size()));
      return std::unique_ptr<DriverRows>(std::make_unique<SqliteRows>(db_, nullptr, target_, ctx));
    }
    // The cached statement is busy with rows still being read: this call
    // gets a statement of its own.
    QUORL_ASSIGN_OR_RETURN(sqlite3_stmt * stmt, PrepareSingle(db_, query, 0));
    if (stmt == nullptr) {
      if (!args.empty()) return base::Fail(ArgCountError(0, args.size()));
    } else if (auto bound = Bind(db_, stmt, args); !bound) {
      sqlite3_finalize(stmt);
      return base::Fail(bound.error());
    }
    return std::unique_ptr<DriverRows>(std::make_unique<SqliteRows>(db_, stmt, target_, ctx));
  }

  base::Result<void> Begin(const base::Context& ctx, const TxOptions& options) override {
    CheckForeignKeysAgain();
    // Only outside a transaction does SQLite take the setting.
    if (options.without_foreign_keys && db_ != nullptr && sqlite3_get_autocommit(db_) != 0) {
      int on = 0;
      sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_FKEY, -1, &on);
      if (on != 0) {
        sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_FKEY, 0, nullptr);
        restore_foreign_keys_ = true;
      }
    }
    auto begun = Exec(ctx, immediate_ ? "BEGIN IMMEDIATE" : "BEGIN", {});
    if (!begun) {
      CheckForeignKeysAgain();
      return base::Fail(begun.error());
    }
    return base::Ok();
  }

  base::Result<void> Commit() override {
    auto done = Exec(base::Context::Background(), "COMMIT", {});
    if (!done) {
      // A commit that failed (busy, say) leaves the transaction open; end it
      // so the connection goes back to its pool clean.
      if (db_ != nullptr && sqlite3_get_autocommit(db_) == 0) {
        (void)Exec(base::Context::Background(), "ROLLBACK", {});
      }
      CheckForeignKeysAgain();
      return base::Fail(done.error());
    }
    CheckForeignKeysAgain();
    return base::Ok();
  }

  base::Result<void> Rollback() override {
    if (db_ == nullptr) return base::Fail(ErrDBClosed());
    // SQLite ends a transaction by itself after some failures; then there is
    // nothing left to roll back.
    if (sqlite3_get_autocommit(db_) == 0) {
      auto done = Exec(base::Context::Background(), "ROLLBACK", {});
      CheckForeignKeysAgain();
      return done ? base::Result<void>(base::Ok()) : base::Fail(done.error());
    }
    CheckForeignKeysAgain();
    return base::Ok();
  }

  base::Result<void> Close() override {
    if (db_ == nullptr) return base::Ok();
    for (auto& [query, entry] : cache_) {
      *entry->alive = false;
      sqlite3_finalize(entry->stmt);
    }
    cache_.clear();
    sqlite3_progress_handler(db_, 0, nullptr, nullptr);
    target_->hooks = nullptr;
    if (hooks_) hooks_->Detach();
    const int rc = sqlite3_close_v2(db_);
    db_ = nullptr;
    if (rc != SQLITE_OK) return base::Fail(ErrorOf(nullptr, rc));
    return base::Ok();
  }

 private:
  // A statement kept prepared between calls of Query with the same text.
  struct CachedStmt {
    sqlite3_stmt* stmt = nullptr;
    bool busy = false;  // rows of it are open
    uint64_t last_use = 0;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
  };
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
  };
  // Enough for every statement the program reads with; the least recently
  // used idle one makes room beyond that.
  static constexpr size_t kCachedStatements = 128;

  base::Result<std::unique_ptr<DriverRows>> QueryCached(const base::Context& ctx, CachedStmt& entry,
                                                        std::span<const Value> args) {
    entry.last_use = ++uses_;
    if (auto bound = Bind(db_, entry.stmt, args); !bound) {
      sqlite3_clear_bindings(entry.stmt);
      return base::Fail(bound.error());
    }
    entry.busy = true;
    std::weak_ptr<bool> alive = entry.alive;
    auto on_close = [e = &entry, alive] {
      if (auto a = alive.lock(); a && *a) {
        sqlite3_reset(e->stmt);
        sqlite3_clear_bindings(e->stmt);
        e->busy = false;
      }
    };
    return std::unique_ptr<DriverRows>(
        std::make_unique<SqliteRows>(db_, entry.stmt, target_, ctx, std::move(alive), std::move(on_close)));
  }

  void EvictIfFull() {
    if (cache_.size() < kCachedStatements) return;
    auto oldest = cache_.end();
    for (auto it = cache_.begin(); it != cache_.end(); ++it) {
      if (!it->second->busy && (oldest == cache_.end() || it->second->last_use < oldest->second->last_use)) oldest = it;
    }
    if (oldest == cache_.end()) return;
    *oldest->second->alive = false;
    sqlite3_finalize(oldest->second->stmt);
    cache_.erase(oldest);
  }

  // Turns foreign-key checks back on after a transaction without them, once
  // the connection is out of it.
  void CheckForeignKeysAgain() {
    if (!restore_foreign_keys_ || db_ == nullptr || sqlite3_get_autocommit(db_) == 0) return;
    sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_FKEY, 1, nullptr);
    restore_foreign_keys_ = false;
  }

  sqlite3* db_;
  bool immediate_;
  bool restore_foreign_keys_ = false;
  std::shared_ptr<InterruptTarget> target_;
  std::unique_ptr<WriteHooks> hooks_;
  // Entries are held by pointer so that open rows keep theirs while others
  // come and go.
  std::unordered_map<std::string, std::shared_ptr<CachedStmt>, TextHash, std::equal_to<>> cache_;
  uint64_t uses_ = 0;
};

// A "file:" URI naming path: every byte but letters, digits and "/._-~" is
// percent-escaped. An absolute path gets an empty authority ("file:///a"),
// so that a path beginning with "//" is not read as one.
std::string FileURI(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = path.starts_with('/') ? "file://" : "file:";
  for (const char ch : path) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '.' || c == '_' || c == '-' || c == '~') {
      uri += ch;
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 0xf];
    }
  }
  return uri;
}

class SqliteConnector final : public Connector {
 public:
  explicit SqliteConnector(ConnConfig config) : config_(std::move(config)) {}

  base::Result<std::unique_ptr<DriverConn>> Connect(const base::Context& ctx) override {
    if (ctx.Done()) return base::Fail(ctx.Err());
    if (config_.path.find('\0') != std::string::npos) {
      return base::Fail(base::NewError("the database path holds a NUL character"));
    }
    UsePageCache();
    sqlite3* db = nullptr;
    int flags = SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
    std::string name = config_.path;
    switch (config_.access) {
      case Access::kReadWrite:
        flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
        break;
      case Access::kReadOnly:
        flags |= SQLITE_OPEN_READONLY;
        break;
      case Access::kImmutable:
        // Only a URI can say "immutable"; the path is escaped so that it
        // still names the file as it stands.
        flags |= SQLITE_OPEN_READONLY | SQLITE_OPEN_URI;
        name = FileURI(config_.path) + "?immutable=1";
        break;
      case Access::kPrivateReadOnly:
        // No locks, so exclusive locking can be had on a read-only file, and
        // with it the log's index lives in memory instead of a "-shm" file.
        flags |= SQLITE_OPEN_READONLY | SQLITE_OPEN_URI;
        name = FileURI(config_.path) + "?vfs=unix-none";
        break;
    }
    const int rc = sqlite3_open_v2(name.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
      base::Error err = ErrorOf(db, rc);
      sqlite3_close_v2(db);
      return base::Fail(err);
    }
    sqlite3_extended_result_codes(db, 1);
    // No SQL text may load a library.
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
    sqlite3_create_function_v2(db, "file_data_version", 0, SQLITE_UTF8 | SQLITE_DIRECTONLY, nullptr,
                               &FileDataVersion, nullptr, nullptr, nullptr);
    sqlite3_create_function_v2(db, "row_passes", 2, SQLITE_UTF8 | SQLITE_DIRECTONLY, nullptr, &RowPasses, nullptr,
                               nullptr, nullptr);
    sqlite3_create_function_v2(db, "holds_any", -1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                               &HoldsAny, nullptr, nullptr, nullptr);
    auto conn = std::make_unique<SqliteConn>(db, config_.immediate, config_.observer, config_.data_versions);
    if (config_.access == Access::kPrivateReadOnly) QUORL_RETURN_IF_ERROR(conn->RunPragmas({"locking_mode(EXCLUSIVE)"}));
    QUORL_RETURN_IF_ERROR(conn->RunPragmas(config_.pragmas));
    return std::unique_ptr<DriverConn>(std::move(conn));
  }

 private:
  ConnConfig config_;
};

}  // namespace

std::shared_ptr<Connector> NewConnector(ConnConfig config) {
  return std::make_shared<SqliteConnector>(std::move(config));
}

std::string LibraryVersion() { return sqlite3_libversion(); }

StatementCounts Counts() {
  return StatementCounts{prepare_count.load(std::memory_order_relaxed),
                         reprepare_count.load(std::memory_order_relaxed)};
}

}  // namespace quorl::platform::sqlite
