/*
 * Builds, reads, compares and prints the tagged values that CEL evaluation passes around. A
 * factory sets kind_ and then either scalar_ or payload_, and that pairing is what lets text(),
 * list(), map() and unknown_ids() cast the untyped payload back. Equal and Compare both send
 * numbers to CompareNumbers, so the two agree on mixed kinds. Equal looks up map entries through
 * Find, and Find matches keys through Equal, so nested values are compared by recursion.
 */
#include "shared/cel/value.h"

#include <algorithm>
#include <cmath>

#include "shared/cel/debug.h"
#include "shared/cel/time.h"

namespace quorl::shared::cel {
namespace {

// text() returns a reference, so its empty answer needs an object that outlives the call.
const std::string kEmpty;

// Tests only < and >, so a NaN would come out as 0, meaning equal; callers with doubles rule NaN
// out first.
int Sign(auto a, auto b) { return a < b ? -1 : (a > b ? 1 : 0); }

// Numbers across kinds, exactly: no rounding of large integers through double.
std::optional<int> CompareNumbers(const Value& a, const Value& b) {
  using K = ValueKind;
  // Same kind, no conversion: the ints 2^53 + 1 and 2^53 stay apart here, though as doubles they
  // would be equal.
  if (a.kind() == b.kind()) {
    switch (a.kind()) {
      case K::kInt: return Sign(a.int_value(), b.int_value());
      case K::kUint: return Sign(a.uint_value(), b.uint_value());
      case K::kDouble:
        if (std::isnan(a.double_value()) || std::isnan(b.double_value())) return std::nullopt;
        return Sign(a.double_value(), b.double_value());
      default: return std::nullopt;
    }
  }
  if (a.kind() == K::kInt && b.kind() == K::kUint) {
    // A negative int is below every uint. It must be settled before the cast, which would turn -1
    // into 2^64 - 1, the largest uint.
    if (a.int_value() < 0) return -1;
    return Sign(static_cast<uint64_t>(a.int_value()), b.uint_value());
  }
  if (a.kind() == K::kUint && b.kind() == K::kInt) {
    // Swapped to reuse the branch above, then negated: for 5u against -1 the inner call gives -1
    // and this returns 1.
    auto r = CompareNumbers(b, a);
    return r ? std::optional<int>(-*r) : std::nullopt;
  }
  // One side is a double: the other converts to double, as the language
  // compares them (so 2^63 - 1 equals 2^63 as a double).
  auto as_double = [](const Value& v) {
    switch (v.kind()) {
      case K::kInt: return static_cast<double>(v.int_value());
      case K::kUint: return static_cast<double>(v.uint_value());
      default: return v.double_value();
    }
  };
  const double x = as_double(a);
  const double y = as_double(b);
  if (std::isnan(x) || std::isnan(y)) return std::nullopt;
  return Sign(x, y);
}

bool IsNumber(const Value& v) {
  return v.kind() == ValueKind::kInt || v.kind() == ValueKind::kUint || v.kind() == ValueKind::kDouble;
}

}  // namespace

Value Value::Bool(bool v) {
  Value out;
  out.kind_ = ValueKind::kBool;
  out.scalar_.b = v;
  return out;
}
Value Value::Int(int64_t v) {
  Value out;
  out.kind_ = ValueKind::kInt;
  out.scalar_.i = v;
  return out;
}
Value Value::Uint(uint64_t v) {
  Value out;
  out.kind_ = ValueKind::kUint;
  out.scalar_.u = v;
  return out;
}
Value Value::Double(double v) {
  Value out;
  out.kind_ = ValueKind::kDouble;
  out.scalar_.d = v;
  return out;
}
Value Value::String(std::string v) {
  Value out;
  out.kind_ = ValueKind::kString;
  out.payload_ = std::make_shared<const std::string>(std::move(v));
  return out;
}
// String builds the payload and only the tag changes, as for Type and Error below; text() reads
// the same std::string for all four kinds.
Value Value::Bytes(std::string v) {
  Value out = String(std::move(v));
  out.kind_ = ValueKind::kBytes;
  return out;
}
Value Value::Timestamp(int64_t seconds, int32_t nanos) {
  Value out;
  out.kind_ = ValueKind::kTimestamp;
  out.scalar_.i = seconds;
  out.nanos_ = nanos;
  return out;
}
// An int64 of nanoseconds reaches about 292 years either way.
Value Value::Duration(int64_t nanos) {
  Value out;
  out.kind_ = ValueKind::kDuration;
  out.scalar_.i = nanos;
  return out;
}
Value Value::Type(std::string name) {
  Value out = String(std::move(name));
  out.kind_ = ValueKind::kType;
  return out;
}
Value Value::Error(std::string message) {
  Value out = String(std::move(message));
  out.kind_ = ValueKind::kError;
  return out;
}
Value Value::List(std::vector<Value> items) {
  Value out;
  out.kind_ = ValueKind::kList;
  out.payload_ = std::make_shared<const std::vector<Value>>(std::move(items));
  return out;
}
// Keeps the entries in the order given and does not check the keys. DebugString prints that order,
// while Equal ignores it.
Value Value::Map(std::vector<MapEntry> entries) {
  Value out;
  out.kind_ = ValueKind::kMap;
  out.payload_ = std::make_shared<const std::vector<MapEntry>>(std::move(entries));
  return out;
}
Value Value::Unknown(std::vector<int64_t> ids) {
  Value out;
  out.kind_ = ValueKind::kUnknown;
  out.payload_ = std::make_shared<const std::vector<int64_t>>(std::move(ids));
  return out;
}

const std::string& Value::text() const {
  switch (kind_) {
    case ValueKind::kString:
    case ValueKind::kBytes:
    case ValueKind::kType:
    // The cast holds because these four kinds are built only through String, which stores a const
    // std::string.
    case ValueKind::kError: return *static_cast<const std::string*>(payload_.get());
    default: return kEmpty;
  }
}

// The span points into the shared payload, so it is good only while some Value still holds that
// payload. The same goes for map(), unknown_ids() and the pointer from Find.
std::span<const Value> Value::list() const {
  if (kind_ != ValueKind::kList) return {};
  return *static_cast<const std::vector<Value>*>(payload_.get());
}

std::span<const MapEntry> Value::map() const {
  if (kind_ != ValueKind::kMap) return {};
  return *static_cast<const std::vector<MapEntry>*>(payload_.get());
}

std::span<const int64_t> Value::unknown_ids() const {
  if (kind_ != ValueKind::kUnknown) return {};
  return *static_cast<const std::vector<int64_t>*>(payload_.get());
}

// A linear scan. The key 1 finds an entry under 1u or 1.0, while a NaN key finds nothing, as NaN
// equals nothing.
const Value* Value::Find(const Value& key) const {
  for (const MapEntry& e : map()) {
    if (Equal(e.first, key)) return &e.second;
  }
  return nullptr;
}

bool Equal(const Value& a, const Value& b) {
  using K = ValueKind;
  // Numbers go before the kind check, which would otherwise make 1 and 1u unequal. A NaN gives no
  // result and so counts as unequal, even to itself.
  if (IsNumber(a) && IsNumber(b)) {
    auto r = CompareNumbers(a, b);
    return r && *r == 0;
  }
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case K::kNull: return true;
    case K::kBool: return a.bool_value() == b.bool_value();
    case K::kTimestamp:
    case K::kDuration: return Compare(a, b) == 0;
    case K::kString:
    case K::kBytes:
    case K::kType: return a.text() == b.text();
    case K::kList: {
      auto x = a.list();
      auto y = b.list();
      if (x.size() != y.size()) return false;
      for (size_t i = 0; i < x.size(); ++i) {
        if (!Equal(x[i], y[i])) return false;
      }
      return true;
    }
    case K::kMap: {
      // With distinct keys, equal sizes and a match in b for each entry of a are enough; no second
      // pass from b is needed. {1: true, 2: false} equals {2u: false, 1.0: true}.
      if (a.map().size() != b.map().size()) return false;
      for (const MapEntry& e : a.map()) {
        const Value* other = b.Find(e.first);
        if (other == nullptr || !Equal(e.second, *other)) return false;
      }
      return true;
    }
    // Errors and unknowns end here, so a list that holds one is not equal even to itself.
    default: return false;
  }
}

