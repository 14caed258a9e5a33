/*
 * Lends driver connections from a pool and ties statements, rows and transactions to the
 * connection they run on. A DB call acquires a connection and puts it in a Lease, whose end hands
 * it back: after an Exec at once, after a query when its rows close, and for a transaction when
 * End runs. TxState keeps track of its rows and statements so that End can close them before the
 * connection goes to someone else. The pool's counters and idle list are shared between threads
 * under its mutex, while TxState and StmtState have no lock of their own.
 */
#include "platform/sqlite/db.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "base/format.h"

namespace quorl::platform::sqlite {

namespace internal {

// mu guards the fields below it. open counts idle and lent connections plus those still being
// opened, so it is not less than idle.size(). A max_open of 0 or less means no limit.
struct Pool : std::enable_shared_from_this<Pool> {
  explicit Pool(std::shared_ptr<Connector> c) : connector(std::move(c)) {}

  std::shared_ptr<Connector> connector;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::unique_ptr<DriverConn>> idle;  // most recently used last
  int open = 0;
  int max_open = 0;
  int max_idle = 2;
  int waiting = 0;
  bool closed = false;

  // Prefers the most recently used idle connection, then opens a new one if the limit allows, else
  // waits. Each wake starts the checks over, since another caller may have taken what was freed.
  base::Result<std::unique_ptr<DriverConn>> Acquire(const base::Context& ctx) {
    if (ctx.Done()) return base::Fail(ctx.Err());
    // Wakes the wait below when ctx ends. Registered before the lock is
    // taken, since it runs at once when ctx has ended meanwhile.
    std::weak_ptr<Pool> weak = weak_from_this();
    // Holds the pool weakly, so a registration doesn't keep it alive.
    base::DoneRegistration wake = ctx.OnDone([weak] {
      if (auto p = weak.lock()) {
        std::lock_guard lock(p->mu);
        p->cv.notify_all();
      }
    });
    std::unique_lock lock(mu);
    for (;;) {
      if (closed) return base::Fail(ErrDBClosed());
      if (!idle.empty()) {
        auto conn = std::move(idle.back());
        idle.pop_back();
        return conn;
      }
      if (max_open <= 0 || open < max_open) break;
      // Checked with mu held. The callback above takes mu before it notifies, so its wake can't
      // slip in between this check and the wait.
      if (ctx.Done()) return base::Fail(ctx.Err());
      ++waiting;
      cv.wait(lock);
      --waiting;
    }
    // The slot is taken before the lock is dropped for the slow Connect. With max_open 1, a second
    // caller then sees 1 < 1 fail and waits rather than opening a second connection.
    ++open;
    lock.unlock();
    auto conn = connector->Connect(ctx);
    if (!conn) {
      lock.lock();
      --open;
      // The slot is free again, and a waiter may try its own Connect.
      cv.notify_all();
    }
    return conn;
  }

  // Takes a connection back: kept idle when there is room, else closed.
  // A bad connection (one left in an unknown state) is always closed.
  void Release(std::unique_ptr<DriverConn> conn, bool bad) {
    {
      std::lock_guard lock(mu);
      // The last condition shrinks the pool after the limit was lowered: with 4 lent out and
      // max_open now 2, the first two returned are closed (4 to 3 to 2), and the next may be kept.
      // A closed pool keeps none.
      const bool keep = !bad && !closed && static_cast<int>(idle.size()) < max_idle &&
                        (max_open <= 0 || open <= max_open);
      if (keep) {
        idle.push_back(std::move(conn));
        cv.notify_all();
        return;
      }
      --open;
      cv.notify_all();
    }
    (void)conn->Close();
  }

