/*
 * Runs SQLite writes so that a busy database is tried again and a transaction's statements are not
 * cut off midway. Begin and Exec go through Retry, while InTransaction begins, runs the caller's
 * function once and then commits or rolls back. Within a Transaction, each statement first checks
 * the context, then runs under one that can no longer be cancelled, using a statement prepared
 * once per query text.
 */
#include "core/kernel/adapter/index/sqlwrite/sqlwrite.h"

#include "base/format.h"

namespace quorl::core::kernel::adapter::index::sqlwrite {

using platform::sqlite::Row;
using platform::sqlite::Rows;
using platform::sqlite::Stmt;

bool IsBusy(const base::Error& err) {
  // Extended result codes keep the primary code in their low byte: SQLITE_BUSY_SNAPSHOT is 517,
  // and 517 & 0xff is 5.
  const int primary = platform::sqlite::ResultCode(err) & 0xff;
  return primary == 5 /* SQLITE_BUSY */ || primary == 6 /* SQLITE_LOCKED */;
}

// A context that has already ended is refused here; one that ends later no longer stops the
// statement.
base::Result<base::Context> Uninterrupted(const base::Context& ctx) {
  if (ctx.Done()) return base::Fail(ctx.Err());
  return base::WithoutCancel(ctx);
}

// The pointer leads into ready_, so it must not be used after the Transaction is gone.
base::Result<Stmt*> Transaction::UseStatement(const base::Context& ctx, std::string_view query) {
  if (auto it = ready_.find(query); it != ready_.end()) return &it->second;
  QUORL_ASSIGN_OR_RETURN(Stmt stmt, tx_.PrepareContext(ctx, query));
  return &ready_.emplace(std::string(query), std::move(stmt)).first->second;
}

base::Result<ExecResult> Transaction::ExecContext(const base::Context& ctx, std::string_view query, const Args& args) {
  QUORL_ASSIGN_OR_RETURN(base::Context quiet, Uninterrupted(ctx));
  QUORL_ASSIGN_OR_RETURN(Stmt * stmt, UseStatement(quiet, query));
  return stmt->ExecContext(quiet, args);
}

base::Result<Rows> Transaction::QueryContext(const base::Context& ctx, std::string_view query, const Args& args) {
  QUORL_ASSIGN_OR_RETURN(base::Context quiet, Uninterrupted(ctx));
  QUORL_ASSIGN_OR_RETURN(Stmt * stmt, UseStatement(quiet, query));
  return stmt->QueryContext(quiet, args);
}

// A Row is returned without a Result around it, so a failure has to travel inside the row until it
// is scanned.
Row Transaction::QueryRowContext(const base::Context& ctx, std::string_view query, const Args& args) {
  auto quiet = Uninterrupted(ctx);
  // With ctx ended, the direct query fails and the row carries that failure.
  if (!quiet) return tx_.QueryRowContext(ctx, query, args);
  auto stmt = UseStatement(*quiet, query);
  // Preparing failed: the direct query fails the same way, out of the scan.
  if (!stmt) return tx_.QueryRowContext(*quiet, query, args);
  return (*stmt)->QueryRowContext(*quiet, args);
}

base::Result<Transaction> Begin(const base::Context& ctx, platform::sqlite::DB& db,
                                const platform::sqlite::TxOptions& options) {
  // Keeps the latest failure of BeginTx. If the context ends during the retries, the caller then
  // learns both that time ran out and what was in the way.
  base::Error last;
  auto tx = Retry<platform::sqlite::Tx>(ctx, [&]() -> base::Result<platform::sqlite::Tx> {
    auto begun = db.BeginTx(ctx, options);
    if (!begun) last = begun.error();
    return begun;
  });
  if (!tx) {
    if (ctx.Done() && last && !base::Is(last, ctx.Err())) return base::Fail(base::Join({ctx.Err(), last}));
    return base::Fail(tx.error());
  }
  return Transaction(std::move(*tx));
}

base::Result<void> InTransaction(const base::Context& ctx, platform::sqlite::DB& db,
                                 const std::function<base::Result<void>(Transaction&)>& fn,
                                 const platform::sqlite::TxOptions& options) {
  auto tx = Begin(ctx, db, options);
  if (!tx) return base::Fail(base::Errorf("begin: %w", tx.error()));
  if (auto done = fn(*tx); !done) {
    auto rolled = tx->Tx().Rollback();
    // ErrTxDone means that the transaction has already ended, so there is nothing left to roll
    // back and fn's error is returned alone.
    if (!rolled && !base::Is(rolled.error(), platform::sqlite::ErrTxDone())) {
      return base::Fail(base::Join({done.error(), base::Errorf("rollback: %w", rolled.error())}));
    }
    return done;
  }
  // A failed commit is reported and not retried, and fn is not run again.
  if (auto committed = tx->Tx().Commit(); !committed) {
    return base::Fail(base::Errorf("commit: %w", committed.error()));
  }
  return base::Ok();
}

base::Result<ExecResult> Exec(const base::Context& ctx, platform::sqlite::DB& db, std::string_view query,
                              const Args& args) {
  return Retry<ExecResult>(ctx, [&] { return db.ExecContext(ctx, query, args); });
}

}  // namespace quorl::core::kernel::adapter::index::sqlwrite
