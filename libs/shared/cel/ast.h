// The CEL expression tree.
//
// Every node has an id, unique within one parse, and the offset in code points
// at which the parser records it: a call at its "(", a selection at its ".",
// an operator at its token, a literal or a name at its first character. The
// tree owns its nodes; a node of kind kUnspecified stands where the parser
// could not build one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quorl::shared::cel {

enum class ExprKind { kUnspecified, kConst, kIdent, kSelect, kCall, kList, kMap, kStruct, kComprehension };

enum class ConstKind { kNull, kBool, kInt, kUint, kDouble, kString, kBytes };

struct Constant {
  ConstKind kind = ConstKind::kNull;
  bool bool_value = false;
  int64_t int_value = 0;
  uint64_t uint_value = 0;
  double double_value = 0;
  std::string text;  // string (UTF-8) or bytes
};

struct Expr;
using ExprPtr = std::unique_ptr<Expr>;

// A map entry (key and value) or a struct field (field name and value).
struct Entry {
  int64_t id = 0;
  int32_t offset = -1;
  ExprPtr key;        // maps
  std::string field;  // structs
  ExprPtr value;
};

struct Comprehension {
  std::string iter_var;
  ExprPtr iter_range;
  std::string accu_var;
  ExprPtr accu_init;
  ExprPtr loop_condition;
  ExprPtr loop_step;
  ExprPtr result;
};

struct Expr {
  int64_t id = 0;
  int32_t offset = -1;
  ExprKind kind = ExprKind::kUnspecified;
  Constant constant;                  // kConst
  std::string name;                   // kIdent name, kSelect field, kCall function, kStruct message
  ExprPtr target;                     // kSelect operand, kCall receiver (null for a global call)
  bool test_only = false;             // kSelect made by has()
  std::vector<ExprPtr> args;          // kCall arguments, kList elements
  std::vector<Entry> entries;         // kMap, kStruct
  std::unique_ptr<Comprehension> comprehension;

  bool IsMemberCall() const { return kind == ExprKind::kCall && target != nullptr; }
};

// A position as CEL reports it: line from 1, column in code points from 0.
// A location of line -1 marks an issue that belongs to no place in the text.
struct Location {
  int32_t line = -1;
  int32_t column = 0;
  bool operator==(const Location&) const = default;
};

struct Issue {
  std::string message;
  Location location;
  int32_t offset = -1;  // code points from the start; -1 with no place
  int64_t expr_id = 0;  // the node it concerns, when a checker issue
};

// The text's line starts, to turn offsets into locations.
class SourceLines {
 public:
  SourceLines() = default;
  explicit SourceLines(std::vector<int32_t> line_starts, int32_t size)
      : line_starts_(std::move(line_starts)), size_(size) {}
  Location LocationOf(int32_t offset) const;
  const std::vector<int32_t>& line_starts() const { return line_starts_; }
  int32_t size() const { return size_; }

 private:
  std::vector<int32_t> line_starts_{0};
  int32_t size_ = 0;
};

// Node ids and their offsets, for passes that keep only ids.
struct Ast {
  ExprPtr root;
  SourceLines lines;
  int64_t max_id = 0;
};

// A deep copy (ids kept).
ExprPtr Clone(const Expr& e);

}  // namespace quorl::shared::cel