std::optional<int> Compare(const Value& a, const Value& b) {
  using K = ValueKind;
  if (IsNumber(a) && IsNumber(b)) return CompareNumbers(a, b);
  if (a.kind() != b.kind()) return std::nullopt;
  switch (a.kind()) {
    case K::kBool: return Sign(a.bool_value(), b.bool_value());
    case K::kTimestamp:
      // Seconds first, then nanoseconds, which is right before 1970 too because the nanoseconds
      // count forward: 1.5 s before the epoch is (-2, 500000000) and 1.2 s before is (-2,
      // 800000000), the later one.
      if (a.timestamp_seconds() != b.timestamp_seconds()) return Sign(a.timestamp_seconds(), b.timestamp_seconds());
      return Sign(a.timestamp_nanos(), b.timestamp_nanos());
    case K::kDuration: return Sign(a.duration_nanos(), b.duration_nanos());
    case K::kString:
    case K::kBytes: {
      const int c = a.text().compare(b.text());  // UTF-8 byte order is code point order
      // string::compare promises only a sign, so it is brought down to -1, 0 or 1.
      return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    default: return std::nullopt;
  }
}

std::string TypeName(const Value& v) {
  switch (v.kind()) {
    case ValueKind::kNull: return "null_type";
    case ValueKind::kBool: return "bool";
    case ValueKind::kInt: return "int";
    case ValueKind::kUint: return "uint";
    case ValueKind::kDouble: return "double";
    case ValueKind::kString: return "string";
    case ValueKind::kBytes: return "bytes";
    case ValueKind::kTimestamp: return "google.protobuf.Timestamp";
    case ValueKind::kDuration: return "google.protobuf.Duration";
    case ValueKind::kList: return "list";
    case ValueKind::kMap: return "map";
    case ValueKind::kType: return "type";
    case ValueKind::kError: return "error";
    case ValueKind::kUnknown: return "unknown";
  }
  return "";
}

std::string DebugString(const Value& v) {
  switch (v.kind()) {
    case ValueKind::kNull: return "null";
    case ValueKind::kBool: return v.bool_value() ? "true" : "false";
    case ValueKind::kInt: return std::to_string(v.int_value());
    // The suffix keeps 3u apart from the int 3 in messages.
    case ValueKind::kUint: return std::to_string(v.uint_value()) + "u";
    case ValueKind::kDouble: return FormatDouble(v.double_value());
    case ValueKind::kString: return QuoteString(v.text());
    case ValueKind::kBytes: return "b" + QuoteBytes(v.text());
    case ValueKind::kTimestamp: return "timestamp(" + QuoteString(FormatTimestamp(v)) + ")";
    case ValueKind::kDuration: return "duration(" + QuoteString(FormatDuration(v)) + ")";
    case ValueKind::kType: return v.text();
    case ValueKind::kError: return "error(" + v.text() + ")";
    case ValueKind::kUnknown: return "unknown";
    case ValueKind::kList: {
      std::string out = "[";
      bool first = true;
      for (const Value& item : v.list()) {
        if (!first) out += ", ";
        first = false;
        out += DebugString(item);
      }
      return out + "]";
    }
    case ValueKind::kMap: {
      std::string out = "{";
      bool first = true;
      for (const MapEntry& e : v.map()) {
        if (!first) out += ", ";
        first = false;
        out += DebugString(e.first) + ": " + DebugString(e.second);
      }
      return out + "}";
    }
  }
  return "";
}

// Values of other kinds add nothing, since their unknown_ids() is empty; if none is unknown, the
// result is an unknown without ids. The pointers must not be null.
Value MergeUnknowns(std::span<const Value* const> values) {
  std::vector<int64_t> ids;
  for (const Value* v : values) {
    auto u = v->unknown_ids();
    ids.insert(ids.end(), u.begin(), u.end());
  }
  // unique drops only neighbouring duplicates, so the sort comes first: {3, 1} and {1, 2} gather
  // as 3, 1, 1, 2, sort to 1, 1, 2, 3 and end as 1, 2, 3.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return Value::Unknown(std::move(ids));
}

}  // namespace quorl::shared::cel
