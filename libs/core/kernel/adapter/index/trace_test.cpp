/*
 * Runs SQLite statements on a database in a temporary directory through a traced connector and
 * compares the entries that reach a recorder; the last two tests call the formatting functions
 * directly. The clocks are fakes, so starts and durations can be checked exactly. Taking the
 * recorder's entries also empties it, which is why tests take once after their set-up and again
 * after the statements they are about.
 */
#include "core/kernel/adapter/index/trace.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>

#include "base/testing/fake_clock.h"
#include "base/testing/temp_tree.h"
#include "core/kernel/port/plugincalls/testing/recorded_log.h"
#include "platform/sqlite/db.h"
#include "platform/sqlite/sqlite_driver.h"

namespace quorl::core::kernel::adapter::index {
namespace {

using domain::logs::Entry;
using domain::logs::Level;
using platform::sqlite::Blob;
using SqlValue = platform::sqlite::Value;

// A clock that moves on by step at every reading, so each traced statement
// (read once at its start and once at its record) lasts exactly step.
class TickingClock final : public base::Clock {
 public:
  TickingClock(base::Time start, std::chrono::nanoseconds step) : start_(start), step_(step) {}
  // The increment yields the old count, so the first reading is the start itself, the second is
  // start plus one step, and so on. The count is mutable because Now is const.
  base::Time Now() const override { return start_.Add(step_ * ticks_++); }
  base::Timer After(std::chrono::nanoseconds) override { return base::Timer(base::Signal()); }

