// The SQLite driver: connections to one database file.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/sqlite/driver.h"

namespace quorl::platform::sqlite {

// How a connection opens its file.
enum class Access {
  // Read-write, creating the file when missing.
  kReadWrite,
  // Read-only: nothing is written, but a file in write-ahead-log mode gets
  // its "-wal" and "-shm" files made beside it.
  kReadOnly,
  // Read-only without locks, log or shared memory: nothing beside the file
  // is made or read. Only sound while nobody writes the file.
  kImmutable,
  // Read-only without locks or shared memory, a log beside the file read
  // into the connection's own memory: nothing beside the file is made or
  // changed. Only sound while nobody writes the file.
  kPrivateReadOnly,
};

// Told of the writes made through the connections it is given to, on the
// thread that makes each write, so that a program can keep something in step
// with its own writes. Its calls run inside SQLite's: none may use the
// connection that reports.
class WriteObserver {
 public:
  virtual ~WriteObserver() = default;
  // A row of a table of the main database was inserted, updated or deleted
  // by the transaction under way (rows deleted by emptying a whole table go
  // untold).
  virtual void RowChanged(std::string_view table, int64_t row) = 0;
  // The transaction under way is about to commit. The write lock is held:
  // no other connection commits until it settles.
  virtual void Committing() = 0;
  // The commit announced by Committing ended: committed, or failed with the
  // transaction still open. After a commit, alone tells (reading the
  // connection) whether no other connection has committed since this commit
  // began, up to the moment it is called.
  virtual void Settled(bool committed, const std::function<base::Result<bool>()>& alone) = 0;
  // The transaction under way was rolled back: its changes are gone.
  virtual void RolledBack() = 0;
};

struct ConnConfig {
  // The database file, taken as a plain file name (never as a URI).
  std::string path;
  // Pragma calls run in order on every new connection, each written as it
  // follows "PRAGMA " ("journal_mode(WAL)", "foreign_keys(1)").
  std::vector<std::string> pragmas;
  // Transactions begin with BEGIN IMMEDIATE (the write lock at once) rather
  // than a deferred BEGIN.
  bool immediate = false;
  Access access = Access::kReadWrite;
  // Told of every write of every connection made (none when null).
  std::shared_ptr<WriteObserver> observer = nullptr;
  // The rows of every query note the data version their statement read the
  // file at (Rows::DataVersion), as file_data_version() would tell it in the
  // statement, without a row or a call of it in the SQL.
  bool data_versions = false;
};

// A connector that opens the file as config.access says, with extended
// result codes, the load_extension() SQL function off, the SQL function
// file_data_version() (the data version of the file as the statement
// reads it, moving whenever another connection committed), the SQL function
// row_passes(filter, row) (whether a RowFilter bound as an argument passes
// the row), the SQL function holds_any(text, piece, ...) (whether text
// holds any of the pieces), and the configured pragmas. A context that ends while a statement runs
// interrupts it, and the statement fails with the context's error; the
// connection's statements of other contexts run on.
std::shared_ptr<Connector> NewConnector(ConnConfig config);

// The version of the linked SQLite ("3.53.2").
std::string LibraryVersion();

// How many statements this process's connections have prepared, and how
// many times SQLite prepared one again on its own (after a schema change, or
// because a bound value may change its plan), counted as rows close. Each
// connection keeps the statements that Query reads with, so a query run
// again on the same connection prepares nothing.
struct StatementCounts {
  uint64_t prepares = 0;
  uint64_t reprepares = 0;
};
StatementCounts Counts();

}  // namespace quorl::platform::sqlite
