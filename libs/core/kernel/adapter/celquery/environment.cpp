/*
 * Builds the CEL environment that decides which names, operators and argument types a query may
 * use. NewEnvironment admits a chosen set of standard operators and methods, then declares every
 * catalog entry as a variable, a function or a stage. Conditions and stages are both typed as
 * bool, which lets them combine with the logical operators and lets stages chain.
 */
#include "base/format.h"
#include "core/kernel/adapter/celquery/steps.h"
#include "shared/cel/operators.h"

namespace quorl::core::kernel::adapter::celquery {

namespace cel = ::quorl::shared::cel;

namespace {

// IdName must stay in step with this mapping: both fall back to bool, so a type added to one needs
// its entry in the other.
cel::Type CelType(sq::ValueType t) {
  switch (t) {
    case sq::ValueType::kString: return cel::Type::Of(cel::TypeKind::kString);
    case sq::ValueType::kInt: return cel::Type::Of(cel::TypeKind::kInt);
    case sq::ValueType::kStringList: return cel::Type::List(cel::Type::Of(cel::TypeKind::kString));
    case sq::ValueType::kTimestamp: return cel::Type::Of(cel::TypeKind::kTimestamp);
    case sq::ValueType::kDyn: return cel::Type::Dyn();
    default: return cel::Type::Of(cel::TypeKind::kBool);  // bool, SearchResults and any other
  }
}

// The names that make up overload identifiers.
std::string_view IdName(sq::ValueType t) {
  switch (t) {
    case sq::ValueType::kString: return "string";
    case sq::ValueType::kInt: return "int";
    case sq::ValueType::kStringList: return "list(string)";
    case sq::ValueType::kTimestamp: return "google.protobuf.Timestamp";
    case sq::ValueType::kDyn: return "dyn";
    default: return "bool";
  }
}

// The identifier is the name followed by each argument type, so f with a string and an int becomes
// f_string_int. The result type is not part of it.
cel::OverloadDecl NewOverload(const std::string& name, const std::vector<sq::ValueType>& args, sq::ValueType result) {
  cel::OverloadDecl o;
  o.id = name;
  for (sq::ValueType t : args) {
    o.id += "_" + std::string(IdName(t));
    o.args.push_back(CelType(t));
  }
  o.result = CelType(result);
  return o;
}

// Optional arguments come all together or not at all: one required and two optional ones give an
// overload with one argument and another with three, but none with two.
base::Result<void> Declare(cel::Env& env, const sq::Function& f) {
  if (f.IsVariable) return env.AddVariable(f.Name, CelType(f.Result));
  cel::FunctionDecl decl{f.Name, {NewOverload(f.Name, f.Args, f.Result)}};
  if (!f.OptionalArgs.empty()) {
    std::vector<sq::ValueType> all = f.Args;
    all.insert(all.end(), f.OptionalArgs.begin(), f.OptionalArgs.end());
    decl.overloads.push_back(NewOverload(f.Name, all, f.Result));
  }
  return env.AddFunction(std::move(decl));
}

// A stage: member overloads on bool with dyn arguments, one per number of
// arguments, so the checker tests only how many there are.
base::Result<void> DeclareStage(cel::Env& env, const sq::Function& f) {
  std::vector<size_t> counts;
  if (f.Overloads.empty()) {
    counts.push_back(f.Args.size());
  } else {
    for (const auto& sig : f.Overloads) counts.push_back(sig.size());
  }
  cel::FunctionDecl decl{f.Name, {}};
  for (size_t n : counts) {
    const std::string id = f.Name + "_bool_" + std::to_string(n);
    // Two signatures of equal length would give the same identifier and the same dyn arguments, so
    // lengths 1, 2 and 1 declare only two overloads.
    bool seen = false;
    for (const auto& o : decl.overloads) seen = seen || o.id == id;
    if (seen) continue;
    cel::OverloadDecl o;
    o.id = id;
    o.member = true;
    // The receiver is the first argument of a member overload. As it and the result are both bool,
    // one stage can be called on the result of another.
    o.args.push_back(cel::Type::Of(cel::TypeKind::kBool));
    for (size_t i = 0; i < n; ++i) o.args.push_back(cel::Type::Dyn());
    o.result = cel::Type::Of(cel::TypeKind::kBool);
    decl.overloads.push_back(std::move(o));
  }
  return env.AddFunction(std::move(decl));
}

}  // namespace

// Stops at the first declaration that fails and returns its error, so an environment is never
// handed out with part of the catalog.
base::Result<cel::Env> NewEnvironment(const sq::Catalog& catalog) {
  cel::Env env;
  QUORL_RETURN_IF_ERROR(env.IncludeStandard({cel::op::kLogicalAnd, cel::op::kLogicalOr, cel::op::kLogicalNot,
                                             cel::op::kEquals, cel::op::kNotEquals, cel::op::kIn, cel::op::kLess,
                                             cel::op::kLessEquals, cel::op::kGreater, cel::op::kGreaterEquals,
                                             "startsWith", "endsWith", "contains"}));
  for (const sq::Function& f : catalog.Functions) {
    QUORL_RETURN_IF_ERROR(f.IsStage ? DeclareStage(env, f) : Declare(env, f));
  }
  return env;
}

}  // namespace quorl::core::kernel::adapter::celquery
