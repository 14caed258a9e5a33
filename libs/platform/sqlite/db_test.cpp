/*
 * Runs the access layer against real SQLite files, so locking, write-ahead logging and schema
 * changes behave as they do in use. A test opens one or more pools on a path in its own directory,
 * drives them through statements, transactions and rows, and then reads the database back, the
 * pool's counters or an observer's notes. A test that needs two independent parties opens a second
 * pool on the same path, because a limit on open connections holds for one pool only. Two guard
 * structs register hooks for the whole process, so they have to exist before the connections they
 * are meant to reach are opened.
 */
#include "platform/sqlite/db.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <functional>
#include <optional>
#include <utility>
#include <thread>

#include "base/context.h"
#include "base/format.h"
#include "base/testing/eventually.h"
#include "base/testing/temp_tree.h"
#include "platform/sqlite/sqlite_driver.h"
#include "platform/sqlite/vector_extension.h"

namespace quorl::platform::sqlite {
namespace {

using base::Context;

class DBTest : public ::testing::Test {
 protected:
  DB OpenPool(std::vector<std::string> pragmas = {"journal_mode(WAL)", "busy_timeout(5000)"}, bool immediate = false) {
    return DB::Open(NewConnector({tree_.Path("test.db").string(), std::move(pragmas), immediate}));
  }
  // A member of the fixture, and so outlives the pools, which are locals of the test bodies.
  // GoogleTest makes a new fixture for each test, so no test sees the tables of another.
  base::testing::TempTree tree_;
  Context ctx_ = Context::Background();
};

TEST_F(DBTest, ValuesOfEveryKindRoundTrip) {
  DB db = OpenPool();
  // The column has no declared type, so SQLite applies no affinity and keeps each value in the
  // class it was bound with. A TEXT or INTEGER column would change the typeof() list checked at
  // the end.
  ASSERT_TRUE(db.ExecContext(ctx_, "CREATE TABLE t (v)"));
  // Chosen to show losses on the way. The integer is 2^53 + 1 negated, which a double cannot hold,
  // so a detour through one would change its last digit. The strings with a zero byte are built
  // with an explicit length, since a C string would stop at that byte.
  const std::vector<Value> values = {
      Value(), Value(int64_t{-9007199254740993}), Value(1.5), Value(std::string("a\0b", 3)),
      Value(Blob{std::string("\x00\xff", 2)}), Value(Blob{}), Value(""), Value(true),
  };
  for (const Value& v : values) ASSERT_TRUE(db.ExecContext(ctx_, "INSERT INTO t VALUES (?)", {v}));
  auto rows = db.QueryContext(ctx_, "SELECT v, typeof(v) FROM t ORDER BY rowid");
  ASSERT_TRUE(rows);
  std::vector<Value> got;
  std::vector<std::string> types;
  while (rows->Next()) {
    Value v;
    std::string type;
    ASSERT_TRUE(rows->Scan(v, type));
    got.push_back(v);
    types.push_back(type);
  }
  ASSERT_FALSE(rows->Err());
  EXPECT_EQ(got[0], Value());
  EXPECT_EQ(got[1], values[1]);
  EXPECT_EQ(got[2], values[2]);
  EXPECT_EQ(got[3], values[3]);
  EXPECT_EQ(got[4], values[4]);
  // SQLite has no boolean class: true is stored as the integer 1 and comes back as one.
  EXPECT_EQ(got[7], Value(int64_t{1}));
  // An empty blob stays a blob and an empty text stays text, neither NULL.
  EXPECT_EQ(types, (std::vector<std::string>{"null", "integer", "real", "text", "blob", "blob", "text", "integer"}));
}

TEST_F(DBTest, ScanConvertsOrFailsNamingTheColumn) {
  DB db = OpenPool();
  int64_t i = 0;
  // The text '12' fits the integer and 3.0 the double, so the scan gets as far as the third
  // column. Columns count from 0, which makes that one column 2, and the alias gives the name in
  // the message.
  auto row = db.QueryRowContext(ctx_, "SELECT '12', 3.0, NULL AS missing");
  double d = 0;
  std::string s;
  EXPECT_EQ(row.Scan(i, d, s).error().Message(),
            "scan column 2 (\"missing\"): cannot store NULL in a string");

  std::optional<std::string> maybe = "x";
  // A real with no fraction converts to an integer, so 3.0 gives 3, while the 2.5 below is refused
  // rather than cut to 2. A NULL empties an optional that held a value before.
  std::optional<int64_t> number;
  ASSERT_TRUE(db.QueryRowContext(ctx_, "SELECT NULL, 3.0").Scan(maybe, number));
  EXPECT_EQ(maybe, std::nullopt);
  EXPECT_EQ(number, 3);

  int32_t small = 0;
  // 4294967296 is 2^32. Cut to 32 bits it would read as 0, a plausible wrong answer, so the scan
  // has to fail instead.
  EXPECT_FALSE(db.QueryRowContext(ctx_, "SELECT 4294967296").Scan(small));
  EXPECT_FALSE(db.QueryRowContext(ctx_, "SELECT 2.5").Scan(i));
  EXPECT_EQ(db.QueryRowContext(ctx_, "SELECT 1, 2").Scan(i).error().Message(),
            "the row has 2 columns, and 1 places were given to scan them into");
}

TEST_F(DBTest, NoRowShowsOnlyAtScan) {
  DB db = OpenPool();
  int64_t v = 0;
  // A valid query that yields no row has an error of its own, so that a caller can tell absence
  // from a query that failed, as the missing table below does.
  auto none = db.QueryRowContext(ctx_, "SELECT 1 WHERE 0").Scan(v);
  ASSERT_FALSE(none);
  EXPECT_TRUE(base::Is(none.error(), ErrNoRows()));
  // QueryRowContext returns a plain Row and no Result, so the failure to prepare has to travel
  // inside the Row until Scan hands it out, with its SQLite code intact.
  Row bad = db.QueryRowContext(ctx_, "SELECT * FROM missing");
  auto failed = bad.Scan(v);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "no such table: missing");
  EXPECT_EQ(ResultCode(failed.error()), 1);
}

TEST_F(DBTest, GetGivesTheRowOrNone) {
  DB db = OpenPool();
  // Get separates three outcomes in its type: a failed Result for an error, an empty optional for
  // no row, and a value. With several columns the value is a tuple, hence the double dereference
  // of the pair below.
  auto one = db.QueryRowContext(ctx_, "SELECT 7").Get<int64_t>();
  ASSERT_TRUE(one) << one.error().Message();
  EXPECT_EQ(*one, std::optional<int64_t>(7));
  // The second row is never asked for. Only the first counts, and its NULL is acceptable because
  // that column is read into an optional.
  auto pair =
      db.QueryRowContext(ctx_, "SELECT 'a', NULL UNION ALL SELECT 'b', 2").Get<std::string, std::optional<int64_t>>();
  ASSERT_TRUE(pair) << pair.error().Message();
  ASSERT_TRUE(pair->has_value());
  EXPECT_EQ(std::get<0>(**pair), "a");
  EXPECT_EQ(std::get<1>(**pair), std::nullopt);
  auto none = db.QueryRowContext(ctx_, "SELECT 1 WHERE 0").Get<int64_t>();
  ASSERT_TRUE(none) << none.error().Message();
  EXPECT_EQ(*none, std::nullopt);
  auto bad = db.QueryRowContext(ctx_, "SELECT * FROM missing").Get<int64_t>();
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "no such table: missing");
  auto unscannable = db.QueryRowContext(ctx_, "SELECT NULL").Get<int64_t>();
  ASSERT_FALSE(unscannable);
  // Five reads came before: a value, a pair with a row left over, no row, a failed query and a
  // failed conversion. A count of 0 shows that none of them kept its connection.
  EXPECT_EQ(db.stats().in_use, 0);
}

