// The driver level of the access layer: one SQLite connection and what it
// prepares and reads. The pool (db.h) hands connections out; a Connector
// makes them, and a program can wrap the connector to wrap every connection
// it makes (the SQL trace does).
//
// A connection and its statements and rows are used by one task at a time.
// Statements and rows must be closed before the connection that made them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "platform/sqlite/value.h"

namespace quorl::platform::sqlite {

class DriverRows {
 public:
  virtual ~DriverRows() = default;
  virtual const std::vector<std::string>& Columns() const = 0;
  // Reads the next row into row (one value per column); false at the end.
  virtual base::Result<bool> Next(std::vector<Value>& row) = 0;
  virtual base::Result<void> Close() = 0;
  // The data version of the file as the statement read it, once its first
  // step began the read; none before, or from a connection that does not
  // note it (see ConnConfig::data_versions).
  virtual std::optional<int64_t> DataVersion() const { return std::nullopt; }
};

class DriverStmt {
 public:
  virtual ~DriverStmt() = default;
  virtual base::Result<void> Close() = 0;
  virtual base::Result<ExecResult> Exec(const base::Context& ctx, std::span<const Value> args) = 0;
  virtual base::Result<std::unique_ptr<DriverRows>> Query(const base::Context& ctx, std::span<const Value> args) = 0;
};

struct TxOptions {
  bool read_only = false;
  // The transaction's statements skip foreign-key checks and actions (no
  // cascades either); the connection checks again once it ends.
  bool without_foreign_keys = false;
};

class DriverConn {
 public:
  virtual ~DriverConn() = default;
  virtual base::Result<std::unique_ptr<DriverStmt>> Prepare(const base::Context& ctx, std::string_view query) = 0;
  // Runs every statement of query, taking each statement's parameters from
  // args in order.
  virtual base::Result<ExecResult> Exec(const base::Context& ctx, std::string_view query,
                                        std::span<const Value> args) = 0;
  // Runs the one statement of query and reads its rows.
  virtual base::Result<std::unique_ptr<DriverRows>> Query(const base::Context& ctx, std::string_view query,
                                                          std::span<const Value> args) = 0;
  virtual base::Result<void> Begin(const base::Context& ctx, const TxOptions& options) = 0;
  virtual base::Result<void> Commit() = 0;
  virtual base::Result<void> Rollback() = 0;
  virtual base::Result<void> Close() = 0;
};

class Connector {
 public:
  virtual ~Connector() = default;
  virtual base::Result<std::unique_ptr<DriverConn>> Connect(const base::Context& ctx) = 0;
};

}  // namespace quorl::platform::sqlite
