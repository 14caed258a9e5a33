// The database access layer: a pool of connections made by a Connector,
// transactions that hold one connection from begin to end, statements
// prepared inside a transaction, and single-row reads whose failure shows
// when the row is scanned.
//
// Everything that may wait (for a free connection, for a statement) takes a
// cancellation context first. A DB is a handle: copies share one pool, and
// every task may use it at once. A Tx, its Stmts and its Rows belong to the
// task that began it.
#pragma once

#include <memory>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "platform/sqlite/driver.h"
#include "platform/sqlite/errors.h"
#include "platform/sqlite/rows.h"
#include "platform/sqlite/value.h"

namespace quorl::platform::sqlite {

// What runs statements: a pool, a transaction, or a wrapper of either, so
// that one piece of reading code serves both.
class Querier {
 public:
  virtual ~Querier() = default;
  virtual base::Result<ExecResult> ExecContext(const base::Context& ctx, std::string_view query,
                                               const Args& args = {}) = 0;
  virtual base::Result<Rows> QueryContext(const base::Context& ctx, std::string_view query,
                                          const Args& args = {}) = 0;
  virtual Row QueryRowContext(const base::Context& ctx, std::string_view query, const Args& args = {}) = 0;
};

namespace internal {
struct Pool;
struct TxState;
struct StmtState;
}  // namespace internal

class Stmt;

// One transaction on one connection of a pool. It ends with Commit or
// Rollback (or its destruction, which rolls back); its statements and rows
// end with it. When the context it began with ends before the commit, the
// transaction is rolled back and Commit fails with the context's error.
class Tx final : public Querier {
 public:
  Tx() = default;
  explicit Tx(std::shared_ptr<internal::TxState> state) : state_(std::move(state)) {}
  Tx(Tx&&) noexcept = default;
  Tx& operator=(Tx&& other) noexcept;
  ~Tx() override;

  base::Result<ExecResult> ExecContext(const base::Context& ctx, std::string_view query,
                                       const Args& args = {}) override;
  base::Result<Rows> QueryContext(const base::Context& ctx, std::string_view query, const Args& args = {}) override;
  Row QueryRowContext(const base::Context& ctx, std::string_view query, const Args& args = {}) override;

  // A statement prepared on the transaction's connection, closed at its end.
  base::Result<Stmt> PrepareContext(const base::Context& ctx, std::string_view query);

  // Both fail with ErrTxDone once the transaction has ended.
  base::Result<void> Commit();
  base::Result<void> Rollback();

 private:
  std::shared_ptr<internal::TxState> state_;
};

// A statement prepared inside a transaction.
class Stmt {
 public:
  Stmt() = default;
  explicit Stmt(std::shared_ptr<internal::StmtState> state) : state_(std::move(state)) {}

  base::Result<ExecResult> ExecContext(const base::Context& ctx, const Args& args = {});
  base::Result<Rows> QueryContext(const base::Context& ctx, const Args& args = {});
  Row QueryRowContext(const base::Context& ctx, const Args& args = {});
  base::Result<void> Close();

 private:
  std::shared_ptr<internal::StmtState> state_;
};

class DB final : public Querier {
 public:
  // A closed, empty handle.
  DB() = default;

  // A pool over the connector. No connection is made until one is needed.
  // At most 2 idle connections are kept and any number may be open, until
  // the setters say otherwise.
  static DB Open(std::shared_ptr<Connector> connector);

  explicit operator bool() const { return pool_ != nullptr; }

  // n <= 0: no limit. Idle connections above the new maximum are closed.
  void SetMaxOpenConns(int n);
  // n <= 0: no idle connection is kept. Never above the maximum of open ones.
  void SetMaxIdleConns(int n);
  // Closes the idle connections but the keep most recently used, with what
  // each holds (its page cache, its mapping of the file); later demand
  // opens new ones. The maximum stays as it was.
  void CloseIdle(int keep);

  struct Stats {
    int max_open = 0;
    int max_idle = 0;
    int open = 0;
    int in_use = 0;
    int idle = 0;
    int waiting = 0;  // tasks waiting for a connection
  };
  Stats stats() const;

  // Makes sure a connection can be had.
  base::Result<void> Ping(const base::Context& ctx);

  base::Result<ExecResult> ExecContext(const base::Context& ctx, std::string_view query,
                                       const Args& args = {}) override;
  base::Result<Rows> QueryContext(const base::Context& ctx, std::string_view query, const Args& args = {}) override;
  Row QueryRowContext(const base::Context& ctx, std::string_view query, const Args& args = {}) override;

  // Waits for a connection (honouring ctx) and begins a transaction on it.
  base::Result<Tx> BeginTx(const base::Context& ctx, const TxOptions& options = {});

  // Closes the idle connections now and the others as they come back; later
  // calls fail with ErrDBClosed. Returns the first failure to close.
  base::Result<void> Close();

 private:
  explicit DB(std::shared_ptr<internal::Pool> pool) : pool_(std::move(pool)) {}
  std::shared_ptr<internal::Pool> pool_;
};

}  // namespace quorl::platform::sqlite
