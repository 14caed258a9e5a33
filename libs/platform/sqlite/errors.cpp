/*
 * Finds the failure SQLite reported among an error's causes and judges it by code, stage and
 * message, and defines the fixed errors the layer returns.
 */
#include "platform/sqlite/errors.h"

#include <algorithm>
#include <iterator>
#include <string_view>

namespace quorl::platform::sqlite {

int ResultCode(const base::Error& err) {
  const SqliteError* e = base::As<SqliteError>(err);
  return e ? e->code() : 0;
}

bool IsFullTextQueryError(const base::Error& err) {
  // Compares the whole extended code: 257 has primary code 1, yet it is turned away.
  const SqliteError* e = base::As<SqliteError>(err);
  // SQLITE_ERROR exactly: FTS5 reports a refused expression with no
  // extended code.
  if (e == nullptr || e->code() != 1 || e->preparing()) return false;
  const std::string message = e->Message();
  // Code 1 covers many unrelated failures, so the wording decides. The match is case-sensitive and
  // only at the start, so a message with text put before it is not recognised.
  constexpr std::string_view kPrefixes[] = {
      "fts5: ", "fts5 expression tree is too large", "unterminated string", "no such column: ",
      "expected integer, got ", "unknown special query: ",
  };
  return std::any_of(std::begin(kPrefixes), std::end(kPrefixes),
                     [&](std::string_view prefix) { return message.starts_with(prefix); });
}

QUORL_DEFINE_ERROR(ErrNoRows, kInternal, "no rows in result set")

QUORL_DEFINE_ERROR(ErrTxDone, kFailedPrecondition, "the transaction has already been committed or rolled back")

QUORL_DEFINE_ERROR(ErrDBClosed, kFailedPrecondition, "the database is closed")

QUORL_DEFINE_ERROR(ErrStmtClosed, kFailedPrecondition, "the statement is closed")

QUORL_DEFINE_ERROR(ErrRowsClosed, kFailedPrecondition, "the rows are closed")

}  // namespace quorl::platform::sqlite
