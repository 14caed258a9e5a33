// Planning and evaluation of checked CEL expressions, with unknowns.
//
// Plan turns a checked tree into a Program: names resolved to slots, calls to
// the standard functions' implementations. Evaluate runs it against values of
// the variables it reads. A variable may be left unknown: reading it gives an
// unknown value, which spreads through calls and selections but not where the
// other operand already decides (false && x, true || x). Errors are values in
// the same way: false && error is false, error || true is true.
//
// Evaluation is bounded: the tree's depth is the parser's, comprehensions share
// a step budget, and lists, maps and texts made while evaluating have a size
// ceiling. Running past either gives an error value, never a crash.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "shared/cel/checker.h"
#include "shared/cel/env.h"
#include "shared/cel/value.h"

namespace quorl::shared::cel {

struct EvalLimits {
  // Comprehension iterations over one evaluation, nested ones included.
  int64_t max_iterations = 10000;
  // Items of a list or map, or bytes of a text, that evaluation may make.
  size_t max_size = 1 << 16;
};

// Variables by name; a name in unknowns reads as unknown.
struct Activation {
  std::map<std::string, Value, std::less<>> values;
  std::set<std::string, std::less<>> unknowns;
};

struct PlanNode;

class Program {
 public:
  // The declared variables the expression reads, in slot order (first use).
  const std::vector<std::string>& variables() const { return variables_; }

  // slots[i] is the value of variables()[i]; a null pointer stands unknown.
  Value Evaluate(std::span<const Value* const> slots, const EvalLimits& limits = {}) const;
  // A variable neither bound nor unknown gives an error where it is read.
  Value Evaluate(const Activation& activation, const EvalLimits& limits = {}) const;

 private:
  friend base::Result<Program> Plan(const CheckedAst& checked, const Env& env);
  std::shared_ptr<const PlanNode> root_;
  std::vector<std::string> variables_;
  int32_t locals_ = 0;
};

// Fails for a tree that did not check, or that calls a function with no
// implementation here.
base::Result<Program> Plan(const CheckedAst& checked, const Env& env);

// The error text the standard functions give for arguments that fit no
// overload.
inline constexpr std::string_view kNoSuchOverload = "no such overload";

}  // namespace quorl::shared::cel
