/*
 * Runs the write helpers against a real SQLite file through a thin driver layer that can make
 * chosen calls fail and counts the calls it sees. The connector wraps each connection it opens,
 * the connection wraps each statement it prepares, and they all point at one Script owned by the
 * fixture. A test fills that Script, calls InTransaction or Exec, then checks the returned error,
 * the counts and the rows left in the table. Failures must be queued before the call that should
 * meet them, and the Script must outlive the database.
 */
#include "core/kernel/adapter/index/sqlwrite/sqlwrite.h"

#include <gtest/gtest.h>

#include <deque>

#include "base/testing/temp_tree.h"
#include "platform/sqlite/errors.h"
#include "platform/sqlite/sqlite_driver.h"

namespace quorl::core::kernel::adapter::index::sqlwrite {
namespace {

using platform::sqlite::DriverConn;
using platform::sqlite::DriverRows;
using platform::sqlite::DriverStmt;
using platform::sqlite::SqliteError;
using platform::sqlite::Value;

base::Error Coded(int code, std::string text) { return base::MakeError<SqliteError>(code, std::move(text)); }

// Failures to inject, and what reached the database.
struct Script {
  std::deque<base::Error> begin_failures;  // one per Begin; null: run it
  // A null entry lets its call run, as in begin_failures. Once the queue is empty, calls go
  // through.
  std::deque<base::Error> exec_failures;   // one per direct Exec
  // Stays set: each Commit fails with it until the Script is replaced, whereas a queued failure is
  // used once.
  base::Error commit_failure;
  std::function<void()> on_attempt;  // runs at each Begin and direct Exec
  // Each is raised before the call is passed on, so failed calls count too. execs holds direct
  // runs on a connection and stmt_runs the runs of prepared statements, which keeps the two paths
  // apart.
  int begins = 0, execs = 0, prepares = 0, stmt_runs = 0;
};

class ScriptedStmt final : public DriverStmt {
 public:
  ScriptedStmt(std::unique_ptr<DriverStmt> s, Script* script) : s_(std::move(s)), script_(script) {}
  base::Result<void> Close() override { return s_->Close(); }
  base::Result<ExecResult> Exec(const base::Context& ctx, std::span<const Value> args) override {
    ++script_->stmt_runs;
    return s_->Exec(ctx, args);
  }
  base::Result<std::unique_ptr<DriverRows>> Query(const base::Context& ctx, std::span<const Value> args) override {
    ++script_->stmt_runs;
    return s_->Query(ctx, args);
  }

 private:
  std::unique_ptr<DriverStmt> s_;
  Script* script_;
};

// Failures can be injected into Exec, Begin and Commit. A direct Query, Rollback and Close pass
// straight through and are not counted.
class ScriptedConn final : public DriverConn {
 public:
  ScriptedConn(std::unique_ptr<DriverConn> c, Script* script) : c_(std::move(c)), script_(script) {}
  base::Result<std::unique_ptr<DriverStmt>> Prepare(const base::Context& ctx, std::string_view query) override {
    ++script_->prepares;
    QUORL_ASSIGN_OR_RETURN(auto s, c_->Prepare(ctx, query));
    // Without this wrapper, later runs of the statement would be missing from stmt_runs.
    return std::unique_ptr<DriverStmt>(std::make_unique<ScriptedStmt>(std::move(s), script_));
  }
  base::Result<ExecResult> Exec(const base::Context& ctx, std::string_view query,
                                std::span<const Value> args) override {
    ++script_->execs;
    // The hook runs before a queued failure is taken, so a hook that cancels a context has ended
    // it by the time the retry code sees the failure.
    if (script_->on_attempt) script_->on_attempt();
    if (!script_->exec_failures.empty()) {
      // Copied out first, because pop_front destroys the queue's element.
      base::Error err = script_->exec_failures.front();
      script_->exec_failures.pop_front();
      if (err) return base::Fail(err);
    }
    return c_->Exec(ctx, query, args);
  }
  base::Result<std::unique_ptr<DriverRows>> Query(const base::Context& ctx, std::string_view query,
                                                  std::span<const Value> args) override {
    return c_->Query(ctx, query, args);
  }
  base::Result<void> Begin(const base::Context& ctx, const platform::sqlite::TxOptions& o) override {
    ++script_->begins;
    if (script_->on_attempt) script_->on_attempt();
    if (!script_->begin_failures.empty()) {
      base::Error err = script_->begin_failures.front();
      script_->begin_failures.pop_front();
      if (err) return base::Fail(err);
    }
    return c_->Begin(ctx, o);
  }
  base::Result<void> Commit() override {
    // The real transaction is rolled back before the injected failure is reported. Otherwise the
    // connection would still be inside it, and a later query there would see the uncommitted rows.
    if (script_->commit_failure) {
      (void)c_->Rollback();
      return base::Fail(script_->commit_failure);
    }
    return c_->Commit();
  }
  base::Result<void> Rollback() override { return c_->Rollback(); }
  base::Result<void> Close() override { return c_->Close(); }