TEST_F(DBTest, CollectReadsEveryRowAndAlwaysGivesTheConnectionBack) {
  DB db = OpenPool();
  // With a single connection a reading that kept it would also block the next query, and since
  // ctx_ never ends, that wait would not end either.
  db.SetMaxOpenConns(1);
  auto rows = db.QueryContext(ctx_, "SELECT 'a' UNION ALL SELECT 'b'");
  ASSERT_TRUE(rows);
  auto texts = Collect<std::string>(*rows);
  ASSERT_TRUE(texts) << texts.error().Message();
  EXPECT_EQ(*texts, (std::vector<std::string>{"a", "b"}));
  rows = db.QueryContext(ctx_, "SELECT 1, 'x' UNION ALL SELECT 2, 'y' UNION ALL SELECT NULL, 'z'");
  ASSERT_TRUE(rows);
  // The third row cannot be scanned: the failure names its column and the
  // rows are closed.
  auto pairs = Collect<int64_t, std::string>(*rows);
  ASSERT_FALSE(pairs);
  // Rows 1 and 2 convert and row 3 holds NULL where an integer is wanted. The whole call fails, so
  // the two pairs already read are not handed out as if they were the full result.
  EXPECT_NE(pairs.error().Message().find("scan column 0"), std::string::npos) << pairs.error().Message();
  EXPECT_EQ(db.stats().in_use, 0);
  // A failure of the function ends the reading the same way.
  rows = db.QueryContext(ctx_, "SELECT 1 UNION ALL SELECT 2");
  ASSERT_TRUE(rows);
  int calls = 0;
  // The function is called with the rows standing on the current row and builds the element from
  // it. Its first failure ends the loop, so calls stays at 1 although a second row waits.
  auto made = Collect<int64_t>(*rows, [&](const Rows& r) -> base::Result<int64_t> {
    ++calls;
    return base::Fail(base::Errorf("stop at %d", r.Get<int64_t>().value()));
  });
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().Message(), "stop at 1");
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(db.stats().in_use, 0);
  // No rows: an empty list.
  rows = db.QueryContext(ctx_, "SELECT 1 WHERE 0");
  ASSERT_TRUE(rows);
  auto empty = Collect<int64_t>(*rows);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST_F(DBTest, ExecRunsEveryStatementTakingArgumentsInOrder) {
  DB db = OpenPool();
  // The arguments form one list that the statements use up from left to right: CREATE takes none,
  // the first INSERT takes 1 and "x", and the second takes 2. The comments between and after the
  // statements count as nothing to run.
  auto done = db.ExecContext(ctx_,
                             "CREATE TABLE t (a, b); -- the table\n"
                             "INSERT INTO t VALUES (?, ?); INSERT INTO t VALUES (?, 'z');\n-- trailing comment\n",
                             {1, "x", 2});
  ASSERT_TRUE(done) << done.error().Message();
  // The id belongs to the last insert of the text: the second row of a new table has rowid 2.
  EXPECT_EQ(done->last_insert_id, 2);
  std::string all;
  ASSERT_TRUE(db.QueryRowContext(ctx_, "SELECT group_concat(a || b, ',') FROM t").Scan(all));
  EXPECT_EQ(all, "1x,2z");

  // Arguments left over once the statements have run out are an error, not ignored, which catches
  // a query and a list that no longer match.
  EXPECT_EQ(db.ExecContext(ctx_, "SELECT ?", {1, 2}).error().Message(), "the statement takes 1 arguments, not 2");
  // Rows read one statement, so a second one in the text is refused instead of being silently
  // dropped. ExecContext above accepts several.
  EXPECT_EQ(db.QueryContext(ctx_, "SELECT 1; SELECT 2").error().Message(), "the query holds more than one statement");
  EXPECT_TRUE(db.ExecContext(ctx_, "-- only a comment\n"));
}

TEST_F(DBTest, ConstraintFailuresCarryExtendedCodes) {
  DB db = OpenPool();
  ASSERT_TRUE(db.ExecContext(ctx_, "CREATE TABLE t (k UNIQUE)"));
  ASSERT_TRUE(db.ExecContext(ctx_, "INSERT INTO t VALUES (1)"));
  auto dup = db.ExecContext(ctx_, "INSERT INTO t VALUES (1)");
  ASSERT_FALSE(dup);
  EXPECT_EQ(ResultCode(dup.error()), 2067);  // SQLITE_CONSTRAINT_UNIQUE
  // An extended code carries its primary code in the low byte: 2067 = 8 * 256 + 19, and 19 is
  // SQLITE_CONSTRAINT. Callers can thus ask for the exact constraint or for the whole family.
  EXPECT_EQ(base::As<SqliteError>(dup.error())->primary_code(), 19);
}

TEST_F(DBTest, SqlCannotLoadALibrary) {
  DB db = OpenPool();
  auto loaded = db.ExecContext(ctx_, "SELECT load_extension('/lib/x86_64-linux-gnu/libc.so.6')");
  ASSERT_FALSE(loaded);
  // SQLite gives this message when the SQL function for loading is switched off. It tells that
  // refusal apart from a file that is absent or cannot be loaded.
  EXPECT_EQ(loaded.error().Message(), "not authorized");
}

// Rows whose number is even, counting the calls.
class EvenRows final : public RowFilter {
 public:
  // Const in the interface, which is why the counter beside it is mutable.
  bool Passes(int64_t row) const override {
    ++calls;
    return row % 2 == 0;
  }
  mutable int calls = 0;
};

TEST_F(DBTest, RowFiltersPassOnlyAsTheProgramBindsThem) {
  DB db = OpenPool();
  ASSERT_TRUE(db.ExecContext(ctx_, "CREATE TABLE t (id INTEGER PRIMARY KEY, v)"));
  for (int i = 1; i <= 6; ++i) ASSERT_TRUE(db.ExecContext(ctx_, "INSERT INTO t VALUES (?, ?)", {i, i * 10}));
  EvenRows even;
  // The value carries the address of the filter, as the calls counted in this same object show, so
  // the filter must live until the rows are done.
  auto rows = db.QueryContext(ctx_, "SELECT id FROM t WHERE row_passes(?, id) ORDER BY id", {Value(&even)});
  ASSERT_TRUE(rows);
  std::vector<int64_t> ids;
  while (rows->Next()) {
    int64_t id = 0;
    ASSERT_TRUE(rows->Scan(id));
    ids.push_back(id);
  }
  ASSERT_FALSE(rows->Err());
  EXPECT_EQ(ids, (std::vector<int64_t>{2, 4, 6}));
  // Six rows give six calls: the filter is asked once for each row, and the ordering adds none.
  EXPECT_EQ(even.calls, 6);

  // A bound filter reads as NULL to SQL; nothing SQL makes is a filter.
  std::string type;
  ASSERT_TRUE(db.QueryRowContext(ctx_, "SELECT typeof(?)", {Value(&even)}).Scan(type));
  EXPECT_EQ(type, "null");
  // One forgery for each class a statement could write as a literal here: NULL, an integer, a text
  // and a blob. They have to fail and not answer 0, or a missing filter would look like one that
  // passes nothing.
  for (const char* forged : {"SELECT row_passes(NULL, 1)", "SELECT row_passes(0, 1)", "SELECT row_passes('x', 1)",
                             "SELECT row_passes(x'00', 1)"}) {
    int64_t passed = 0;
    base::Result<void> read = db.QueryRowContext(ctx_, forged).Scan(passed);
    ASSERT_FALSE(read) << forged;
    EXPECT_NE(read.error().Message().find("row_passes() takes a row filter bound by the program"), std::string::npos)
        << read.error().Message();
  }
  // A row that is not an integer does not pass.
  int64_t passed = 1;
  // The text '2' would be an even number if it were converted, so the answer 0 shows that the type
  // of the row argument is looked at first. passed starts at 1 so that an untouched variable
  // cannot look right.
  ASSERT_TRUE(db.QueryRowContext(ctx_, "SELECT row_passes(?, '2')", {Value(&even)}).Scan(passed));
  EXPECT_EQ(passed, 0);
}

