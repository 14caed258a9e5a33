// The CEL type checker.
//
// It checks a parsed tree against an environment and returns a checked copy:
// each node's type and, for names and calls, what they refer to (a variable's
// name, or the overloads that fit a call). A select that names a dotted
// variable ("a.b.c") becomes a name node. One fault gives one issue; a node
// with a fault has the error type, which fits everywhere after it.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "shared/cel/ast.h"
#include "shared/cel/env.h"
#include "shared/cel/types.h"

namespace quorl::shared::cel {

struct Reference {
  std::string name;                       // a variable
  std::vector<std::string> overload_ids;  // a call
};

struct CheckedAst {
  Ast ast;
  std::unordered_map<int64_t, Type> types;
  std::unordered_map<int64_t, Reference> references;

  const Type* TypeOf(int64_t id) const;
};

struct CheckResult {
  CheckedAst checked;
  std::vector<Issue> issues;  // empty when the tree checked
};

CheckResult Check(const Ast& parsed, const Env& env);

// The debug form with "~type" and "^reference" after each node.
std::string ToCheckedDebugString(const CheckedAst& checked);

}  // namespace quorl::shared::cel