 private:
  std::unique_ptr<DriverConn> c_;
  Script* script_;
};

class ScriptedConnector final : public platform::sqlite::Connector {
 public:
  ScriptedConnector(std::shared_ptr<Connector> base, Script* script) : base_(std::move(base)), script_(script) {}
  base::Result<std::unique_ptr<DriverConn>> Connect(const base::Context& ctx) override {
    QUORL_ASSIGN_OR_RETURN(auto c, base_->Connect(ctx));
    return std::unique_ptr<DriverConn>(std::make_unique<ScriptedConn>(std::move(c), script_));
  }

 private:
  std::shared_ptr<Connector> base_;
  Script* script_;
};

class SqlWriteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = platform::sqlite::DB::Open(std::make_shared<ScriptedConnector>(
        platform::sqlite::NewConnector({tree_.Path("w.db").string(), {"journal_mode(WAL)"}, true}), &script_));
    // With a single connection, Count can only proceed once the transaction has let go of it.
    db_.SetMaxOpenConns(1);
    // The column has no UNIQUE constraint, so inserting the same value again succeeds; a
    // constraint failure can only come from the Script.
    ASSERT_TRUE(db_.ExecContext(ctx_, "CREATE TABLE t (v)"));
    // Creating the table went through the counted Exec. Assigning in place sets the counts back to
    // zero and keeps the driver layer's pointer valid.
    script_ = Script();
  }
  int64_t Count() {
    // Starts at -1 so that a failed read is not taken for an empty table.
    int64_t n = -1;
    EXPECT_TRUE(db_.QueryRowContext(ctx_, "SELECT count(*) FROM t").Scan(n));
    return n;
  }

  // Members are destroyed in reverse order, so db_ goes while the Script and the folder it uses
  // still exist.
  base::testing::TempTree tree_;
  Script script_;
  platform::sqlite::DB db_;
  base::Context ctx_ = base::Context::Background();
};

TEST_F(SqlWriteTest, FailingFunctionLeavesNothingAndReturnsItsOwnError) {
  const base::Error mine = base::NewError("the function failed");
  auto done = InTransaction(ctx_, db_, [&](Transaction& tx) -> base::Result<void> {
    // The row is written first, so a count of zero afterwards shows a rollback and not merely that
    // nothing was inserted.
    QUORL_RETURN_IF_ERROR(tx.ExecContext(ctx_, "INSERT INTO t VALUES (1)"));
    return base::Fail(mine);
  });
  ASSERT_FALSE(done);
  // A failed rollback would have been joined to this error, so equality also shows that the
  // rollback went well.
  EXPECT_EQ(done.error(), mine);
  EXPECT_EQ(Count(), 0);
}

TEST_F(SqlWriteTest, SucceedingFunctionCommits) {
  ASSERT_TRUE(InTransaction(ctx_, db_, [&](Transaction& tx) -> base::Result<void> {
    QUORL_RETURN_IF_ERROR(tx.ExecContext(ctx_, "INSERT INTO t VALUES (?)", {1}));
    return base::Ok();
  }));
  EXPECT_EQ(Count(), 1);
}

TEST_F(SqlWriteTest, FailedCommitIsReported) {
  script_.commit_failure = Coded(5, "database is locked");
  auto done = InTransaction(ctx_, db_, [&](Transaction& tx) -> base::Result<void> {
    QUORL_RETURN_IF_ERROR(tx.ExecContext(ctx_, "INSERT INTO t VALUES (1)"));
    return base::Ok();
  });
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().Message(), "commit: database is locked");
  EXPECT_EQ(Count(), 0);
}