TEST_F(DBTest, HoldsAnyTellsWhetherATextHoldsOneOfThePieces) {
  DB db = OpenPool();
  struct Case {
    const char* sql;
    std::optional<int64_t> want;  // none: NULL
  };
  // The first argument is the text and the rest are the pieces. The first two cases look for a
  // quoted word in JSON text: the piece "x" with its quotes is in ["x"] but not in ["xy"], where a
  // bare x would have matched.
  const Case cases[] = {
      {"SELECT holds_any('{\"tags\":[\"x\"]}', '\"x\"')", 1},
      {"SELECT holds_any('{\"tags\":[\"xy\"]}', '\"x\"')", 0},
      {"SELECT holds_any('abc', 'z', 'c')", 1},             // a later piece
      {"SELECT holds_any('abc', NULL, NULL)", 0},           // NULL pieces are skipped
      {"SELECT holds_any('abc', NULL, 'ab')", 1},
      {"SELECT holds_any('abc', '')", 1},                   // as instr() finds the empty text
      {"SELECT holds_any('abc')", 0},                       // no piece
      {"SELECT holds_any(NULL, 'a')", std::nullopt},        // as instr() answers
      {"SELECT holds_any()", std::nullopt},                 // no text at all
      {"SELECT holds_any('ab', 'abc')", 0},                 // a piece longer than the text
      {"SELECT holds_any('a\\b', '\\')", 1},
      {"SELECT holds_any(x'610062', x'0062')", 1},          // bytes past a NUL count
      {"SELECT holds_any('caf\u00e9', '\u00e9')", 1},
  };
  for (const Case& c : cases) {
    // Starts out empty on each round, so a NULL answer compares equal to a case that wants none,
    // and an earlier answer cannot leak into the next comparison.
    std::optional<int64_t> got;
    ASSERT_TRUE(db.QueryRowContext(ctx_, c.sql).Scan(got)) << c.sql;
    EXPECT_EQ(got, c.want) << c.sql;
  }
}

TEST_F(DBTest, VectorExtensionServesEveryNewConnection) {
  // A wrong path is reported by the registration itself, with the path in the message, and not
  // later by some connection.
  auto missing = RegisterVectorExtension(tree_.Path("nowhere/vec0.so").string());
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().Message().find(tree_.Path("nowhere/vec0.so").string()), std::string::npos);

  // Comes before the pool's first statement, because registration serves connections opened after
  // it, and the pool connects only on demand.
  ASSERT_TRUE(RegisterVectorExtension(DefaultVectorExtensionPath()));
  DB db = OpenPool();
  std::string version;
  ASSERT_TRUE(db.QueryRowContext(ctx_, "SELECT vec_version()").Scan(version));
  EXPECT_EQ(version, "v0.1.9");
  ASSERT_TRUE(db.ExecContext(ctx_, "CREATE VIRTUAL TABLE v USING vec0(id integer primary key, g integer, b bit[8])"));
}

TEST_F(DBTest, PragmasRunOnEveryConnectionAndFailuresNameThem) {
  // The journal mode is stored in the file, but foreign_keys and cache_size belong to a connection
  // and start from their defaults on a new one. They must therefore be run on each connection the
  // pool makes.
  DB db = OpenPool({"journal_mode(WAL)", "foreign_keys(1)", "cache_size(-1234)"});
  std::string mode;
  int64_t fk = 0, cache = 0;
  ASSERT_TRUE(db.QueryRowContext(ctx_, "PRAGMA journal_mode").Scan(mode));
  ASSERT_TRUE(db.QueryRowContext(ctx_, "PRAGMA foreign_keys").Scan(fk));
  ASSERT_TRUE(db.QueryRowContext(ctx_, "PRAGMA cache_size").Scan(cache));
  EXPECT_EQ(mode, "wal");
  EXPECT_EQ(fk, 1);
  EXPECT_EQ(cache, -1234);

  DB bad = OpenPool({"no_such_syntax("});
  auto failed = bad.Ping(ctx_);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().Message().starts_with("PRAGMA no_such_syntax(: ")) << failed.error().Message();
}

TEST_F(DBTest, TransactionCommitsOrRollsBack) {
  DB db = OpenPool();
  ASSERT_TRUE(db.ExecContext(ctx_, "CREATE TABLE t (v)"));
  {
    auto tx = db.BeginTx(ctx_);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(tx->ExecContext(ctx_, "INSERT INTO t VALUES (1)"));
    ASSERT_TRUE(tx->Commit());
    // A finished transaction answers with an error of its own for a second commit as well as for a
    // statement, so late use never reaches the connection, which may already serve another task.
    EXPECT_TRUE(base::Is(tx->Commit().error(), ErrTxDone()));
    EXPECT_TRUE(base::Is(tx->ExecContext(ctx_, "SELECT 1").error(), ErrTxDone()));
  }
  {
    auto tx = db.BeginTx(ctx_);
    ASSERT_TRUE(tx->ExecContext(ctx_, "INSERT INTO t VALUES (2)"));
    ASSERT_TRUE(tx->Rollback());
  }
  {
    auto tx = db.BeginTx(ctx_);
    ASSERT_TRUE(tx->ExecContext(ctx_, "INSERT INTO t VALUES (3)"));
    // Dropped without commit: rolled back.
  }
  int64_t n = 0;
  ASSERT_TRUE(db.QueryRowContext(ctx_, "SELECT count(*) FROM t").Scan(n));
  // Of the values 1, 2 and 3 only the committed 1 is left. The rollback and the drop each took
  // their row back.
  EXPECT_EQ(n, 1);
}