 private:
  base::Time start_;
  std::chrono::nanoseconds step_;
  mutable std::atomic<int64_t> ticks_ = 0;
};

const base::Time kStart = base::Time::FromUnixNanos(1'700'000'000'000'000'000);

// Each test holds its pool in a local variable, which is destroyed before these members, so the
// pool is gone before the directory with its file.
class TraceTest : public ::testing::Test {
 protected:
  platform::sqlite::DB Pool(std::shared_ptr<const base::Clock> clock) {
    auto connector = NewTracedConnector(platform::sqlite::NewConnector({tree_.Path("t.db").string()}), "write",
                                        std::move(clock), recorder_);
    return platform::sqlite::DB::Open(connector);
  }
  base::testing::TempTree tree_;
  std::shared_ptr<port::plugincalls::testing::RecordedLog> recorder_ = std::make_shared<port::plugincalls::testing::RecordedLog>();
  base::Context ctx_ = base::Context::Background();
};

TEST_F(TraceTest, EntriesOfStatements) {
  // A step of 1234567 ns is cut to 1234 whole microseconds, hence the "1.234" in every message
  // below.
  auto db = Pool(std::make_shared<TickingClock>(kStart, std::chrono::nanoseconds(1'234'567)));
  ASSERT_TRUE(db.ExecContext(ctx_, "CREATE TABLE t (a, b, c, d, e)"));
  // Throws away the entry of the CREATE TABLE, so that each case finds only its own.
  recorder_->Take();

  // The text before the name is 12 characters long, and 12 + 88 = 100.
  const std::string hundred = "SELECT 1 AS " + std::string(88, 'x');  // 100 characters
  // 12 + 60 = 72, exactly the limit, which must pass uncut.
  const std::string seventy_two = "SELECT 1 AS " + std::string(60, 'y');
  struct Case {
    std::string name;
    std::string sql;
    std::vector<SqlValue> args;
    // Empty message: no entry at all.
    std::string message;
    // Compared as a whole map, so a property that should not be there, such as "error" on a
    // success, fails the case.
    std::map<std::string, std::string> properties;
    Level level = Level::kDebug;
  };
  // The inner quotes belong to the expected values, as properties hold JSON text. In the second
  // case "-- both" stays because it follows code on its line, while the whole-line comments and
  // the blank line go.
  const Case cases[] = {
      {"arguments of every kind",
       "INSERT INTO t VALUES (?, ?, ?, ?, ?)",
       {7, "a", nullptr, Blob{std::string(1024, '\x01')}, 1.5},
       "SQL: INSERT INTO t VALUES (?, ?, ?, ?, ?) (1.234 ms)",
       {{"pool", "\"write\""},
        {"sql", "\"INSERT INTO t VALUES (?, ?, ?, ?, ?)\""},
        {"args", "[7,\"a\",null,\"[1024 bytes]\",1.5]"},
        {"durationMs", "1.234"}}},
      {"comment lines are left out; one line in the summary",
       "-- Reads a row.\n  SELECT a,\n\n     b -- both\n  FROM t\n  -- trailing\n",
       {},
       "SQL: SELECT a, b -- both FROM t (1.234 ms)",
       {{"pool", "\"write\""},
        {"sql", "\"SELECT a,\\n     b -- both\\n  FROM t\""},
        {"args", "[]"},
        {"durationMs", "1.234"}}},
      {"only comments: no entry", "-- nothing to do\n  -- at all\n", {}, "", {}},
      {"a failure is an error with its text",
       "INSERT INTO missing VALUES (1)",
       {},
       "SQL: INSERT INTO missing VALUES (1) (1.234 ms)",
       {{"pool", "\"write\""},
        {"sql", "\"INSERT INTO missing VALUES (1)\""},
        {"args", "[]"},
        {"durationMs", "1.234"},
        {"error", "\"no such table: missing\""}},
       Level::kError},
      {"the JSON of the text escapes markup characters",
       "SELECT '<a&b>'",
       {},
       "SQL: SELECT '<a&b>' (1.234 ms)",
       {{"pool", "\"write\""},
        {"sql", "\"SELECT '\\u003ca\\u0026b\\u003e'\""},
        {"args", "[]"},
        {"durationMs", "1.234"}}},
      {"a long statement is cut at 72 bytes",
       hundred,
       {},
       "SQL: " + hundred.substr(0, 72) + "... (1.234 ms)",
       {{"pool", "\"write\""}, {"sql", "\"" + hundred + "\""}, {"args", "[]"}, {"durationMs", "1.234"}}},
      {"72 bytes are not cut",
       seventy_two,
       {},
       "SQL: " + seventy_two + " (1.234 ms)",
       {{"pool", "\"write\""}, {"sql", "\"" + seventy_two + "\""}, {"args", "[]"}, {"durationMs", "1.234"}}},
  };
  // The result of the statement is ignored, as one case fails on purpose and is judged by its
  // entry.
  for (const Case& c : cases) {
    (void)db.ExecContext(ctx_, c.sql, c.args);
    const auto entries = recorder_->Take();
    if (c.message.empty()) {
      EXPECT_TRUE(entries.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(entries.size(), 1u) << c.name;
    const Entry& e = entries[0];
    EXPECT_EQ(e.Message, c.message) << c.name;
    EXPECT_EQ(e.Properties, c.properties) << c.name;
    EXPECT_EQ(e.Level, c.level) << c.name;
    EXPECT_EQ(e.Source, "sql") << c.name;
    // The start: the clock's reading before the statement ran.
    EXPECT_EQ((e.Time.UnixNanos() - kStart.UnixNanos()) % 1'234'567, 0) << c.name;
  }
}

TEST_F(TraceTest, QueryIsRecordedOnceWhenItsRowsClose) {
  // This clock stands still until it is advanced, so the duration is exactly what the test adds.
  auto clock = std::make_shared<base::testing::FakeClock>(kStart);
  auto db = Pool(clock);
  auto rows = db.QueryContext(ctx_, "SELECT 1 UNION ALL SELECT 2");
  ASSERT_TRUE(rows);
  // Moved on after the query has opened and before its rows close: 2500 microseconds appear as
  // "2.5" only if the second reading is taken at the close.
  clock->Advance(std::chrono::microseconds(2500));
  while (rows->Next()) {
  }
  ASSERT_TRUE(rows->Close());
  // The second Close must succeed as well and add no entry.
  ASSERT_TRUE(rows->Close());
  const auto entries = recorder_->Take();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].Time, kStart);
  EXPECT_EQ(entries[0].Properties.at("durationMs"), "2.5");
  EXPECT_EQ(entries[0].Level, Level::kDebug);
}

// Works on the driver objects without a pool in between, so both calls of Close reach the traced
// rows themselves.
TEST_F(TraceTest, DriverRowsClosedTwiceRecordOnce) {
  auto clock = std::make_shared<base::testing::FakeClock>(kStart);
  auto connector = NewTracedConnector(platform::sqlite::NewConnector({tree_.Path("t.db").string()}), "read", clock,
                                      recorder_);
  auto conn = connector->Connect(ctx_);
  ASSERT_TRUE(conn);
  auto stmt = (*conn)->Prepare(ctx_, "SELECT ?");
  ASSERT_TRUE(stmt);
  const SqlValue arg(5);
  auto rows = (*stmt)->Query(ctx_, std::span<const SqlValue>(&arg, 1));
  ASSERT_TRUE(rows);
  std::vector<SqlValue> row;
  // The outer star opens the result of the call, so this asserts that a row came and not merely
  // that the step did not fail.
  ASSERT_TRUE(*(*rows)->Next(row));
  ASSERT_TRUE((*rows)->Close());
  ASSERT_TRUE((*rows)->Close());
  // Destroys the rows, whose destructor closes them a third time; still only one entry may follow.
  rows->reset();
  ASSERT_TRUE((*stmt)->Close());
  ASSERT_TRUE((*conn)->Close());
  const auto entries = recorder_->Take();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].Properties.at("pool"), "\"read\"");
  EXPECT_EQ(entries[0].Properties.at("args"), "[5]");
}

