// Failures of the SQLite access layer.
#pragma once

#include <string>

#include "base/error.h"

namespace quorl::platform::sqlite {

// A failure that SQLite reported: its (extended) result code and message.
// Its text is SQLite's message ("database is locked"), as callers show it.
class SqliteError : public base::ErrorNode {
 public:
  SqliteError(int code, std::string message) : code_(code), message_(std::move(message)) {}
  std::string Message() const override { return message_; }
  // The extended result code; its low eight bits are the primary code.
  int code() const { return code_; }
  int primary_code() const { return code_ & 0xff; }

 private:
  int code_;
  std::string message_;
};

// The extended result code of the first SqliteError in err's causes; 0 when
// there is none.
int ResultCode(const base::Error& err);

// "no rows in result set": a single-row query found no row.
const base::Error& ErrNoRows();
// "the transaction has already been committed or rolled back"
const base::Error& ErrTxDone();
// "the database is closed"
const base::Error& ErrDBClosed();
// "the statement is closed"
const base::Error& ErrStmtClosed();
// "the rows are closed"
const base::Error& ErrRowsClosed();

}  // namespace quorl::platform::sqlite