// A transaction without foreign-key checks takes a row whose parent is
// missing; its connection checks again after it however it ends: committed,
// rolled back, or dropped.
TEST_F(DBTest, ATransactionWithoutForeignKeysLeavesItsConnectionChecking) {
  DB db = OpenPool({"journal_mode(WAL)", "foreign_keys(1)"});
  // Forces the later statements onto the very connection that the unchecked transaction used. With
  // more connections a fresh one could answer, and a setting left switched off would go unseen.
  db.SetMaxOpenConns(1);
  ASSERT_TRUE(db.ExecContext(ctx_, "CREATE TABLE p (id INTEGER PRIMARY KEY); "
                                   "CREATE TABLE c (p INTEGER REFERENCES p (id))"));
  const TxOptions unchecked{.without_foreign_keys = true};
  const std::function<base::Result<void>(Tx&)> endings[] = {
      [](Tx& tx) { return tx.Commit(); },
      [](Tx& tx) { return tx.Rollback(); },
      [](Tx&) { return base::Result<void>(base::Ok()); },  // dropped
  };
  // Table p stays empty, so any number is an orphan. The first round tries 101 without checks,
  // then 102 and 103 with them, and the next round goes on from 104.
  int64_t orphan = 100;
  for (const auto& end : endings) {
    {
      auto tx = db.BeginTx(ctx_, unchecked);
      ASSERT_TRUE(tx);
      auto put = tx->ExecContext(ctx_, "INSERT INTO c VALUES (?)", {++orphan});
      ASSERT_TRUE(put) << put.error().Message();
      ASSERT_TRUE(end(*tx));
    }
    EXPECT_FALSE(db.ExecContext(ctx_, "INSERT INTO c VALUES (?)", {++orphan}));
    // Checks inside a transaction too, not only for a lone statement. It is dropped at the end of
    // the loop body, which frees the single connection; otherwise the next round would wait for
    // it.
    auto tx = db.BeginTx(ctx_);
    ASSERT_TRUE(tx);
    EXPECT_FALSE(tx->ExecContext(ctx_, "INSERT INTO c VALUES (?)", {++orphan}));
  }
  int64_t fk = 0;
  ASSERT_TRUE(db.QueryRowContext(ctx_, "PRAGMA foreign_keys").Scan(fk));
  EXPECT_EQ(fk, 1);
}

TEST_F(DBTest, TransactionWhoseContextEndsIsRolledBack) {
  DB db = OpenPool();
  ASSERT_TRUE(db.ExecContext(ctx_, "CREATE TABLE t (v)"));
  auto [ctx, cancel] = base::WithCancel(ctx_);
  auto tx = db.BeginTx(ctx);
  ASSERT_TRUE(tx);
  // Runs under ctx_, which stays alive, so what ends the transaction below is the context given to
  // BeginTx and not that of a statement.
  ASSERT_TRUE(tx->ExecContext(ctx_, "INSERT INTO t VALUES (1)"));
  cancel();
  auto committed = tx->Commit();
  ASSERT_FALSE(committed);
  EXPECT_TRUE(base::Is(committed.error(), base::ErrCanceled()));
  // Starts at -1 so that the 0 checked below must come from the query.
  int64_t n = -1;
  ASSERT_TRUE(db.QueryRowContext(ctx_, "SELECT count(*) FROM t").Scan(n));
  EXPECT_EQ(n, 0);
}

TEST_F(DBTest, PreparedStatementsEndWithTheirTransaction) {
  DB db = OpenPool();
  ASSERT_TRUE(db.ExecContext(ctx_, "CREATE TABLE t (v)"));
  auto tx = db.BeginTx(ctx_);
  auto insert = tx->PrepareContext(ctx_, "INSERT INTO t VALUES (?)");
  ASSERT_TRUE(insert);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(insert->ExecContext(ctx_, {i}));
  auto select = tx->PrepareContext(ctx_, "SELECT v FROM t WHERE v >= ? ORDER BY v");
  // The same statement read again while its first rows are still open.
  auto outer = select->QueryContext(ctx_, {3});
  ASSERT_TRUE(outer);
  ASSERT_TRUE(outer->Next());
  int64_t inner = 0;
  ASSERT_TRUE(select->QueryRowContext(ctx_, {4}).Scan(inner));
  EXPECT_EQ(inner, 4);
  int64_t first = 0;
  ASSERT_TRUE(outer->Scan(first));
  EXPECT_EQ(first, 3);
  // Moves on to 4 without reading past it, so the rows are still open when the commit comes. That
  // is the case the next checks need.
  ASSERT_TRUE(outer->Next());
  ASSERT_TRUE(tx->Commit());
  // The rows and the statements ended with the transaction.
  EXPECT_FALSE(outer->Next());
  EXPECT_TRUE(base::Is(insert->ExecContext(ctx_, {9}).error(), ErrTxDone()));
}

TEST_F(DBTest, OneConnectionPoolMakesOthersWaitHonouringTheirContext) {
  DB db = OpenPool({"journal_mode(WAL)"}, true);
  db.SetMaxOpenConns(1);
  ASSERT_TRUE(db.ExecContext(ctx_, "CREATE TABLE t (v)"));
  auto tx = db.BeginTx(ctx_);
  ASSERT_TRUE(tx);

  auto [waiting, cancel] = base::WithCancel(ctx_);
  std::atomic<bool> returned = false;
  base::Error got;
  // Blocks at once, as tx holds the only connection. returned is atomic because it is read while
  // this thread may still run; got is a plain variable and is read only after the join.
  std::thread other([&, w = waiting] {
    auto r = db.ExecContext(w, "INSERT INTO t VALUES (2)");
    got = r ? base::Error() : r.error();
    returned = true;
  });
  // Waits until the pool itself counts the thread as waiting. Cancelling earlier could end the
  // context before the thread had queued, and the test would not reach the wait it is about.
  ASSERT_TRUE(base::testing::Eventually([&] { return db.stats().waiting == 1; }));
  EXPECT_FALSE(returned);
  cancel();
  other.join();
  EXPECT_TRUE(base::Is(got, base::ErrCanceled()));

  // This waiter has a context that does not end, so only the commit below can release it. The
  // commit must come before the join, or both sides would wait for each other.
  std::thread writer([&] { ASSERT_TRUE(db.ExecContext(ctx_, "INSERT INTO t VALUES (3)")); });
  ASSERT_TRUE(base::testing::Eventually([&] { return db.stats().waiting == 1; }));
  ASSERT_TRUE(tx->ExecContext(ctx_, "INSERT INTO t VALUES (1)"));
  ASSERT_TRUE(tx->Commit());
  writer.join();
  int64_t n = 0;
  ASSERT_TRUE(db.QueryRowContext(ctx_, "SELECT count(*) FROM t").Scan(n));
  // The rows are 1 and 3. The insert of 2 gave up before it got a connection and so left nothing
  // behind.
  EXPECT_EQ(n, 2);
  EXPECT_EQ(db.stats().open, 1);
}

TEST_F(DBTest, RowsReadToTheEndGiveTheirConnectionBack) {
  DB db = OpenPool();
  db.SetMaxOpenConns(1);
  for (int round = 0; round < 3; ++round) {
    auto rows = db.QueryContext(ctx_, "SELECT 1 UNION ALL SELECT 2");
    ASSERT_TRUE(rows);
    while (rows->Next()) {
    }
    // rows is still in scope here, so it is reaching the end, not destruction, that gives the
    // connection back.
    EXPECT_EQ(db.stats().in_use, 0);
  }
}

TEST_F(DBTest, IdleConnectionsNeverExceedTheirMaximum) {
  DB db = OpenPool();
  db.SetMaxOpenConns(4);
  db.SetMaxIdleConns(8);
  // The 8 asked for is cut to the maximum of open connections, 4.
  EXPECT_EQ(db.stats().max_idle, 4);
  std::vector<Rows> open;
  // Rows that have not been read to the end hold their connection, so four of them at once make
  // the pool open four.
  for (int i = 0; i < 4; ++i) open.push_back(*db.QueryContext(ctx_, "SELECT 1"));
  EXPECT_EQ(db.stats().open, 4);
  // Lowered while all four are in use, so there is nothing idle to close yet. The limit takes
  // effect as they return: two are kept and two closed.
  db.SetMaxIdleConns(2);
  open.clear();
  EXPECT_EQ(db.stats().idle, 2);
  EXPECT_EQ(db.stats().open, 2);
}

