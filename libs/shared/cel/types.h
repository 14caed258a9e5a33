// CEL types as the checker sees them.
#pragma once

#include <string>
#include <vector>

namespace quorl::shared::cel {

enum class TypeKind {
  kDyn,
  kError,
  kNull,
  kBool,
  kInt,
  kUint,
  kDouble,
  kString,
  kBytes,
  kTimestamp,
  kDuration,
  kList,       // params: element
  kMap,        // params: key, value
  kType,       // the type of a type value; params: the type, when known
  kTypeParam,  // name
};

struct Type {
  TypeKind kind = TypeKind::kDyn;
  std::string name;  // kTypeParam
  std::vector<Type> params;

  static Type Dyn() { return {}; }
  static Type Error() { return Type{TypeKind::kError, {}, {}}; }
  static Type Of(TypeKind k) { return Type{k, {}, {}}; }
  static Type List(Type elem) { return Type{TypeKind::kList, {}, {std::move(elem)}}; }
  static Type Map(Type key, Type value) { return Type{TypeKind::kMap, {}, {std::move(key), std::move(value)}}; }
  static Type TypeOf(Type t) { return Type{TypeKind::kType, {}, {std::move(t)}}; }
  static Type Param(std::string name) { return Type{TypeKind::kTypeParam, std::move(name), {}}; }

  bool operator==(const Type&) const = default;
};

// The name the checker prints: "int", "list(string)", "map(string, int)",
// "timestamp", "dyn", "!error!", "type(int)".
std::string FormatType(const Type& t);

}  // namespace quorl::shared::cel
