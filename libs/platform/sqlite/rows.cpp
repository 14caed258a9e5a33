/*
 * Converts SQLite values to C++ types and walks a result set. Rows is a movable handle over a
 * RowsState, which holds the driver's rows, the current row and the first read error. When Next
 * answers false it has already closed the driver's rows, and Err then tells a failure from the
 * plain end. The ScanValue overloads answer an empty error on success.
 */
#include "platform/sqlite/rows.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "base/format.h"
#include "platform/sqlite/errors.h"

namespace quorl::platform::sqlite {

namespace {

base::Error Cannot(const Value& v, std::string_view into) {
  if (v.is_null()) return base::Errorf("cannot store NULL in %s", into);
  return base::Errorf("cannot store the %s in %s", KindName(v.kind()), into);
}

// The whole string must be the number: "12" passes, while "", " 12", "+12" and "12a" fail. A
// failed parse may still have written out ("12a" leaves 12), so only a true answer makes it
// meaningful.
bool ParseInt(std::string_view s, int64_t* out) {
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), *out);
  return ec == std::errc() && p == s.data() + s.size() && !s.empty();
}

bool ParseFloat(std::string_view s, double* out) {
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), *out);
  return ec == std::errc() && p == s.data() + s.size() && !s.empty();
}

const std::vector<std::string>& NoColumns() {
  static const std::vector<std::string> none;
  return none;
}

const std::vector<Value>& NoValues() {
  static const std::vector<Value> none;
  return none;
}

}  // namespace

std::string_view KindName(Value::Kind kind) {
  switch (kind) {
    case Value::Kind::kNull:
      return "NULL";
    case Value::Kind::kInteger:
      return "integer";
    case Value::Kind::kFloat:
      return "float";
    case Value::Kind::kText:
      return "text";
    case Value::Kind::kBlob:
      return "blob";
    case Value::Kind::kRowFilter:
      return "row filter";
  }
  return "value";
}

base::Error ScanValue(const Value& v, int64_t* out) {
  switch (v.kind()) {
    case Value::Kind::kInteger:
      *out = v.integer();
      return base::Error();
    case Value::Kind::kFloat: {
      const double d = v.real();
      // Only whole numbers in range pass: 3.0 gives 3, 3.5 is refused. The lower bound is -2^63,
      // which fits; the upper is 2^63, one past the largest int64_t, hence the strict comparison.
      // NaN fails the first test and infinities the range, so the cast is always defined.
      if (std::trunc(d) == d && d >= -9.2233720368547758e18 && d < 9.2233720368547758e18) {
        *out = static_cast<int64_t>(d);
        return base::Error();
      }
      break;
    }
    case Value::Kind::kText:
      if (ParseInt(v.text(), out)) return base::Error();
      break;
    case Value::Kind::kBlob:
      if (ParseInt(v.blob().bytes, out)) return base::Error();
      break;
    case Value::Kind::kNull:
    case Value::Kind::kRowFilter:
      break;
  }
  return Cannot(v, "an integer");
}

base::Error ScanValue(const Value& v, int32_t* out) {
  int64_t wide = 0;
  if (base::Error err = ScanValue(v, &wide)) return err;
  if (wide < std::numeric_limits<int32_t>::min() || wide > std::numeric_limits<int32_t>::max()) {
    return base::Errorf("%d does not fit in a 32-bit integer", wide);
  }
  *out = static_cast<int32_t>(wide);
  return base::Error();
}

base::Error ScanValue(const Value& v, bool* out) {
  int64_t i = 0;
  // Text "1" and float 1.0 are refused, though the integer overload takes both. Any nonzero
  // integer, such as 2, counts as true.
  if (v.kind() != Value::Kind::kInteger || ScanValue(v, &i)) return Cannot(v, "a boolean");
  *out = i != 0;
  return base::Error();
}

// Integers beyond 2^53 may be rounded: 9007199254740993 becomes 9007199254740992.
base::Error ScanValue(const Value& v, double* out) {
  switch (v.kind()) {
    case Value::Kind::kInteger:
      *out = static_cast<double>(v.integer());
      return base::Error();
    case Value::Kind::kFloat:
      *out = v.real();
      return base::Error();
    case Value::Kind::kText:
      if (ParseFloat(v.text(), out)) return base::Error();
      break;
    default:
      break;
  }
  return Cannot(v, "a float");
}

base::Error ScanValue(const Value& v, std::string* out) {
  switch (v.kind()) {
    case Value::Kind::kText:
      *out = v.text();
      return base::Error();
    case Value::Kind::kBlob:
      *out = v.blob().bytes;
      return base::Error();
    case Value::Kind::kInteger:
      *out = std::to_string(v.integer());
      return base::Error();
    case Value::Kind::kFloat:
      *out = base::FormatFloat(v.real());
      return base::Error();
    case Value::Kind::kNull:
    case Value::Kind::kRowFilter:
      break;
  }
  return Cannot(v, "a string");
}

