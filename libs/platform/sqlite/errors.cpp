#include "platform/sqlite/errors.h"

namespace quorl::platform::sqlite {

int ResultCode(const base::Error& err) {
  const SqliteError* e = base::As<SqliteError>(err);
  return e ? e->code() : 0;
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
