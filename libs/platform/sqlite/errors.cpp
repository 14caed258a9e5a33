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
  const SqliteError* e = base::As<SqliteError>(err);
  // SQLITE_ERROR exactly: FTS5 reports a refused expression with no
  // extended code.
  if (e == nullptr || e->code() != 1 || e->preparing()) return false;
  const std::string message = e->Message();
  constexpr std::string_view kPrefixes[] = {
      "fts5: ", "fts5 expression tree is too large", "unterminated string", "no such column: ",
      "expected integer, got ", "unknown special query: ",
  };
  return std::any_of(std::begin(kPrefixes), std::end(kPrefixes),
                     [&](std::string_view prefix) { return message.starts_with(prefix); });
}

const base::Error& ErrNoRows() {
  static const base::Error err = base::NewError("no rows in result set");
  return err;
}

const base::Error& ErrTxDone() {
  static const base::Error err = base::NewError("the transaction has already been committed or rolled back");
  return err;
}

const base::Error& ErrDBClosed() {
  static const base::Error err = base::NewError("the database is closed");
  return err;
}

const base::Error& ErrStmtClosed() {
  static const base::Error err = base::NewError("the statement is closed");
  return err;
}

const base::Error& ErrRowsClosed() {
  static const base::Error err = base::NewError("the rows are closed");
  return err;
}

}  // namespace quorl::platform::sqlite