TEST_F(SqlWriteTest, ContextEndingBetweenStatementsStopsTheNextAndRollsBack) {
  auto [ctx, cancel] = base::WithCancel(ctx_);
  int ran_before = 0;
  auto done = InTransaction(ctx, db_, [&, &cancel = cancel, &ctx = ctx](Transaction& tx) -> base::Result<void> {
    QUORL_RETURN_IF_ERROR(tx.ExecContext(ctx, "INSERT INTO t VALUES (1)"));
    ran_before = script_.stmt_runs;
    cancel();
    // Fails on the ended context, and the macro returns that error from the function, so the
    // rollback removes the first row as well.
    QUORL_RETURN_IF_ERROR(tx.ExecContext(ctx, "INSERT INTO t VALUES (2)"));
    return base::Ok();
  });
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), base::ErrCanceled());
  EXPECT_EQ(ran_before, 1);
  EXPECT_EQ(script_.stmt_runs, 1);  // the second statement never reached the database
  EXPECT_EQ(Count(), 0);
}

TEST_F(SqlWriteTest, OneTextIsPreparedOncePerTransaction) {
  ASSERT_TRUE(InTransaction(ctx_, db_, [&](Transaction& tx) -> base::Result<void> {
    // The value travels as an argument. Written into the text, it would make 1000 different
    // statements.
    for (int i = 0; i < 1000; ++i) QUORL_RETURN_IF_ERROR(tx.ExecContext(ctx_, "INSERT INTO t VALUES (?)", {i}));
    int64_t n = 0;
    QUORL_RETURN_IF_ERROR(tx.QueryRowContext(ctx_, "SELECT count(*) FROM t").Scan(n));
    EXPECT_EQ(n, 1000);
    EXPECT_EQ(tx.prepared(), 2u);
    return base::Ok();
  }));
  // Two texts give two prepares, and 1000 inserts plus one count give 1001 runs.
  EXPECT_EQ(script_.prepares, 2);
  EXPECT_EQ(script_.stmt_runs, 1001);
}

// Statements are found by a hash of their length and last bytes; texts
// alike in both are still two statements.
TEST_F(SqlWriteTest, TextsOfOneLengthThatEndAlikeAreTwoStatements) {
  // Each text is 8 + 96 = 104 bytes long and its last 48 bytes are spaces. The digit that differs
  // lies outside the hashed part, so both texts hash alike.
  const std::string tail(2 * Transaction::kStatementHashTail, ' ');
  const std::string one = "SELECT 1" + tail;
  const std::string two = "SELECT 2" + tail;
  ASSERT_TRUE(InTransaction(ctx_, db_, [&](Transaction& tx) -> base::Result<void> {
    // The second round finds both statements already prepared. A lookup that went by the hash
    // alone would run the wrong one and return the other number.
    for (int round = 0; round < 2; ++round) {
      int64_t a = 0;
      int64_t b = 0;
      QUORL_RETURN_IF_ERROR(tx.QueryRowContext(ctx_, one).Scan(a));
      QUORL_RETURN_IF_ERROR(tx.QueryRowContext(ctx_, two).Scan(b));
      EXPECT_EQ(a, 1);
      EXPECT_EQ(b, 2);
    }
    EXPECT_EQ(tx.prepared(), 2u);
    return base::Ok();
  }));
}

TEST_F(SqlWriteTest, SingleRowFailuresComeOutOfTheScan) {
  ASSERT_TRUE(InTransaction(ctx_, db_, [&](Transaction& tx) -> base::Result<void> {
    int64_t n = 0;
    // The missing table shows up while preparing, but QueryRowContext returns a plain Row, so the
    // error travels in it until Scan.
    auto bad = tx.QueryRowContext(ctx_, "SELECT x FROM nowhere").Scan(n);
    EXPECT_FALSE(bad);
    EXPECT_EQ(bad.error().Message(), "no such table: nowhere");
    // Only this derived context ends. The transaction is bound to ctx_, so it can still commit
    // after the failures here.
    auto [ended, cancel] = base::WithCancel(ctx_);
    cancel();
    auto late = tx.QueryRowContext(ended, "SELECT 1").Scan(n);
    EXPECT_FALSE(late);
    EXPECT_EQ(late.error(), base::ErrCanceled());
    EXPECT_TRUE(base::Is(tx.ExecContext(ended, "SELECT 1").error(), base::ErrCanceled()));
    return base::Ok();
  }));
}

