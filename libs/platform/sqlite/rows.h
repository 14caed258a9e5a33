// Reading the rows of a query.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "platform/sqlite/driver.h"
#include "platform/sqlite/value.h"

namespace quorl::platform::sqlite {

// Stores one column value into a C++ destination. Integers read integers
// (and floats that hold a whole number, and text that spells one); floats
// read any number; strings read text, blobs and numbers; Blob reads blobs
// and text (NULL gives an empty blob); bool reads an integer (non-zero is
// true); an optional is empty for NULL and otherwise reads as its type; a
// Value takes the value as it is. NULL into anything else fails.
base::Error ScanValue(const Value& v, int64_t* out);
base::Error ScanValue(const Value& v, int32_t* out);
base::Error ScanValue(const Value& v, bool* out);
base::Error ScanValue(const Value& v, double* out);
base::Error ScanValue(const Value& v, std::string* out);
base::Error ScanValue(const Value& v, Blob* out);
base::Error ScanValue(const Value& v, Value* out);
template <typename T>
base::Error ScanValue(const Value& v, std::optional<T>* out) {
  if (v.is_null()) {
    out->reset();
    return base::Error();
  }
  T value{};
  if (base::Error err = ScanValue(v, &value)) return err;
  *out = std::move(value);
  return base::Error();
}

namespace internal {

struct RowsState;

// Wraps a column's failure with its place: "scan column 1 (\"size\"): ...".
base::Error ScanColumnError(size_t index, const std::string& name, const base::Error& err);
base::Error ScanCountError(size_t want, size_t got);

template <typename... T>
base::Result<void> ScanRow(const std::vector<std::string>& columns, const std::vector<Value>& values, T&... dest) {
  if (sizeof...(T) != values.size()) return base::Fail(ScanCountError(values.size(), sizeof...(T)));
  size_t i = 0;
  base::Error err;
  auto one = [&](auto& d) {
    if (!err) {
      if (base::Error e = ScanValue(values[i], &d)) err = ScanColumnError(i, columns[i], e);
    }
    ++i;
  };
  (one(dest), ...);
  if (err) return base::Fail(err);
  return base::Ok();
}

}  // namespace internal

// The rows of a query. Next steps to each row in turn; at the end, or at a
// failure, the rows close themselves (giving their connection back) and Err
// tells which it was. Close them when stopping early; the destructor does.
class Rows {
 public:
  Rows();
  explicit Rows(std::shared_ptr<internal::RowsState> state);
  Rows(Rows&& other) noexcept;
  Rows& operator=(Rows&& other) noexcept;
  Rows(const Rows&) = delete;
  Rows& operator=(const Rows&) = delete;
  ~Rows();

  bool Next();
  // The failure met while stepping, or while closing at the end; null when
  // the rows ran out normally.
  base::Error Err() const;
  const std::vector<std::string>& Columns() const;
  // The current row's values.
  const std::vector<Value>& Values() const;

  template <typename... T>
  base::Result<void> Scan(T&... dest) const {
    return internal::ScanRow(Columns(), Values(), dest...);
  }

  // Idempotent: later calls succeed without doing anything.
  base::Result<void> Close();

 private:
  std::shared_ptr<internal::RowsState> state_;
};

// A single-row query. A failure of the query itself, or no row, shows only
// when the row is scanned (ErrNoRows for no row).
class Row {
 public:
  explicit Row(base::Error err) : err_(std::move(err)) {}
  explicit Row(Rows rows) : rows_(std::move(rows)) {}

  template <typename... T>
  base::Result<void> Scan(T&... dest) {
    if (err_) return base::Fail(err_);
    if (!rows_.Next()) {
      base::Error err = rows_.Err();
      (void)rows_.Close();
      return base::Fail(err ? err : ErrNoRowsError());
    }
    auto scanned = rows_.Scan(dest...);
    auto closed = rows_.Close();
    if (!scanned) return scanned;
    return closed;
  }

  // The query's own failure, if it failed before any row was read.
  const base::Error& Err() const { return err_; }

 private:
  static const base::Error& ErrNoRowsError();
  base::Error err_;
  Rows rows_;
};

namespace internal {

struct RowsState {
  std::unique_ptr<DriverRows> rows;
  // Runs once, after the driver rows close: gives the connection back or
  // tells the transaction the rows are gone.
  std::function<void()> on_close;
  std::vector<Value> current;
  base::Error err;
  bool closed = false;

  bool Next();
  base::Result<void> Close();
};

}  // namespace internal

}  // namespace quorl::platform::sqlite
