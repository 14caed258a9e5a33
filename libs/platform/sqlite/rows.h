// Reading the rows of a query.
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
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
// The same, moving text and blobs out of v instead of copying them.
base::Error ScanValue(Value&& v, std::string* out);
base::Error ScanValue(Value&& v, Blob* out);
base::Error ScanValue(Value&& v, Value* out);
template <typename T>
  requires(!std::same_as<T, std::string> && !std::same_as<T, Blob> && !std::same_as<T, Value>)
base::Error ScanValue(Value&& v, T* out) {
  return ScanValue(static_cast<const Value&>(v), out);
}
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
template <typename T>
base::Error ScanValue(Value&& v, std::optional<T>* out) {
  if (v.is_null()) {
    out->reset();
    return base::Error();
  }
  T value{};
  if (base::Error err = ScanValue(std::move(v), &value)) return err;
  *out = std::move(value);
  return base::Error();
}

// What a row read as the columns T... is: the value itself for one column,
// a tuple for more.
template <typename... T>
using Columns = std::conditional_t<sizeof...(T) == 1, std::tuple_element_t<0, std::tuple<T...>>, std::tuple<T...>>;

namespace internal {

struct RowsState;

// Wraps a column's failure with its place: "scan column 1 (\"size\"): ...".
base::Error ScanColumnError(size_t index, const std::string& name, const base::Error& err);
base::Error ScanCountError(size_t want, size_t got);

// Values is a const vector to copy from, or a vector whose values move out.
template <typename Values, typename... T>
base::Result<void> ScanRow(const std::vector<std::string>& columns, Values& values, T&... dest) {
  if (sizeof...(T) != values.size()) return base::Fail(ScanCountError(values.size(), sizeof...(T)));
  size_t i = 0;
  base::Error err;
  auto one = [&](auto& d) {
    if (!err) {
      base::Error e;
      if constexpr (std::is_const_v<Values>) {
        e = ScanValue(values[i], &d);
      } else {
        e = ScanValue(std::move(values[i]), &d);
      }
      if (e) err = ScanColumnError(i, columns[i], e);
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

  // Scan that moves text and blobs out of the current row instead of
  // copying them, for a reader that looks at each row once: after it the
  // row's values are unspecified until Next.
  template <typename... T>
  base::Result<void> Take(T&... dest) {
    return internal::ScanRow(Columns(), MutableValues(), dest...);
  }

  // The current row read as the columns T..., returned.
  template <typename... T>
  base::Result<sqlite::Columns<T...>> Get() const {
    std::tuple<T...> values;
    QUORL_RETURN_IF_ERROR(std::apply([&](auto&... v) { return Scan(v...); }, values));
    if constexpr (sizeof...(T) == 1) {
      return std::move(std::get<0>(values));
    } else {
      return values;
    }
  }

  // The data version of the file as the statement read it, once the first
  // Next began the read, also after the rows closed; none before, or from a
  // connection that does not note it (ConnConfig::data_versions).
  std::optional<int64_t> DataVersion() const;

  // Idempotent: later calls succeed without doing anything.
  base::Result<void> Close();

  // Closes the rows after err ended their reading: err, joined with the
  // failure to close if closing fails.
  base::Error CloseAfter(base::Error err);

 private:
  std::vector<Value>& MutableValues();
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

  // The first row made into a T by make(rows), which returns a Result<T>;
  // none when the query gave no row. Any later row is left unread.
  template <typename T, typename Make>
  base::Result<std::optional<T>> Get(Make&& make) {
    if (err_) return base::Fail(err_);
    if (!rows_.Next()) {
      base::Error err = rows_.Err();
      (void)rows_.Close();
      if (err) return base::Fail(err);
      return std::optional<T>();
    }
    base::Result<T> got = make(static_cast<const Rows&>(rows_));
    auto closed = rows_.Close();
    if (!got) return base::Fail(got.error());
    if (!closed) return base::Fail(closed.error());
    return std::optional<T>(std::move(*got));
  }

  // The first row read as the columns T...; none when the query gave no
  // row.
  template <typename... T>
  base::Result<std::optional<Columns<T...>>> Get() {
    return Get<Columns<T...>>([](const Rows& r) { return r.Get<T...>(); });
  }


 private:
  static const base::Error& ErrNoRowsError();
  base::Error err_;
  Rows rows_;
};

// Runs each() on every row in turn (it reads the current row from rows).
// The rows are closed on every way out: a failure of each, of stepping or
// of closing ends the reading, and a failure to close is joined to the one
// before it.
template <typename Each>
base::Result<void> ForEach(Rows& rows, Each&& each) {
  while (rows.Next()) {
    if (base::Result<void> done = each(); !done) return base::Fail(rows.CloseAfter(done.error()));
  }
  if (base::Error err = rows.Err()) return base::Fail(rows.CloseAfter(err));
  return rows.Close();
}

// Every row made into a T by make(rows), which returns a Result<T>, in the
// query's order; the rows are closed as ForEach closes them.
template <typename T, typename Make>
base::Result<std::vector<T>> Collect(Rows& rows, Make&& make) {
  std::vector<T> out;
  QUORL_RETURN_IF_ERROR(ForEach(rows, [&]() -> base::Result<void> {
    QUORL_ASSIGN_OR_RETURN(T value, make(rows));
    out.push_back(std::move(value));
    return base::Ok();
  }));
  return out;
}

// Every row read as the columns T..., in the query's order.
template <typename... T>
base::Result<std::vector<Columns<T...>>> Collect(Rows& rows) {
  return Collect<Columns<T...>>(rows, [](const Rows& r) { return r.Get<T...>(); });
}

namespace internal {

struct RowsState {
  std::unique_ptr<DriverRows> rows;
  // Runs once, after the driver rows close: gives the connection back or
  // tells the transaction the rows are gone.
  std::function<void()> on_close;
  std::vector<Value> current;
  base::Error err;
  bool closed = false;
  std::optional<int64_t> data_version;  // the driver rows' once they closed

  bool Next();
  base::Result<void> Close();
};

}  // namespace internal

}  // namespace quorl::platform::sqlite