TEST_F(TraceTest, FailureWhileSteppingIsRecordedThoughCloseSucceeds) {
  auto db = Pool(std::make_shared<base::testing::FakeClock>(kStart));
  // The expression builds the smallest 64-bit integer, whose absolute value does not fit in 64
  // bits. SQLite reports this when the row is computed, so opening the query succeeds and the
  // first Next fails.
  auto rows = db.QueryContext(ctx_, "SELECT abs(-9223372036854775807 - 1)");
  ASSERT_TRUE(rows);
  EXPECT_FALSE(rows->Next());
  EXPECT_TRUE(rows->Err());
  // The test never calls Close, yet the entry is expected here: the failed Next must already have
  // led to the driver's rows being closed.
  const auto entries = recorder_->Take();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].Level, Level::kError);
  EXPECT_EQ(entries[0].Properties.at("error"), "\"integer overflow\"");
}

TEST_F(TraceTest, AStatementItsCallerCancelledIsNoError) {
  auto db = Pool(std::make_shared<base::testing::FakeClock>(kStart));
  auto [ctx, cancel] = base::WithCancel(ctx_);
  // Ten million rows are far more than are read before the cancel, so the statement is stopped
  // while it still has work to do.
  auto rows = db.QueryContext(
      ctx, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000000) SELECT i FROM n");
  ASSERT_TRUE(rows);
  // One row is read first, so the cancel meets a running query and not one that has yet to start.
  ASSERT_TRUE(rows->Next());
  cancel();
  // Reads on until Next gives false, since rows may still arrive before the cancel takes effect.
  while (rows->Next()) {
  }
  ASSERT_TRUE(base::Is(rows->Err(), base::ErrCanceled())) << rows->Err().Message();
  (void)rows->Close();
  const auto entries = recorder_->Take();
  ASSERT_EQ(entries.size(), 1u);
  // Debug level together with an "error" property is what tells a cancelled statement from a
  // failed one.
  EXPECT_EQ(entries[0].Level, Level::kDebug);
  EXPECT_EQ(entries[0].Properties.at("error"), "\"context canceled\"");
}

TEST_F(TraceTest, TransactionsArePreparedAndRunTracedButNotBegunOrCommitted) {
  auto db = Pool(std::make_shared<base::testing::FakeClock>(kStart));
  ASSERT_TRUE(db.ExecContext(ctx_, "CREATE TABLE t (v)"));
  recorder_->Take();
  // The begin, the preparation and the commit all pass through the traced connection, but only the
  // two runs of the insert may leave entries.
  auto tx = db.BeginTx(ctx_);
  auto insert = tx->PrepareContext(ctx_, "INSERT INTO t VALUES (?)");
  ASSERT_TRUE(insert->ExecContext(ctx_, {1}));
  ASSERT_TRUE(insert->ExecContext(ctx_, {2}));
  ASSERT_TRUE(tx->Commit());
  const auto entries = recorder_->Take();
  ASSERT_EQ(entries.size(), 2u);
  // Entries come in the order of the runs, so the second holds the second run's argument and not
  // that of the first.
  EXPECT_EQ(entries[1].Properties.at("args"), "[2]");
}

TEST(TraceFormatTest, DurationInMilliseconds) {
  struct Case {
    int64_t ns;
    std::string want;
  };
  // The cases 999 and -1500999 show that parts of a microsecond are cut toward zero and not
  // rounded: rounding would give "0.001" and "-1.501".
  const Case cases[] = {
      {1'234'567, "1.234"}, {2'000'000, "2"}, {1'500'000, "1.5"}, {999, "0"}, {0, "0"}, {-1'500'999, "-1.5"},
      {123'456'789'000, "123456.789"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatDurationMs(std::chrono::nanoseconds(c.ns)), c.want) << c.ns;
}

TEST(TraceFormatTest, ArgumentsAsJson) {
  struct Case {
    std::vector<SqlValue> args;
    std::string want;
  };
  // The second case covers both sides of the exponent form, with 100.0 losing its fraction and
  // -0.0 keeping its sign. In the third the byte 0xff is not valid UTF-8 and comes out as the
  // replacement character U+FFFD.
  const Case cases[] = {
      {{}, "[]"},
      {{0.1, 1e21, 1e-7, -0.0, 100.0}, "[0.1,1e+21,1e-7,-0,100]"},
      {{std::string("q\"\n\xff")}, "[\"q\\\"\\n\\ufffd\"]"},
      {{Blob{}}, "[\"[0 bytes]\"]"},
      {{1, std::nan("")}, "[]"},  // what JSON cannot hold gives an empty list
  };
  for (const Case& c : cases) EXPECT_EQ(EncodeNamedValues(c.args), c.want);
}

}  // namespace
}  // namespace quorl::core::kernel::adapter::index