base::Error ScanValue(const Value& v, Blob* out) {
  switch (v.kind()) {
    case Value::Kind::kBlob:
      *out = v.blob();
      return base::Error();
    case Value::Kind::kText:
      out->bytes = v.text();
      return base::Error();
    // NULL becomes an empty blob, where numbers and strings refuse it; a caller that must tell the
    // two apart has to scan into a Value.
    case Value::Kind::kNull:
      out->bytes.clear();
      return base::Error();
    default:
      break;
  }
  return Cannot(v, "a blob");
}

base::Error ScanValue(const Value& v, Value* out) {
  *out = v;
  return base::Error();
}

// Moves text or bytes out instead of copying them, so v's content must not be relied on
// afterwards. Other kinds need formatting or fail, and go to the const overload.
base::Error ScanValue(Value&& v, std::string* out) {
  if (v.kind() == Value::Kind::kText) {
    *out = std::move(v).text();
    return base::Error();
  }
  if (v.kind() == Value::Kind::kBlob) {
    *out = std::move(std::move(v).blob().bytes);
    return base::Error();
  }
  return ScanValue(static_cast<const Value&>(v), out);
}

base::Error ScanValue(Value&& v, Blob* out) {
  if (v.kind() == Value::Kind::kBlob) {
    *out = std::move(v).blob();
    return base::Error();
  }
  if (v.kind() == Value::Kind::kText) {
    out->bytes = std::move(v).text();
    return base::Error();
  }
  return ScanValue(static_cast<const Value&>(v), out);
}

base::Error ScanValue(Value&& v, Value* out) {
  *out = std::move(v);
  return base::Error();
}

namespace internal {

base::Error ScanColumnError(size_t index, const std::string& name, const base::Error& err) {
  return base::Errorf("scan column %d (%q): %w", index, name, err);
}

base::Error ScanCountError(size_t want, size_t got) {
  return base::Errorf("the row has %d columns, and %d places were given to scan them into", want, got);
}

bool RowsState::Next() {
  if (closed) return false;
  auto got = rows->Next(current);
  if (got && *got) return true;
  // A read error is recorded before closing, so that a failure of Close cannot replace it.
  if (!got) err = got.error();
  current.clear();
  auto done = Close();
  if (!done && !err) err = done.error();
  return false;
}

base::Result<void> RowsState::Close() {
  if (closed) return base::Ok();
  // Set before anything else runs, so a second call, even one made from on_close, returns at once.
  // Later calls answer success even if the first one failed.
  closed = true;
  // Saved now, as the driver's rows are about to be destroyed and DataVersion is still answered
  // after closing.
  if (rows) data_version = rows->DataVersion();
  base::Result<void> result = rows ? rows->Close() : base::Ok();
  // The driver's rows are gone before on_close runs, so the callback may release what they
  // depended on.
  rows.reset();
  if (on_close) {
    auto fn = std::move(on_close);
    on_close = nullptr;
    fn();
  }
  return result;
}

}  // namespace internal

Rows::Rows() = default;
Rows::Rows(std::shared_ptr<internal::RowsState> state) : state_(std::move(state)) {}
Rows::Rows(Rows&& other) noexcept : state_(std::move(other.state_)) {}
Rows& Rows::operator=(Rows&& other) noexcept {
  if (this != &other) {
    (void)Close();
    state_ = std::move(other.state_);
  }
  return *this;
}
// A failure to close is dropped here; a caller that needs it calls Close itself.
Rows::~Rows() { (void)Close(); }

bool Rows::Next() { return state_ && state_->Next(); }

// Holds what Next met. The failure of a direct Close is only returned by that call, not kept here.
base::Error Rows::Err() const { return state_ ? state_->err : base::Error(); }

const std::vector<std::string>& Rows::Columns() const {
  // Closing drops the driver's rows, so the names are empty once Next has answered false; read
  // them before that.
  if (!state_ || !state_->rows) return NoColumns();
  return state_->rows->Columns();
}

const std::vector<Value>& Rows::Values() const { return state_ ? state_->current : NoValues(); }

std::vector<Value>& Rows::MutableValues() {
  static thread_local std::vector<Value> none;
  if (!state_) {
    none.clear();
    return none;
  }
  return state_->current;
}

// Closes whatever err holds, and joins a close failure to it so that neither is lost.
base::Error Rows::CloseAfter(base::Error err) {
  auto closed = Close();
  if (!closed) return base::Join({std::move(err), closed.error()});
  return err;
}

std::optional<int64_t> Rows::DataVersion() const {
  if (!state_) return std::nullopt;
  return state_->rows ? state_->rows->DataVersion() : state_->data_version;
}

base::Result<void> Rows::Close() {
  if (!state_) return base::Ok();
  return state_->Close();
}

const base::Error& Row::ErrNoRowsError() { return ErrNoRows(); }

}  // namespace quorl::platform::sqlite
