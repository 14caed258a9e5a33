// Values that go into and come out of SQLite statements.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace quorl::platform::sqlite {

// Bytes stored as a BLOB, kept apart from text so that each binds as its own
// SQLite type.
struct Blob {
  std::string bytes;
  friend bool operator==(const Blob&, const Blob&) = default;
};

// A test of rows the program makes inside a statement: SQL reads it through
// row_passes(filter, row), with the filter bound as an argument. Only the
// program can bind one (SQL text cannot make one up), and it is read only
// while the statement steps, so it must outlive the rows read.
class RowFilter {
 public:
  virtual ~RowFilter() = default;
  virtual bool Passes(int64_t row) const = 0;
};

// One SQL value: NULL, a 64-bit integer, a 64-bit float, text or a blob; as
// an argument also a row filter.
// Builds implicitly from the C++ types that map onto these, so arguments can
// be written as {id, "a", 1.5, nullptr}. A bool is the integer 0 or 1.
class Value {
 public:
  enum class Kind { kNull, kInteger, kFloat, kText, kBlob, kRowFilter };

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : v_(int64_t{b ? 1 : 0}) {}
  template <std::integral T>
    requires(!std::same_as<T, bool>)
  Value(T i) : v_(static_cast<int64_t>(i)) {}
  template <std::floating_point T>
  Value(T f) : v_(static_cast<double>(f)) {}
  Value(const char* s) : v_(std::string(s ? s : "")) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(Blob b) : v_(std::move(b)) {}
  explicit Value(const RowFilter* filter) : v_(filter) {}
  // An empty optional is NULL.
  template <typename T>
  Value(const std::optional<T>& o) : Value(o ? Value(*o) : Value()) {}

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_null() const { return kind() == Kind::kNull; }
  int64_t integer() const { return std::get<int64_t>(v_); }
  double real() const { return std::get<double>(v_); }
  const std::string& text() const& { return std::get<std::string>(v_); }
  const Blob& blob() const& { return std::get<Blob>(v_); }
  const RowFilter* row_filter() const { return std::get<const RowFilter*>(v_); }
  // The text or blob moved out of a value that is read once.
  std::string&& text() && { return std::get<std::string>(std::move(v_)); }
  Blob&& blob() && { return std::get<Blob>(std::move(v_)); }

  // Holds s as text (or as a blob), in the memory of the text (or blob) it
  // held: the values of a row read again and again keep their storage.
  void AssignText(std::string_view s) {
    if (auto* text = std::get_if<std::string>(&v_)) {
      text->assign(s);
    } else {
      v_.emplace<std::string>(s);
    }
  }
  void AssignBlob(std::string_view s) {
    if (auto* blob = std::get_if<Blob>(&v_)) {
      blob->bytes.assign(s);
    } else {
      v_.emplace<Blob>(Blob{std::string(s)});
    }
  }

  friend bool operator==(const Value&, const Value&) = default;

 private:
  std::variant<std::nullptr_t, int64_t, double, std::string, Blob, const RowFilter*> v_{nullptr};
};

// Arguments of a statement, bound to its parameters in order.
using Args = std::vector<Value>;

// What an executed statement reports.
struct ExecResult {
  int64_t last_insert_id = 0;
  int64_t rows_affected = 0;
};

// "NULL", "integer", "float", "text" or "blob".
std::string_view KindName(Value::Kind kind);

}  // namespace quorl::platform::sqlite
