// The SQLite driver: connections to one database file.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/sqlite/driver.h"

namespace quorl::platform::sqlite {

struct ConnConfig {
  // The database file, taken as a plain file name (never as a URI).
  std::string path;
  // Pragma calls run in order on every new connection, each written as it
  // follows "PRAGMA " ("journal_mode(WAL)", "foreign_keys(1)").
  std::vector<std::string> pragmas;
  // Transactions begin with BEGIN IMMEDIATE (the write lock at once) rather
  // than a deferred BEGIN.
  bool immediate = false;
};

// A connector that opens the file read-write (creating it when missing),
// with extended result codes, the load_extension() SQL function off, and
// the configured pragmas. A context that ends while a statement runs
// interrupts it, and the statement fails with the context's error.
std::shared_ptr<Connector> NewConnector(ConnConfig config);

// The version of the linked SQLite ("3.53.2").
std::string LibraryVersion();

}  // namespace quorl::platform::sqlite