TEST_F(DBTest, ClosingIdleConnectionsKeepsTheMostRecentAndTheMaximum) {
  DB db = OpenPool();
  db.SetMaxOpenConns(6);
  db.SetMaxIdleConns(6);
  {
    std::vector<Rows> open;
    for (int i = 0; i < 4; ++i) open.push_back(*db.QueryContext(ctx_, "SELECT 1"));
  }
  ASSERT_EQ(db.stats().idle, 4);
  db.CloseIdle(1);
  EXPECT_EQ(db.stats().idle, 1);
  EXPECT_EQ(db.stats().open, 1);
  EXPECT_EQ(db.stats().max_idle, 6);
  // Demand opens again what it needs, and keeps it.
  {
    std::vector<Rows> open;
    for (int i = 0; i < 3; ++i) open.push_back(*db.QueryContext(ctx_, "SELECT 1"));
    // One connection was left idle, so three readers at once reuse it and open two more. All three
    // are then kept, as max_idle is still 6.
    EXPECT_EQ(db.stats().open, 3);
  }
  EXPECT_EQ(db.stats().idle, 3);
  db.CloseIdle(0);
  EXPECT_EQ(db.stats().open, 0);
  int64_t one = 0;
  ASSERT_TRUE(db.QueryRowContext(ctx_, "SELECT 1").Scan(one));
  EXPECT_EQ(one, 1);
}

TEST_F(DBTest, EndedContextInterruptsARunningStatement) {
  DB db = OpenPool();
  auto [ctx, cancel] = base::WithTimeout(ctx_, std::chrono::milliseconds(50));
  // The recursion has no end condition, so only an interrupt can stop it. The error has to be that
  // of the deadline and not SQLite's own report of an interrupt.
  auto endless = db.ExecContext(
      ctx, "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c");
  ASSERT_FALSE(endless);
  EXPECT_TRUE(base::Is(endless.error(), base::ErrDeadlineExceeded())) << endless.error().Message();
  // The connection is usable again afterwards.
  int64_t one = 0;
  ASSERT_TRUE(db.QueryRowContext(ctx_, "SELECT 1").Scan(one));
}

// Ends a context when an FTS5 table's constructor reads the table's
// settings ("words_config"), as it does on each connection's first use.
std::function<void()>* g_end_in_constructor = nullptr;

// SQLite calls an authorizer while it compiles a statement, and FTS5 compiles reads of its
// words_config table as it opens the table. That places the cancellation in the middle of another
// statement's preparation. The table argument can be null for other actions, hence the test. The
// function may run more than once for one opening, as SQLite asks about each column read.
// SQLITE_OK lets the access go on.
int EndInConstructor(void*, int action, const char* table, const char*, const char*, const char*) {
  if (action == SQLITE_READ && table != nullptr && std::string_view(table) == "words_config" &&
      g_end_in_constructor != nullptr) {
    (*g_end_in_constructor)();
  }
  return SQLITE_OK;
}

// Has the form of an extension's entry point, which SQLite calls for each new connection. An error
// returned here would make the opening of that connection fail.
int AddEndInConstructor(sqlite3* db, char**, const sqlite3_api_routines*) {
  return sqlite3_set_authorizer(db, &EndInConstructor, nullptr);
}

// Watches every connection opened while it lives.
struct EndInConstructorAdded {
  EndInConstructorAdded() { ok = sqlite3_auto_extension(Entry()) == SQLITE_OK; }
  // The global is cleared because it may point to a local of the test that is ending. The
  // registration belongs to the process and would otherwise reach the connections of later tests.
  ~EndInConstructorAdded() {
    g_end_in_constructor = nullptr;
    sqlite3_cancel_auto_extension(Entry());
  }
  // A copy would take the registration away when it is destroyed, while the first object still
  // relies on it.
  EndInConstructorAdded(const EndInConstructorAdded&) = delete;
  EndInConstructorAdded& operator=(const EndInConstructorAdded&) = delete;
  // sqlite3_auto_extension takes a pointer to a function without parameters but calls it with the
  // three of an entry point, so the cast is required. Registering and cancelling must pass the
  // same pointer, hence one place that makes it.
  static void (*Entry())() { return reinterpret_cast<void (*)()>(&AddEndInConstructor); }
  bool ok = false;
};

// An ended context stops the statements run under it, and only those: on a
// connection that others use too (a transaction's), the statement another
// context prepares or steps runs, also when the context ends on another
// thread or while an FTS5 table's constructor runs for that statement.
TEST_F(DBTest, AnEndedContextInterruptsOnlyItsOwnStatements) {
  // Declared before the pool, so the hook is in place when the first connection opens and goes
  // only after the pool has been destroyed.
  const EndInConstructorAdded added;
  ASSERT_TRUE(added.ok);
  DB db = OpenPool();
  ASSERT_TRUE(db.ExecContext(ctx_, "CREATE TABLE t (v); INSERT INTO t VALUES (1), (2), (3);"
                                   "CREATE VIRTUAL TABLE words USING fts5 (text); INSERT INTO words VALUES ('a b')"));
  for (const bool in_constructor : {false, true}) {
    for (const bool elsewhere : {false, true}) {
      const std::string label = base::Sprintf("in the constructor %t, on another thread %t", in_constructor, elsewhere);
      // The transaction's connection is new: it has not opened the FTS5 table.
      db.CloseIdle(0);
      auto tx = db.BeginTx(ctx_);
      ASSERT_TRUE(tx);
      auto [ctx, cancel] = base::WithCancel(ctx_);
      auto rows = tx->QueryContext(ctx, "SELECT v FROM t");
      ASSERT_TRUE(rows);
      ASSERT_TRUE(rows->Next());
      // Joins the extra thread before it returns, so on either path the context has ended by the
      // time the caller goes on.
      std::function<void()> end = [&, cancel = cancel] {
        if (elsewhere) {
          std::thread(cancel).join();
        } else {
          cancel();
        }
      };
      // In the first case the context ends later, from within the MATCH query below; in the other
      // it ends now, while its own rows are open but idle.
      if (in_constructor) {
        g_end_in_constructor = &end;
      } else {
        end();
      }
      int64_t n = -1;
      auto found = tx->QueryRowContext(ctx_, "SELECT count(*) FROM words WHERE words MATCH 'a'").Scan(n);
      // end is a local of this round, so the pointer must not outlast it.
      g_end_in_constructor = nullptr;
      // Proves that the hook really fired. If the constructor had not read its settings, the
      // context would still be alive and the checks after this would show nothing.
      ASSERT_TRUE(ctx.Done()) << label;
      ASSERT_TRUE(found) << label << ": " << found.error().Message();
      EXPECT_EQ(n, 1);
      auto counted = tx->QueryRowContext(ctx_, "SELECT count(*) FROM t").Scan(n);
      ASSERT_TRUE(counted) << label << ": " << counted.error().Message();
      EXPECT_EQ(n, 3);
      // The rows of the ended context stop.
      EXPECT_FALSE(rows->Next()) << label;
      EXPECT_TRUE(base::Is(rows->Err(), base::ErrCanceled())) << label << ": " << rows->Err().Message();
      ASSERT_TRUE(tx->Commit());
    }
  }
}

