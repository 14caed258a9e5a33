// Writes to the index: transactions that roll back on failure and commit
// otherwise, statements prepared once per transaction and never cut short
// once started, and a bounded retry when SQLite reports busy or locked.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/context.h"
#include "base/result.h"
#include "platform/sqlite/db.h"

namespace quorl::core::kernel::adapter::index::sqlwrite {

using platform::sqlite::Args;
using platform::sqlite::ExecResult;

// Attempts of a retried operation, and the wait before each attempt after
// the first.
inline constexpr int kAttempts = 3;
inline constexpr std::chrono::milliseconds kRetryWait{100};

// One open write transaction. It belongs to the task that began it. Its
// operations have the shape of a pool's, so reading code can run against
// either.
class Transaction final : public platform::sqlite::Querier {
 public:
  explicit Transaction(platform::sqlite::Tx tx) : tx_(std::move(tx)) {}
  Transaction(Transaction&&) noexcept = default;
  Transaction& operator=(Transaction&&) noexcept = default;

  // The access layer's transaction, for commit, rollback and direct use.
  platform::sqlite::Tx& Tx() { return tx_; }

  // Each runs the statement prepared once in this transaction (keyed by its
  // exact text) under a context that is never cancelled: a statement that
  // has started runs to its end. When ctx has ended already, Exec and Query
  // fail with its error without touching the database; QueryRow gives a row
  // whose scan fails with it. A statement that cannot be prepared fails the
  // same way.
  base::Result<ExecResult> ExecContext(const base::Context& ctx, std::string_view query,
                                       const Args& args = {}) override;
  base::Result<platform::sqlite::Rows> QueryContext(const base::Context& ctx, std::string_view query,
                                                    const Args& args = {}) override;
  platform::sqlite::Row QueryRowContext(const base::Context& ctx, std::string_view query,
                                        const Args& args = {}) override;

  // How many statements this transaction has prepared.
  size_t prepared() const { return ready_.size(); }

  // The bytes at a statement's end that find it among the prepared ones.
  static constexpr size_t kStatementHashTail = 48;

 private:
  base::Result<platform::sqlite::Stmt*> UseStatement(const base::Context& ctx, std::string_view query);

  // Looked up by the text itself: a bulk load runs some statements a
  // hundred thousand times, each of which would otherwise copy its text.
  // The hash takes the length and the last bytes only: a transaction holds
  // a few dozen texts, most of them files that open with a long comment,
  // and hashing each whole text on every run showed in a load's profile.
  // Texts alike in both share a bucket; the comparison tells them apart.
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const {
      const std::string_view tail =
          s.size() > kStatementHashTail ? s.substr(s.size() - kStatementHashTail) : s;
      return std::hash<std::string_view>()(tail) ^ (s.size() * size_t{0x9e3779b97f4a7c15});
    }
  };

  platform::sqlite::Tx tx_;
  std::unordered_map<std::string, platform::sqlite::Stmt, TextHash, std::equal_to<>> ready_;
};

// True when err is, or wraps, SQLite's busy or locked (extended codes too).
bool IsBusy(const base::Error& err);

// Runs attempt up to kAttempts times while it fails with busy or locked,
// waiting kRetryWait before each later attempt. Any other outcome is
// returned at once; after the last busy attempt its failure is returned.
// When ctx ends during a wait, its error is returned at once.
template <typename T>
base::Result<T> Retry(const base::Context& ctx, const std::function<base::Result<T>()>& attempt) {
  for (int i = 1;; ++i) {
    base::Result<T> result = attempt();
    if (result || !IsBusy(result.error()) || i == kAttempts) return result;
    if (ctx.WaitFor(kRetryWait)) return base::Fail(ctx.Err());
  }
}

// Begins a transaction on db (retried while busy). The transaction is bound
// to ctx: when ctx ends before the commit, it is rolled back and the commit
// fails. When beginning fails and ctx has ended, the error is ctx's error
// joined with the last failure.
base::Result<Transaction> Begin(const base::Context& ctx, platform::sqlite::DB& db,
                                const platform::sqlite::TxOptions& options = {});

// Runs fn in a transaction of its own: rolled back when fn fails (fn's error
// is returned, joined with a rollback failure as "rollback: ..."), else
// committed ("commit: ..." on failure). Work that must follow the commit
// (publishing changes) belongs to the caller, after this returns.
base::Result<void> InTransaction(const base::Context& ctx, platform::sqlite::DB& db,
                                 const std::function<base::Result<void>(Transaction&)>& fn,
                                 const platform::sqlite::TxOptions& options = {});

// ctx's error when it has ended; otherwise a context with ctx's values that
// is never cancelled and has no deadline.
base::Result<base::Context> Uninterrupted(const base::Context& ctx);

// One statement on db outside any transaction, retried while busy.
base::Result<ExecResult> Exec(const base::Context& ctx, platform::sqlite::DB& db, std::string_view query,
                              const Args& args = {});

}  // namespace quorl::core::kernel::adapter::index::sqlwrite
