// A checking environment: variables and functions with their overloads.
//
// The standard library's declarations live in one static table; an environment
// names which of its functions it includes, so building one costs little.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "shared/cel/types.h"

namespace quorl::shared::cel {

struct OverloadDecl {
  std::string id;
  bool member = false;     // the first argument is the receiver
  std::vector<Type> args;  // receiver first for a member overload
  Type result;
  // Names of the type parameters among args and result ("A", "K", "V").
  std::vector<std::string> type_params;
};

struct FunctionDecl {
  std::string name;
  std::vector<OverloadDecl> overloads;
};

class Env {
 public:
  // Nothing declared.
  Env() = default;
  // The whole standard library: every function and the type names. Ordered
  // comparisons across int, uint and double are declared, as current CEL does,
  // unless numeric_cross_type is false.
  static Env Standard(bool numeric_cross_type = true);

  // Adds the standard functions of these names, each with all its overloads;
  // an unknown name is an error.
  base::Result<void> IncludeStandard(const std::vector<std::string_view>& names);
  void SetNumericCrossType(bool on) { numeric_cross_type_ = on; }
  // Adds the type names (int, string, ...) as identifiers of type type(...).
  void IncludeTypeNames();

  // A variable; a dotted name ("a.b.c") is one name.
  base::Result<void> AddVariable(std::string name, Type type);
  // A function, or more overloads of one already declared.
  base::Result<void> AddFunction(FunctionDecl decl);

  const Type* LookupVariable(std::string_view name) const;
  // The function's overloads: the standard ones first, then the added ones.
  std::vector<const OverloadDecl*> LookupFunction(std::string_view name) const;
  bool HasFunction(std::string_view name) const;

 private:
  std::map<std::string, Type, std::less<>> variables_;
  std::vector<const FunctionDecl*> standard_;  // into the static table
  bool numeric_cross_type_ = true;
  std::map<std::string, FunctionDecl, std::less<>> functions_;
};

// The standard library's function names, in the table's order.
std::vector<std::string_view> StandardFunctionNames();

}  // namespace quorl::shared::cel