// What cancel_then_fail() ends before it fails: a statement that fails for a
// reason of its own once its context has ended, as an interrupted
// CREATE VIRTUAL TABLE does.
std::function<void()>* g_end_inside = nullptr;

// Reports an ordinary error and not an interrupt, so the caller sees the context's error only if
// the layer looks at the context after a statement fails. The -1 tells SQLite to read the message
// up to its terminating zero.
void CancelThenFail(sqlite3_context* call, int, sqlite3_value**) {
  if (g_end_inside != nullptr) (*g_end_inside)();
  sqlite3_result_error(call, "failed after its context ended", -1);
}

int AddCancelThenFail(sqlite3* db, char**, const sqlite3_api_routines*) {
  return sqlite3_create_function_v2(db, "cancel_then_fail", 0, SQLITE_UTF8, nullptr, &CancelThenFail, nullptr,
                                    nullptr, nullptr);
}

// Adds cancel_then_fail() to every connection opened while it lives, and
// takes it away again however the test ends.
struct CancelThenFailAdded {
  CancelThenFailAdded() { ok = sqlite3_auto_extension(Entry()) == SQLITE_OK; }
  ~CancelThenFailAdded() {
    g_end_inside = nullptr;
    sqlite3_cancel_auto_extension(Entry());
  }
  CancelThenFailAdded(const CancelThenFailAdded&) = delete;
  CancelThenFailAdded& operator=(const CancelThenFailAdded&) = delete;
  static void (*Entry())() { return reinterpret_cast<void (*)()>(&AddCancelThenFail); }
  bool ok = false;
};

TEST_F(DBTest, AStatementThatFailsOnceItsContextEndedAnswersTheContextsError) {
  const CancelThenFailAdded added;
  ASSERT_TRUE(added.ok);
  DB db = OpenPool();
  for (const bool rows : {false, true}) {
    auto [ctx, cancel] = base::WithCancel(ctx_);
    std::function<void()> end = cancel;
    g_end_inside = &end;
    base::Error got;
    if (rows) {
      // The failure may show when the query starts or at the first step, and both are accepted:
      // what matters is which error comes out.
      auto read = db.QueryContext(ctx, "SELECT cancel_then_fail()");
      if (read) {
        while (read->Next()) {
        }
        got = read->Err();
      } else {
        got = read.error();
      }
    } else {
      auto ran = db.ExecContext(ctx, "SELECT cancel_then_fail()");
      if (!ran) got = ran.error();
    }
    // Cleared before end goes out of scope, and before the plain query that follows the loop.
    g_end_inside = nullptr;
    ASSERT_TRUE(got) << "rows " << rows;
    EXPECT_TRUE(base::Is(got, base::ErrCanceled())) << got.Message();
  }
  // The connection is usable again afterwards.
  int64_t one = 0;
  ASSERT_TRUE(db.QueryRowContext(ctx_, "SELECT 1").Scan(one));
}

TEST_F(DBTest, ImmediateTransactionsMeetBusyAtBegin) {
  // An immediate transaction takes the write lock as it begins, so the second pool learns of the
  // conflict from BeginTx and not from its first write.
  DB first = OpenPool({"journal_mode(WAL)"}, true);
  DB second = OpenPool({}, true);  // no busy timeout: busy at once
  ASSERT_TRUE(first.ExecContext(ctx_, "CREATE TABLE t (v)"));
  auto holding = first.BeginTx(ctx_);
  ASSERT_TRUE(holding);
  auto busy = second.BeginTx(ctx_);
  ASSERT_FALSE(busy);
  // The mask keeps the primary code, which is 5 (SQLITE_BUSY) whichever extended form is reported.
  EXPECT_EQ(ResultCode(busy.error()) & 0xff, 5);
  EXPECT_EQ(busy.error().Message(), "database is locked");
}

TEST_F(DBTest, ClosedPoolRefusesWork) {
  DB db = OpenPool();
  ASSERT_TRUE(db.Ping(ctx_));
  ASSERT_TRUE(db.Close());
  EXPECT_TRUE(base::Is(db.ExecContext(ctx_, "SELECT 1").error(), ErrDBClosed()));
  EXPECT_EQ(db.stats().open, 0);
}

// A file in write-ahead-log mode whose name needs escaping in a URI: read
// only, and immutable without making anything beside it.
TEST_F(DBTest, ReadOnlyAndImmutableAccessWriteNothing) {
  // Each odd character would change the path if it went into a URI as it is: %3F would decode to a
  // question mark, ? would start the parameters, and # would start the fragment.
  const std::string path = tree_.Path("a b%3F?#x.db").string();
  {
    DB db = DB::Open(NewConnector({path, {"journal_mode(WAL)"}}));
    ASSERT_TRUE(db.ExecContext(ctx_, "CREATE TABLE t (v); INSERT INTO t VALUES (7); PRAGMA user_version = 3"));
    ASSERT_TRUE(db.Close());
  }
  // Closing the last connection moves the log into the main file and removes it. The check matters
  // because an immutable open ignores a log, so rows still in one would be missing below.
  ASSERT_FALSE(std::filesystem::exists(path + "-wal"));
  // The order counts. A read-only open leaves the -shm file behind, so running it first would make
  // the check for the immutable open find that file and fail.
  for (const Access access : {Access::kImmutable, Access::kReadOnly}) {
    SCOPED_TRACE(static_cast<int>(access));
    DB db = DB::Open(NewConnector({path, {}, false, access}));
    int64_t v = 0;
    ASSERT_TRUE(db.QueryRowContext(ctx_, "SELECT v FROM t").Scan(v));
    EXPECT_EQ(v, 7);
    EXPECT_FALSE(db.ExecContext(ctx_, "INSERT INTO t VALUES (8)"));
    EXPECT_FALSE(db.ExecContext(ctx_, "PRAGMA user_version = 4"));
    ASSERT_TRUE(db.Close());
    // Only a plain read-only open makes the log's files.
    EXPECT_EQ(std::filesystem::exists(path + "-shm"), access == Access::kReadOnly);
  }
  // Neither creates a missing file.
  DB missing = DB::Open(NewConnector({tree_.Path("missing.db").string(), {}, false, Access::kImmutable}));
  EXPECT_FALSE(missing.Ping(ctx_));
  ASSERT_TRUE(missing.Close());
  EXPECT_FALSE(std::filesystem::exists(tree_.Path("missing.db")));
}

TEST_F(DBTest, OnlyRefusedFullTextExpressionsAreFullTextQueryErrors) {
  DB db = OpenPool();
  ASSERT_TRUE(db.ExecContext(ctx_, "CREATE VIRTUAL TABLE f USING fts5 (text); INSERT INTO f VALUES ('a b');"
                                   "CREATE TABLE u (x UNIQUE); INSERT INTO u VALUES (1)"));
  struct Case {
    std::string sql;
    Args args;
    bool full_text;
  };
  // The first four are refused by the parser of FTS5 expressions: an operator without its right
  // side, an open quote, an unknown column filter and an open bracket. The last three are a
  // missing table, a missing column and a broken UNIQUE constraint, which must not be blamed on
  // the text searched for, even where the query uses MATCH.
  const Case cases[] = {
      {"SELECT rowid FROM f WHERE f MATCH ?", {"a AND"}, true},
      {"SELECT rowid FROM f WHERE f MATCH ?", {"\"a"}, true},
      {"SELECT rowid FROM f WHERE f MATCH ?", {"nosuch : a"}, true},
      {"SELECT rowid FROM f WHERE f MATCH ?", {"(a"}, true},
      {"SELECT rowid FROM nosuch WHERE nosuch MATCH ?", {"a"}, false},
      {"SELECT nosuch FROM f WHERE f MATCH ?", {"a"}, false},
      {"INSERT INTO u VALUES (?)", {int64_t{1}}, false},
  };
  for (const Case& c : cases) {
    base::Error err;
    auto rows = db.QueryContext(ctx_, c.sql, c.args);
    if (!rows) {
      err = rows.error();
    } else {
      // FTS5 parses a bound expression only when the statement is stepped, so the rows have to be
      // read before the error can show.
      while (rows->Next()) {
      }
      err = rows->Err();
    }
    ASSERT_TRUE(err) << c.sql;
    EXPECT_EQ(IsFullTextQueryError(err), c.full_text) << c.sql << ": " << err.Message();
  }
}