  // Closes idle connections beyond keep (max_idle when negative), the
  // least recently used first.
  void Trim(int keep = -1) {
    // Collected under the lock but closed after it, so a slow Close holds nobody up.
    std::vector<std::unique_ptr<DriverConn>> extra;
    {
      std::lock_guard lock(mu);
      // keep can lower the limit but not raise it: 5 with max_idle 2 still gives 2.
      const int limit = keep < 0 ? std::max(max_idle, 0) : std::min(keep, std::max(max_idle, 0));
      while (static_cast<int>(idle.size()) > limit) {
        extra.push_back(std::move(idle.front()));
        idle.erase(idle.begin());
        --open;
      }
      cv.notify_all();
    }
    for (auto& c : extra) (void)c->Close();
  }
};

// One connection taken from a pool, given back when the lease ends.
struct Lease {
  // The shared pool pointer keeps the pool alive until the connection is back, even if the DB is
  // gone. It can't be copied, as two leases would return one connection twice.
  Lease(std::shared_ptr<Pool> p, std::unique_ptr<DriverConn> c) : pool(std::move(p)), conn(std::move(c)) {}
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  ~Lease() {
    if (conn) pool->Release(std::move(conn), bad);
  }
  std::shared_ptr<Pool> pool;
  std::unique_ptr<DriverConn> conn;
  bool bad = false;
};

// Shared by the Stmt handle and its transaction. The link back is weak because TxState owns its
// statements, and two strong pointers would keep both alive forever.
struct StmtState {
  std::unique_ptr<DriverStmt> stmt;
  std::weak_ptr<TxState> tx;
  bool closed = false;

  base::Result<void> Close() {
    if (closed) return base::Ok();
    // Set first, so the driver's Close runs once even if it fails; later calls return Ok.
    closed = true;
    auto result = stmt->Close();
    stmt.reset();
    return result;
  }
};

// Holds the lease from BeginTx to End; done means the lease is gone, so check Usable before
// touching it. Rows are held weakly and may go away earlier.
struct TxState : std::enable_shared_from_this<TxState> {
  std::unique_ptr<Lease> lease;
  base::Context ctx = base::Context::Background();
  bool done = false;
  std::vector<std::shared_ptr<StmtState>> stmts;
  std::vector<std::weak_ptr<RowsState>> rows;

  // Whether the transaction may go on. A transaction whose context has
  // ended is rolled back here, at its next use.
  base::Result<void> Usable() {
    if (done) return base::Fail(ErrTxDone());
    if (ctx.Done()) {
      (void)End(false);
      return base::Fail(ErrTxDone());
    }
    return base::Ok();
  }

  void Track(const std::shared_ptr<RowsState>& r) {
    // From 16 entries on, dropped rows are swept before adding, so a long transaction with many
    // queries keeps mostly live ones listed.
    if (rows.size() >= 16) {
      std::erase_if(rows, [](const std::weak_ptr<RowsState>& w) { return w.expired(); });
    }
    rows.push_back(r);
  }

  // Sets no on_close, unlike DB::QueryContext: closing these rows must leave the connection with
  // the transaction.
  Rows Wrap(std::unique_ptr<DriverRows> driver_rows) {
    auto state = std::make_shared<RowsState>();
    state->rows = std::move(driver_rows);
    Track(state);
    return Rows(std::move(state));
  }

