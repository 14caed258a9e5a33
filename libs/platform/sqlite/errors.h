// Failures of the SQLite access layer.
#pragma once

#include <string>

#include "base/error.h"

namespace quorl::platform::sqlite {

// A failure that SQLite reported: its (extended) result code and message.
// Its text is SQLite's message ("database is locked"), as callers show it.
class SqliteError : public base::ErrorNode {
 public:
  SqliteError(int code, std::string message, bool preparing = false)
      : code_(code), message_(std::move(message)), preparing_(preparing) {}
  std::string Message() const override { return message_; }
  // The extended result code; its low eight bits are the primary code.
  int code() const { return code_; }
  int primary_code() const { return code_ & 0xff; }
  // Whether SQLite refused the statement's text, before running it.
  bool preparing() const { return preparing_; }

 private:
  int code_;
  std::string message_;
  bool preparing_;
};

// The extended result code of the first SqliteError in err's causes; 0 when
// there is none.
int ResultCode(const base::Error& err);

// Whether err is FTS5 refusing a full-text query expression (a syntax error,
// an unterminated string, an unknown column or special query, a query its
// table's detail level cannot answer, a tree too deep) rather than any other
// failure that SQLite reports with the generic error code. The expression is
// read only when the statement runs, so a failure of preparing the statement
// is never one.
bool IsFullTextQueryError(const base::Error& err);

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