// Queries keep their statements prepared per connection: run again they
// prepare nothing, yet each run reads its own arguments, rows of one run stay
// readable while the same query runs again, a failed run leaves the statement
// usable, a changed schema is followed, and more texts than the connection
// keeps still run.
TEST_F(DBTest, QueriesReuseTheirStatementsSafely) {
  DB db = OpenPool();
  // Statements are kept per connection, so with more than one the repeated query could land where
  // its text has not been prepared yet and the count would differ.
  db.SetMaxOpenConns(1);
  ASSERT_TRUE(db.ExecContext(ctx_, "CREATE TABLE t (k INTEGER, v TEXT)"));
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(db.ExecContext(ctx_, "INSERT INTO t VALUES (?, ?)", {i, base::Sprintf("v%d", i)}));
  const std::string query = "SELECT v FROM t WHERE k >= ? ORDER BY k";
  auto column = [&](int64_t from) {
    std::vector<std::string> out;
    auto rows = db.QueryContext(ctx_, query, {from});
    EXPECT_TRUE(rows) << rows.error().Message();
    if (!rows) return out;
    while (rows->Next()) out.push_back(rows->Get<std::string>().value_or("?"));
    EXPECT_FALSE(rows->Err());
    return out;
  };
  EXPECT_EQ(column(3), (std::vector<std::string>{"v3", "v4"}));
  // Taken after the first run, which may prepare the text. The two runs that follow use other
  // arguments and must leave the count of prepares as it is.
  const StatementCounts before = Counts();
  EXPECT_EQ(column(4), (std::vector<std::string>{"v4"}));
  EXPECT_EQ(column(0).size(), 5u);
  EXPECT_EQ(Counts().prepares, before.prepares);

  // Two runs of one text at once inside a transaction (one connection).
  auto tx = db.BeginTx(ctx_);
  ASSERT_TRUE(tx);
  auto outer = tx->QueryContext(ctx_, query, {int64_t{3}});
  ASSERT_TRUE(outer);
  ASSERT_TRUE(outer->Next());
  // The statement of the outer rows is in use, so this run needs one of its own. Resetting the
  // shared one would lose the v3 that outer still stands on and the v4 it has yet to read.
  auto inner = tx->QueryContext(ctx_, query, {int64_t{1}});
  ASSERT_TRUE(inner);
  std::vector<std::string> inner_values;
  while (inner->Next()) inner_values.push_back(inner->Get<std::string>().value_or("?"));
  EXPECT_EQ(inner_values, (std::vector<std::string>{"v1", "v2", "v3", "v4"}));
  EXPECT_EQ(outer->Get<std::string>().value_or("?"), "v3");
  ASSERT_TRUE(outer->Next());
  EXPECT_EQ(outer->Get<std::string>().value_or("?"), "v4");
  EXPECT_FALSE(outer->Next());
  ASSERT_TRUE(tx->Commit());

  // A run that fails while stepping, then a good one of the same text.
  const std::string checked = "SELECT json_extract(?, '$.a')";
  std::string a;
  // The text prepares well and fails only when json_extract meets the malformed argument. The
  // statement has to be reset after that, or the good run of the same text would not start afresh.
  EXPECT_FALSE(db.QueryRowContext(ctx_, checked, {"{not json"}).Scan(a));
  ASSERT_TRUE(db.QueryRowContext(ctx_, checked, {R"({"a":"yes"})"}).Scan(a));
  EXPECT_EQ(a, "yes");

  // The table made again with other rows and another column order.
  ASSERT_TRUE(db.ExecContext(ctx_, "DROP TABLE t; CREATE TABLE t (v TEXT, k INTEGER); INSERT INTO t VALUES ('new', 9)"));
  // The query names its columns, and v is now the first of the table, not the second. A plan kept
  // from the old table would read k instead.
  EXPECT_EQ(column(0), (std::vector<std::string>{"new"}));

  // Many more texts than a connection keeps, then the first again.
  for (int i = 0; i < 300; ++i) {
    int64_t n = 0;
    // The number is part of the text, so each round is a new statement and pushes older ones out.
    // The last one is "SELECT 299 + ?", which gives 300.
    ASSERT_TRUE(db.QueryRowContext(ctx_, base::Sprintf("SELECT %d + ?", i), {int64_t{1}}).Scan(n));
    EXPECT_EQ(n, i + 1);
  }
  EXPECT_EQ(column(0), (std::vector<std::string>{"new"}));
}

// Records what an observer is told, in order.
class Recorder final : public WriteObserver {
 public:
  void RowChanged(std::string_view table, int64_t row) override {
    events.push_back(base::Sprintf("row %s %d", table, row));
  }
  void Committing() override { events.push_back("committing"); }
  // alone is asked only after a commit that succeeded, and its answer has three forms: failed,
  // true or false. before_alone runs just ahead of it, so a test can slip in another connection's
  // commit at that point.
  void Settled(bool committed, const std::function<base::Result<bool>()>& alone) override {
    if (!committed) {
      events.push_back("commit failed");
      return;
    }
    if (before_alone) before_alone();
    auto a = alone();
    events.push_back(!a ? "committed, unknown" : *a ? "committed alone" : "committed after another");
  }
  void RolledBack() override { events.push_back("rolled back"); }

  // Hands over the events and leaves the list empty, so each check sees only what happened since
  // the one before.
  std::vector<std::string> Take() { return std::exchange(events, {}); }
  std::vector<std::string> events;
  std::function<void()> before_alone;
};