TEST_F(SqlWriteTest, ExecRetriesBusyAndLockedOnly) {
  const base::Error busy = Coded(5, "database is locked");
  // SQLite keeps the primary code in the low byte: 517 is 2 * 256 + 5, which is busy.
  const base::Error busy_snapshot = Coded(517, "database is locked");
  const base::Error locked = Coded(6, "database table is locked");
  // 2067 is 8 * 256 + 19, and 19 is SQLite's constraint code, neither busy nor locked.
  const base::Error constraint = Coded(2067, "UNIQUE constraint failed: t.v");
  struct Case {
    std::string name;
    std::vector<base::Error> failures;
    int attempts;
    base::Error want;  // null: success
  };
  const Case cases[] = {
      {"free at once", {}, 1, {}},
      {"frees before the second attempt", {busy}, 2, {}},
      {"extended busy code and locked count too", {busy_snapshot, locked}, 3, {}},
      {"stays locked: the third failure", {busy, locked, busy_snapshot}, 3, busy_snapshot},
      {"other failures are not retried", {constraint}, 1, constraint},
  };
  for (const Case& c : cases) {
    script_ = Script();
    script_.exec_failures.assign(c.failures.begin(), c.failures.end());
    const auto start = std::chrono::steady_clock::now();
    auto done = Exec(ctx_, db_, "INSERT INTO t VALUES (1)");
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(script_.execs, c.attempts) << c.name;
    if (c.want) {
      ASSERT_FALSE(done) << c.name;
      EXPECT_EQ(done.error(), c.want) << c.name;
    } else {
      EXPECT_TRUE(done) << c.name;
    }
    // Three attempts wait twice, so at least 200 ms. For a single attempt the bound is zero, and
    // only the call count shows that nothing was retried.
    EXPECT_GE(waited, kRetryWait * (c.attempts - 1)) << c.name;
  }
}

TEST_F(SqlWriteTest, ContextEndingDuringTheWaitEndsTheRetry) {
  auto [ctx, cancel] = base::WithCancel(ctx_);
  script_.exec_failures = {Coded(5, "database is locked"), Coded(5, "database is locked")};
  // Cancels during the first attempt, which still fails as busy; the wait then finds the context
  // ended, and the second queued failure is never taken.
  script_.on_attempt = [&cancel = cancel] { cancel(); };
  auto done = Exec(ctx, db_, "INSERT INTO t VALUES (1)");
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), base::ErrCanceled());
  EXPECT_EQ(script_.execs, 1);
}

TEST_F(SqlWriteTest, BeginRetriesAndJoinsTheLastFailureWithAnEndedContext) {
  // One failure is queued, so the second Begin finds the queue empty and runs.
  script_.begin_failures = {Coded(5, "database is locked")};
  ASSERT_TRUE(InTransaction(ctx_, db_, [](Transaction&) { return base::Ok(); }));
  EXPECT_EQ(script_.begins, 2);

  auto [ctx, cancel] = base::WithCancel(ctx_);
  script_ = Script();
  script_.begin_failures = {Coded(5, "database is locked"), Coded(5, "database is locked")};
  script_.on_attempt = [&cancel = cancel] { cancel(); };
  auto done = InTransaction(ctx, db_, [](Transaction&) { return base::Ok(); });
  ASSERT_FALSE(done);
  // Unlike Exec, which returns the context's error alone, Begin keeps the last failure on a second
  // line, so the reason for the waiting is not lost.
  EXPECT_EQ(done.error().Message(), "begin: context canceled\ndatabase is locked");
  EXPECT_TRUE(base::Is(done.error(), base::ErrCanceled()));
}

TEST(UninterruptedTest, KeepsValuesAndIgnoresCancellation) {
  static const int key = 0;
  auto [parent, cancel] = base::WithCancel(base::WithValue(base::Context::Background(), &key, 7));
  auto quiet = Uninterrupted(parent);
  ASSERT_TRUE(quiet);
  // Cancelling after quiet was made shows that it does not follow its parent. The second call
  // below starts from an ended parent and is refused.
  cancel();
  EXPECT_FALSE(quiet->Done());
  EXPECT_FALSE(quiet->Deadline());
  EXPECT_EQ(std::any_cast<int>(*quiet->Value(&key)), 7);
  auto refused = Uninterrupted(parent);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), base::ErrCanceled());
}

}  // namespace
}  // namespace quorl::core::kernel::adapter::index::sqlwrite