  // The order matters: rows and statements use the connection, so they close before it commits or
  // rolls back, and the lease goes last because another caller may get the connection at that
  // moment.
  base::Result<void> End(bool commit) {
    if (done) return base::Fail(ErrTxDone());
    done = true;
    for (auto& w : rows) {
      if (auto r = w.lock()) (void)r->Close();
    }
    rows.clear();
    for (auto& s : stmts) (void)s->Close();
    stmts.clear();
    base::Result<void> result = base::Ok();
    // A commit asked for after the context ended becomes a rollback, and the caller gets the
    // context's error.
    if (commit && ctx.Done()) {
      if (!lease->conn->Rollback()) lease->bad = true;
      result = base::Fail(ctx.Err());
    } else if (commit) {
      result = lease->conn->Commit();
    } else {
      result = lease->conn->Rollback();
      // A connection that failed to roll back may still be inside the transaction; marked bad, it
      // is closed instead of reused.
      if (!result) lease->bad = true;
    }
    lease.reset();
    return result;
  }
};

}  // namespace internal

// --- DB ---

DB DB::Open(std::shared_ptr<Connector> connector) {
  return DB(std::make_shared<internal::Pool>(std::move(connector)));
}

void DB::SetMaxOpenConns(int n) {
  {
    std::lock_guard lock(pool_->mu);
    pool_->max_open = n;
    // Idle connections can't outnumber open ones: a limit of 1 pulls the default max_idle of 2
    // down to 1. Raising the limit later doesn't bring it back.
    if (n > 0 && pool_->max_idle > n) pool_->max_idle = n;
  }
  // Called after the block has unlocked, since Trim locks mu itself. Its notify also lets waiters
  // use a raised limit.
  pool_->Trim();
}

void DB::SetMaxIdleConns(int n) {
  {
    std::lock_guard lock(pool_->mu);
    if (n < 0) n = 0;
    if (pool_->max_open > 0 && n > pool_->max_open) n = pool_->max_open;
    pool_->max_idle = n;
  }
  pool_->Trim();
}

void DB::CloseIdle(int keep) {
  // Trim reads a negative keep as max_idle, so negatives become 0 here and close the idle ones
  // altogether.
  if (pool_) pool_->Trim(std::max(keep, 0));
}

DB::Stats DB::stats() const {
  std::lock_guard lock(pool_->mu);
  Stats s;
  s.max_open = pool_->max_open;
  s.max_idle = pool_->max_idle;
  s.open = pool_->open;
  s.idle = static_cast<int>(pool_->idle.size());
  // Includes connections still being opened.
  s.in_use = s.open - s.idle;
  s.waiting = pool_->waiting;
  return s;
}

// Succeeds once a connection can be had; an idle one is enough, and no query is run.
base::Result<void> DB::Ping(const base::Context& ctx) {
  if (!pool_) return base::Fail(ErrDBClosed());
  QUORL_ASSIGN_OR_RETURN(auto conn, pool_->Acquire(ctx));
  internal::Lease lease(pool_, std::move(conn));
  return base::Ok();
}

base::Result<ExecResult> DB::ExecContext(const base::Context& ctx, std::string_view query, const Args& args) {
  if (!pool_) return base::Fail(ErrDBClosed());
  QUORL_ASSIGN_OR_RETURN(auto conn, pool_->Acquire(ctx));
  internal::Lease lease(pool_, std::move(conn));
  return lease.conn->Exec(ctx, query, args);
}

base::Result<Rows> DB::QueryContext(const base::Context& ctx, std::string_view query, const Args& args) {
  if (!pool_) return base::Fail(ErrDBClosed());
  QUORL_ASSIGN_OR_RETURN(auto conn, pool_->Acquire(ctx));
  auto lease = std::make_shared<internal::Lease>(pool_, std::move(conn));
  // If the query fails, the lease ends on return and the connection goes straight back. Otherwise
  // it stays lent while the rows are open: with max_open 1, another call waits until they close.
  QUORL_ASSIGN_OR_RETURN(auto driver_rows, lease->conn->Query(ctx, query, args));
  auto state = std::make_shared<internal::RowsState>();
  state->rows = std::move(driver_rows);
  // The connection goes back to the pool once the rows close.
  state->on_close = [lease]() mutable { lease.reset(); };
  return Rows(std::move(state));
}

Row DB::QueryRowContext(const base::Context& ctx, std::string_view query, const Args& args) {
  auto rows = QueryContext(ctx, query, args);
  // The failure travels inside the Row, as there is no Result to put it in.
  if (!rows) return Row(rows.error());
  return Row(std::move(*rows));
}

base::Result<Tx> DB::BeginTx(const base::Context& ctx, const TxOptions& options) {
  if (!pool_) return base::Fail(ErrDBClosed());
  QUORL_ASSIGN_OR_RETURN(auto conn, pool_->Acquire(ctx));
  auto lease = std::make_unique<internal::Lease>(pool_, std::move(conn));
  QUORL_RETURN_IF_ERROR(lease->conn->Begin(ctx, options));
  auto state = std::make_shared<internal::TxState>();
  state->lease = std::move(lease);
  // Kept for later: Usable and End test this context, not those of single calls.
  state->ctx = ctx;
  return Tx(std::move(state));
}

// Closes idle connections now; lent ones are closed by Release on return. With 3 open and 2 idle,
// open drops to 1. Waiters wake up and get ErrDBClosed, as does a second Close.
base::Result<void> DB::Close() {
  if (!pool_) return base::Ok();
  std::vector<std::unique_ptr<DriverConn>> idle;
  {
    std::lock_guard lock(pool_->mu);
    if (pool_->closed) return base::Fail(ErrDBClosed());
    pool_->closed = true;
    idle.swap(pool_->idle);
    pool_->open -= static_cast<int>(idle.size());
    pool_->cv.notify_all();
  }
  base::Result<void> result = base::Ok();
  for (auto& conn : idle) {
    auto closed = conn->Close();
    // Keeps the first error but goes on closing the rest.
    if (!closed && result) result = closed;
  }
  return result;
}

// --- Tx ---

Tx& Tx::operator=(Tx&& other) noexcept {
  if (this != &other) {
    // The transaction being overwritten would otherwise lose its handle while open, so it is
    // rolled back first.
    if (state_ && !state_->done) (void)state_->End(false);
    state_ = std::move(other.state_);
  }
  return *this;
}

// Leaving scope without Commit rolls back; the outcome is dropped.
Tx::~Tx() {
  if (state_ && !state_->done) (void)state_->End(false);
}

base::Result<ExecResult> Tx::ExecContext(const base::Context& ctx, std::string_view query, const Args& args) {
  if (!state_) return base::Fail(ErrTxDone());
  QUORL_RETURN_IF_ERROR(state_->Usable());
  return state_->lease->conn->Exec(ctx, query, args);
}

base::Result<Rows> Tx::QueryContext(const base::Context& ctx, std::string_view query, const Args& args) {
  if (!state_) return base::Fail(ErrTxDone());
  QUORL_RETURN_IF_ERROR(state_->Usable());
  QUORL_ASSIGN_OR_RETURN(auto driver_rows, state_->lease->conn->Query(ctx, query, args));
  return state_->Wrap(std::move(driver_rows));
}

Row Tx::QueryRowContext(const base::Context& ctx, std::string_view query, const Args& args) {
  auto rows = QueryContext(ctx, query, args);
  if (!rows) return Row(rows.error());
  return Row(std::move(*rows));
}

base::Result<Stmt> Tx::PrepareContext(const base::Context& ctx, std::string_view query) {
  if (!state_) return base::Fail(ErrTxDone());
  QUORL_RETURN_IF_ERROR(state_->Usable());
  QUORL_ASSIGN_OR_RETURN(auto driver_stmt, state_->lease->conn->Prepare(ctx, query));
  auto stmt = std::make_shared<internal::StmtState>();
  stmt->stmt = std::move(driver_stmt);
  stmt->tx = state_;
  // Registered so that End closes it even if the caller still holds the Stmt.
  state_->stmts.push_back(stmt);
  return Stmt(std::move(stmt));
}

base::Result<void> Tx::Commit() {
  if (!state_) return base::Fail(ErrTxDone());
  return state_->End(true);
}

base::Result<void> Tx::Rollback() {
  if (!state_) return base::Fail(ErrTxDone());
  return state_->End(false);
}

// --- Stmt ---

namespace {

// The transaction is checked before the statement, because End closes its statements too: after a
// commit the caller gets ErrTxDone rather than ErrStmtClosed. The returned pointer keeps the
// transaction's state alive during the call.
base::Result<std::shared_ptr<internal::TxState>> UsableStmt(const std::shared_ptr<internal::StmtState>& s) {
  if (!s) return base::Fail(ErrStmtClosed());
  auto tx = s->tx.lock();
  if (!tx) return base::Fail(ErrTxDone());
  QUORL_RETURN_IF_ERROR(tx->Usable());
  if (s->closed) return base::Fail(ErrStmtClosed());
  return tx;
}

}  // namespace

base::Result<ExecResult> Stmt::ExecContext(const base::Context& ctx, const Args& args) {
  QUORL_RETURN_IF_ERROR(UsableStmt(state_));
  return state_->stmt->Exec(ctx, args);
}

base::Result<Rows> Stmt::QueryContext(const base::Context& ctx, const Args& args) {
  QUORL_ASSIGN_OR_RETURN(auto tx, UsableStmt(state_));
  QUORL_ASSIGN_OR_RETURN(auto driver_rows, state_->stmt->Query(ctx, args));
  // The transaction tracks these rows too, so End closes them before the statement they came from.
  return tx->Wrap(std::move(driver_rows));
}

Row Stmt::QueryRowContext(const base::Context& ctx, const Args& args) {
  auto rows = QueryContext(ctx, args);
  if (!rows) return Row(rows.error());
  return Row(std::move(*rows));
}

// Harmless after the transaction has ended, since End has closed the statement by then.
base::Result<void> Stmt::Close() {
  if (!state_) return base::Ok();
  return state_->Close();
}

}  // namespace quorl::platform::sqlite