// The observer hears each row written, each commit as it begins and ends
// (whether in a transaction, a lone statement or rows read only in part),
// and each rollback; a commit counts as alone unless another connection
// committed since it began.
TEST_F(DBTest, AnObserverHearsRowsCommitsAndRollbacks) {
  auto recorder = std::make_shared<Recorder>();
  ConnConfig config{tree_.Path("test.db").string(), {"journal_mode(WAL)", "busy_timeout(5000)"}, true};
  config.observer = recorder;
  DB db = DB::Open(NewConnector(config));
  DB other = OpenPool();
  ASSERT_TRUE(db.ExecContext(ctx_, "CREATE TABLE t (id INTEGER PRIMARY KEY, v)"));
  // Drops what creating the table has recorded.
  recorder->Take();

  ASSERT_TRUE(db.ExecContext(ctx_, "INSERT INTO t VALUES (1, 'a'), (2, 'b')"));
  EXPECT_EQ(recorder->Take(), (std::vector<std::string>{"row t 1", "row t 2", "committing", "committed alone"}));

  auto tx = db.BeginTx(ctx_);
  ASSERT_TRUE(tx);
  ASSERT_TRUE(tx->ExecContext(ctx_, "UPDATE t SET v = 'c' WHERE id = 2"));
  ASSERT_TRUE(tx->ExecContext(ctx_, "DELETE FROM t WHERE id = 1"));
  ASSERT_TRUE(tx->Commit());
  // The rows come in the order they were written, 2 and then 1, and not by id.
  EXPECT_EQ(recorder->Take(), (std::vector<std::string>{"row t 2", "row t 1", "committing", "committed alone"}));

  tx = db.BeginTx(ctx_);
  ASSERT_TRUE(tx);
  ASSERT_TRUE(tx->ExecContext(ctx_, "INSERT INTO t VALUES (3, 'd')"));
  ASSERT_TRUE(tx->Rollback());
  EXPECT_EQ(recorder->Take(), (std::vector<std::string>{"row t 3", "rolled back"}));

  // A write whose rows are read in part commits as its rows close.
  {
    // SQLite makes all the changes of a RETURNING statement before it gives out the first row.
    // Both inserts are therefore reported although only one row is read, and the commit follows
    // when the rows close.
    auto rows = db.QueryContext(ctx_, "INSERT INTO t VALUES (4, 'e'), (5, 'f') RETURNING id");
    ASSERT_TRUE(rows);
    ASSERT_TRUE(rows->Next());
    ASSERT_TRUE(rows->Close());
  }
  EXPECT_EQ(recorder->Take(), (std::vector<std::string>{"row t 4", "row t 5", "committing", "committed alone"}));

  // Another connection's commit before this one's began leaves it alone;
  // one made while it settles does not.
  ASSERT_TRUE(other.ExecContext(ctx_, "INSERT INTO t VALUES (6, 'g')"));
  ASSERT_TRUE(db.ExecContext(ctx_, "DELETE FROM t WHERE id = 4"));
  EXPECT_EQ(recorder->Take(), (std::vector<std::string>{"row t 4", "committing", "committed alone"}));
  recorder->before_alone = [&] { ASSERT_TRUE(other.ExecContext(ctx_, "INSERT INTO t VALUES (7, 'h')")); };
  ASSERT_TRUE(db.ExecContext(ctx_, "DELETE FROM t WHERE id = 5"));
  // Has to go before the next delete, whose commit would otherwise insert id 7 again and break the
  // primary key.
  recorder->before_alone = nullptr;
  EXPECT_EQ(recorder->Take(), (std::vector<std::string>{"row t 5", "committing", "committed after another"}));
  ASSERT_TRUE(db.ExecContext(ctx_, "DELETE FROM t WHERE id = 6"));
  EXPECT_EQ(recorder->Take(), (std::vector<std::string>{"row t 6", "committing", "committed alone"}));
  EXPECT_TRUE(other.Close());
  EXPECT_TRUE(db.Close());
}

// Take moves text and blobs out of the row and reads the rest as Scan does.
// Rows of a connection that notes data versions tell the one their
// statement read, as file_data_version() in it tells it, with rows or
// without, and after they closed: a commit of another connection before
// the first step moves it, one after it does not. Rows of other
// connections tell none.
TEST_F(DBTest, RowsTellTheDataVersionTheirStatementRead) {
  ConnConfig config{tree_.Path("test.db").string(), {"journal_mode(WAL)", "busy_timeout(5000)"}};
  config.data_versions = true;
  DB noting = DB::Open(NewConnector(config));
  DB other = OpenPool();
  ASSERT_TRUE(other.ExecContext(ctx_, "CREATE TABLE t (v)"));
  ASSERT_TRUE(other.ExecContext(ctx_, "INSERT INTO t VALUES (1), (2)"));
  // Two commits that leave the table as it was: the version moves on, but the queries still find
  // their 2 and 0 rows.
  auto commit = [&] {
    ASSERT_TRUE(other.ExecContext(ctx_, "INSERT INTO t VALUES (3)"));
    ASSERT_TRUE(other.ExecContext(ctx_, "DELETE FROM t WHERE v = 3"));
  };
  // Asks with a new statement, so it gives the version as of now. It needs a row to select from,
  // which the two rows that stay in the table provide.
  auto told = [&] {
    int64_t version = -1;
    EXPECT_TRUE(noting.QueryRowContext(ctx_, "SELECT file_data_version() FROM t LIMIT 1").Scan(version));
    return version;
  };
  struct Case {
    const char* query;
    int rows;
  };
  for (const Case& c : {Case{"SELECT v, file_data_version() FROM t ORDER BY v", 2},
                        Case{"SELECT v, file_data_version() FROM t WHERE v > 5", 0}}) {
    SCOPED_TRACE(c.query);
    const int64_t before = told();
    auto rows = noting.QueryContext(ctx_, c.query);
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->DataVersion(), std::nullopt);  // no step yet, so no read
    commit();
    // The first step opens the read snapshot, so the commit just before it is seen and the one
    // after it is not. In the second case this step finds no row, and the version must be known
    // all the same.
    bool more = rows->Next();
    const std::optional<int64_t> read = rows->DataVersion();
    ASSERT_TRUE(read);
    EXPECT_NE(*read, before);
    commit();
    int n = 0;
    // The first step is already taken, so the loop begins with its result and steps at the end of
    // each turn.
    for (; more; more = rows->Next(), ++n) {
      int64_t v = 0;
      int64_t version = 0;
      ASSERT_TRUE(rows->Scan(v, version));
      EXPECT_EQ(version, *read);
    }
    EXPECT_FALSE(rows->Err());
    EXPECT_EQ(n, c.rows);
    EXPECT_EQ(rows->DataVersion(), read);  // closed at their end
    // A new statement sees the commit that the finished rows did not, so the version kept by the
    // rows is that of their read and not the current one.
    EXPECT_NE(told(), *read);
  }
  auto plain = other.QueryContext(ctx_, "SELECT v FROM t");
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain->Next());
  EXPECT_EQ(plain->DataVersion(), std::nullopt);
}

TEST_F(DBTest, TakeMovesTextAndBlobsOutOfTheRow) {
  DB db = OpenPool();
  auto rows = db.QueryContext(ctx_,
                              "SELECT 'a long text that is not stored inline', x'00ff', 7, NULL, 2.5, "
                              "'another long text, read into an optional'");
  ASSERT_TRUE(rows);
  ASSERT_TRUE(rows->Next());
  std::string text;
  Blob blob;
  int64_t number = 0;
  std::optional<std::string> none = "x";
  std::string real;
  std::optional<std::string> some;
  // One call covers both sorts of column. The texts and the blob are moved, into an optional as
  // well; the integer is read, NULL empties the optional that held "x", and the real 2.5 becomes
  // the text "2.5".
  ASSERT_TRUE(rows->Take(text, blob, number, none, real, some));
  EXPECT_EQ(text, "a long text that is not stored inline");
  EXPECT_EQ(blob, Blob{std::string("\x00\xff", 2)});
  EXPECT_EQ(number, 7);
  EXPECT_FALSE(none.has_value());
  EXPECT_EQ(real, "2.5");
  EXPECT_EQ(some, "another long text, read into an optional");
  EXPECT_FALSE(rows->Next());
  EXPECT_FALSE(rows->Err());
}

}  // namespace
}  // namespace quorl::platform::sqlite
