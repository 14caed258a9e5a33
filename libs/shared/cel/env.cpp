/*
 * Declares the functions of the CEL standard library in one table and answers lookups by name for
 * a checking environment. An environment keeps pointers to the table entries it includes and owns
 * its variables and added functions. A function lookup joins both sources and filters the mixed
 * number comparisons as it goes. Adding a function runs that same lookup first, to refuse an
 * overload id already in use.
 */
#include "shared/cel/env.h"

#include <algorithm>
#include <mutex>

#include "base/format.h"
#include "shared/cel/operators.h"

namespace quorl::shared::cel {
namespace {

using K = TypeKind;

Type T(K k) { return Type::Of(k); }
const Type kBool = T(K::kBool);
const Type kInt = T(K::kInt);
const Type kUint = T(K::kUint);
const Type kDouble = T(K::kDouble);
const Type kString = T(K::kString);
const Type kBytes = T(K::kBytes);
const Type kTime = T(K::kTimestamp);
const Type kDur = T(K::kDuration);
const Type kDyn = Type::Dyn();
// Type parameters shared by the generic declarations below. An overload that uses one, directly or
// through kListA or kMapAB, also has to list its name in its last argument.
const Type kA = Type::Param("A");
const Type kB = Type::Param("B");
// Built from kA and kB, so it has to stay below them: constants in one file are initialised in the
// order they are written.
const Type kListA = Type::List(kA);
const Type kMapAB = Type::Map(kA, kB);

// Makes an overload called as f(x); M makes one called as x.f(), whose first argument type is that
// of the receiver.
OverloadDecl G(std::string id, std::vector<Type> args, Type result, std::vector<std::string> params = {}) {
  return OverloadDecl{std::move(id), false, std::move(args), std::move(result), std::move(params)};
}
OverloadDecl M(std::string id, std::vector<Type> args, Type result, std::vector<std::string> params = {}) {
  return OverloadDecl{std::move(id), true, std::move(args), std::move(result), std::move(params)};
}

// Spells a type the way overload ids do, int64 and uint64, where FormatType writes int and uint.
// Kinds without a name here give an empty string, so a new kind in the comparison loop needs a
// case of its own.
std::string KindName(const Type& t) {
  switch (t.kind) {
    case K::kBool: return "bool";
    case K::kInt: return "int64";
    case K::kUint: return "uint64";
    case K::kDouble: return "double";
    case K::kString: return "string";
    case K::kBytes: return "bytes";
    case K::kTimestamp: return "timestamp";
    case K::kDuration: return "duration";
    default: return "";
  }
}

// The order of the add calls is the order StandardFunctionNames reports. Each function gets a
// single call with all its overloads, because FindStandard stops at the first entry with a
// matching name.
std::vector<FunctionDecl> BuildStandard() {
  std::vector<FunctionDecl> fns;
  auto add = [&](std::string_view name, std::vector<OverloadDecl> overloads) {
    fns.push_back(FunctionDecl{std::string(name), std::move(overloads)});
  };
  // Both branches and the result share A, while the condition has to be a bool.
  add(op::kConditional, {G("conditional", {kBool, kA, kA}, kA, {"A"})});
  add(op::kLogicalAnd, {G("logical_and", {kBool, kBool}, kBool)});
  add(op::kLogicalOr, {G("logical_or", {kBool, kBool}, kBool)});
  add(op::kLogicalNot, {G("logical_not", {kBool}, kBool)});
  add(op::kNotStrictlyFalse, {G("not_strictly_false", {kBool}, kBool)});
  add(op::kEquals, {G("equals", {kA, kA}, kBool, {"A"})});
  add(op::kNotEquals, {G("not_equals", {kA, kA}, kBool, {"A"})});
  // Comparisons: each ordered type with itself, and the numbers across types.
  const std::pair<std::string_view, std::string_view> comparisons[] = {
      {op::kLess, "less"}, {op::kLessEquals, "less_equals"}, {op::kGreater, "greater"},
      {op::kGreaterEquals, "greater_equals"}};
  // Each operator gets 14 overloads: 8 that compare a type with itself, such as less_int64, and 6
  // that mix two number types, such as less_int64_uint64.
  for (const auto& [fn, stem] : comparisons) {
    std::vector<OverloadDecl> o;
    for (const Type& t : {kBool, kInt, kUint, kDouble, kString, kBytes, kTime, kDur}) {
      o.push_back(G(std::string(stem) + "_" + KindName(t), {t, t}, kBool));
    }
    const Type nums[] = {kInt, kUint, kDouble};
    for (const Type& a : nums) {
      for (const Type& b : nums) {
        // The same-type pairs were added by the loop above; without this skip they would be there
        // again under ids such as less_int64_int64.
        if (a == b) continue;
        o.push_back(G(std::string(stem) + "_" + KindName(a) + "_" + KindName(b), {a, b}, kBool));
      }
    }
    add(fn, std::move(o));
  }
  add(op::kAdd, {G("add_int64", {kInt, kInt}, kInt), G("add_uint64", {kUint, kUint}, kUint),
                 G("add_double", {kDouble, kDouble}, kDouble), G("add_string", {kString, kString}, kString),
                 G("add_bytes", {kBytes, kBytes}, kBytes), G("add_list", {kListA, kListA}, kListA, {"A"}),
                 G("add_timestamp_duration", {kTime, kDur}, kTime), G("add_duration_timestamp", {kDur, kTime}, kTime),
                 G("add_duration_duration", {kDur, kDur}, kDur)});
  // Unlike addition, the order of operands matters: a duration can be taken from a timestamp, but
  // there is no overload for the reverse. Two timestamps give a duration.
  add(op::kSubtract, {G("subtract_int64", {kInt, kInt}, kInt), G("subtract_uint64", {kUint, kUint}, kUint),
                      G("subtract_double", {kDouble, kDouble}, kDouble),
                      G("subtract_timestamp_timestamp", {kTime, kTime}, kDur),
                      G("subtract_timestamp_duration", {kTime, kDur}, kTime),
                      G("subtract_duration_duration", {kDur, kDur}, kDur)});
  add(op::kMultiply, {G("multiply_int64", {kInt, kInt}, kInt), G("multiply_uint64", {kUint, kUint}, kUint),
                      G("multiply_double", {kDouble, kDouble}, kDouble)});
  add(op::kDivide, {G("divide_int64", {kInt, kInt}, kInt), G("divide_uint64", {kUint, kUint}, kUint),
                    G("divide_double", {kDouble, kDouble}, kDouble)});
  add(op::kModulo, {G("modulo_int64", {kInt, kInt}, kInt), G("modulo_uint64", {kUint, kUint}, kUint)});
  // There is no unsigned overload, just as modulo above has none for doubles.
  add(op::kNegate, {G("negate_int64", {kInt}, kInt), G("negate_double", {kDouble}, kDouble)});
  // A list is indexed by int and a map by its own key type A, which gives the value type B.
  add(op::kIndex, {G("index_list", {kListA, kInt}, kA, {"A"}), G("index_map", {kMapAB, kA}, kB, {"A", "B"})});
  add(op::kIn, {G("in_list", {kA, kListA}, kBool, {"A"}), G("in_map", {kA, kMapAB}, kBool, {"A", "B"})});
  // The function and the member form have separate ids, size_string and string_size, since an id
  // has to tell one overload of a function from another.
  add("size", {G("size_string", {kString}, kInt), G("size_bytes", {kBytes}, kInt),
               G("size_list", {kListA}, kInt, {"A"}), G("size_map", {kMapAB}, kInt, {"A", "B"}),
               M("string_size", {kString}, kInt), M("bytes_size", {kBytes}, kInt),
               M("list_size", {kListA}, kInt, {"A"}), M("map_size", {kMapAB}, kInt, {"A", "B"})});
  add("contains", {M("contains_string", {kString, kString}, kBool)});
  add("endsWith", {M("ends_with_string", {kString, kString}, kBool)});
  add("startsWith", {M("starts_with_string", {kString, kString}, kBool)});
  add("matches", {G("matches", {kString, kString}, kBool), M("matches_string", {kString, kString}, kBool)});
  // Conversions.
  add("int", {G("int64_to_int64", {kInt}, kInt), G("uint64_to_int64", {kUint}, kInt),
              G("double_to_int64", {kDouble}, kInt), G("string_to_int64", {kString}, kInt),
              G("timestamp_to_int64", {kTime}, kInt), G("duration_to_int64", {kDur}, kInt)});
  add("uint", {G("uint64_to_uint64", {kUint}, kUint), G("int64_to_uint64", {kInt}, kUint),
               G("double_to_uint64", {kDouble}, kUint), G("string_to_uint64", {kString}, kUint)});
  add("double", {G("double_to_double", {kDouble}, kDouble), G("int64_to_double", {kInt}, kDouble),
                 G("uint64_to_double", {kUint}, kDouble), G("string_to_double", {kString}, kDouble)});
  add("string", {G("string_to_string", {kString}, kString), G("int64_to_string", {kInt}, kString),
                 G("uint64_to_string", {kUint}, kString), G("double_to_string", {kDouble}, kString),
                 G("bool_to_string", {kBool}, kString), G("bytes_to_string", {kBytes}, kString),
                 G("timestamp_to_string", {kTime}, kString), G("duration_to_string", {kDur}, kString)});
  add("bytes", {G("bytes_to_bytes", {kBytes}, kBytes), G("string_to_bytes", {kString}, kBytes)});
  add("bool", {G("bool_to_bool", {kBool}, kBool), G("string_to_bool", {kString}, kBool)});
  // Takes a value of any type and gives dyn, which drops what was known about its type.
  add("dyn", {G("to_dyn", {kA}, kDyn, {"A"})});
  // The result carries the argument's type: for an int argument it is type(int).
  add("type", {G("type", {kA}, Type::TypeOf(kA), {"A"})});
  add("timestamp", {G("timestamp_to_timestamp", {kTime}, kTime), G("string_to_timestamp", {kString}, kTime),
                    G("int64_to_timestamp", {kInt}, kTime)});
  // Takes no int, while timestamp above does.
  add("duration", {G("duration_to_duration", {kDur}, kDur), G("string_to_duration", {kString}, kDur)});
  // Time accessors: on a timestamp, with or without a time zone, and on a duration.
  struct Accessor {
    std::string_view name;
    // The whole id of the overload without a zone. Unlike the stem in the comparison loop, nothing
    // is appended to it.
    std::string_view stem;
    std::string_view tz;  // the overload with a zone
    // Empty where the accessor has no meaning for a duration; the loop below then adds no such
    // overload.
    std::string_view duration;
  };
  // The zone ids can't be derived from the stem: getSeconds has timestamp_to_seconds_tz where the
  // others end in _with_tz.
  const Accessor accessors[] = {
      {"getFullYear", "timestamp_to_year", "timestamp_to_year_with_tz", ""},
      {"getMonth", "timestamp_to_month", "timestamp_to_month_with_tz", ""},
      {"getDayOfYear", "timestamp_to_day_of_year", "timestamp_to_day_of_year_with_tz", ""},
      {"getDayOfMonth", "timestamp_to_day_of_month", "timestamp_to_day_of_month_with_tz", ""},
      {"getDate", "timestamp_to_day_of_month_1_based", "timestamp_to_day_of_month_1_based_with_tz", ""},
      {"getDayOfWeek", "timestamp_to_day_of_week", "timestamp_to_day_of_week_with_tz", ""},
      {"getHours", "timestamp_to_hours", "timestamp_to_hours_with_tz", "duration_to_hours"},
      {"getMinutes", "timestamp_to_minutes", "timestamp_to_minutes_with_tz", "duration_to_minutes"},
      {"getSeconds", "timestamp_to_seconds", "timestamp_to_seconds_tz", "duration_to_seconds"},
      {"getMilliseconds", "timestamp_to_milliseconds", "timestamp_to_milliseconds_with_tz",
       "duration_to_milliseconds"},
  };
  for (const Accessor& a : accessors) {
    // getDate ends up with these two overloads, getHours with a third for durations.
    std::vector<OverloadDecl> o{M(std::string(a.stem), {kTime}, kInt), M(std::string(a.tz), {kTime, kString}, kInt)};
    if (!a.duration.empty()) o.push_back(M(std::string(a.duration), {kDur}, kInt));
    add(a.name, std::move(o));
  }
  return fns;
}

const std::vector<FunctionDecl>& StandardTable() {
  // Built on the first call and, as a local static, just once even when threads race for it.
  // Environments hold pointers into this vector, so it must not change afterwards.
  static const std::vector<FunctionDecl> table = BuildStandard();
  return table;
}

// Gives the address of the table entry itself, which lets IncludeStandard spot a repeated function
// by comparing pointers.
const FunctionDecl* FindStandard(std::string_view name) {
  for (const FunctionDecl& f : StandardTable()) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

// An ordered comparison of two different number types.
bool IsCrossType(const OverloadDecl& o) {
  // The id test is needed because in_list and in_map also take two different types and return
  // bool. less_int64_uint64 passes; less_int64 fails because its two arguments are equal.
  return o.args.size() == 2 && !(o.args[0] == o.args[1]) && o.result.kind == K::kBool &&
         (o.id.starts_with("less") || o.id.starts_with("greater"));
}

}  // namespace

std::vector<std::string_view> StandardFunctionNames() {
  std::vector<std::string_view> out;
  // The views point at names in the static table, so they don't depend on any environment.
  for (const FunctionDecl& f : StandardTable()) out.push_back(f.name);
  return out;
}

Env Env::Standard(bool numeric_cross_type) {
  Env env;
  env.numeric_cross_type_ = numeric_cross_type;
  // Stores addresses and copies no declaration, so environments share the table's overloads.
  for (const FunctionDecl& f : StandardTable()) env.standard_.push_back(&f);
  env.IncludeTypeNames();
  return env;
}

base::Result<void> Env::IncludeStandard(const std::vector<std::string_view>& names) {
  for (std::string_view name : names) {
    const FunctionDecl* f = FindStandard(name);
    // Stops at the first unknown name; functions named before it stay included.
    if (f == nullptr) return base::Fail(base::Errorf("no standard function %s", name));
    // Naming a function twice has no further effect. A second pointer would make LookupFunction
    // return each of its overloads twice.
    if (std::find(standard_.begin(), standard_.end(), f) == standard_.end()) standard_.push_back(f);
  }
  return base::Ok();
}

void Env::IncludeTypeNames() {
  const std::pair<std::string_view, Type> names[] = {
      {"bool", kBool}, {"int", kInt}, {"uint", kUint}, {"double", kDouble}, {"string", kString},
      {"bytes", kBytes}, {"null_type", T(K::kNull)}, {"list", Type::List(kDyn)},
      {"map", Type::Map(kDyn, kDyn)}, {"type", Type::TypeOf(kDyn)},
      {"google.protobuf.Timestamp", kTime}, {"google.protobuf.Duration", kDur}};
  // emplace leaves a variable that already has one of these names as it is. Each name gets the
  // type of a type, so int is declared as type(int).
  for (const auto& [name, t] : names) variables_.emplace(std::string(name), Type::TypeOf(t));
  // Replaces the entry the loop made, type(type(dyn)), with type(type). Assignment is needed here,
  // since emplace would keep the old one.
  variables_["type"] = Type::TypeOf(Type::Of(K::kType));
}

base::Result<void> Env::AddVariable(std::string name, Type type) {
  if (name.empty()) return base::Fail(base::NewError("a variable needs a name"));
  // The type names are variables too, so after IncludeTypeNames a variable called int is refused
  // here. Without this check emplace would quietly keep the first declaration and still report
  // success.
  if (variables_.contains(name)) return base::Fail(base::Errorf("variable %s is declared twice", name));
  variables_.emplace(std::move(name), std::move(type));
  return base::Ok();
}

base::Result<void> Env::AddFunction(FunctionDecl decl) {
  if (decl.name.empty()) return base::Fail(base::NewError("a function needs a name"));
  // Sees what is declared at this moment, so standard functions should be included before others
  // are added. With mixed number comparisons turned off, their ids are not in this list.
  std::vector<const OverloadDecl*> existing = LookupFunction(decl.name);
  // All ids are checked before anything is stored, so a refused declaration leaves the environment
  // unchanged. Only ids are compared, not argument types.
  for (const OverloadDecl& o : decl.overloads) {
    for (const OverloadDecl* e : existing) {
      if (e->id == o.id) {
        return base::Fail(base::Errorf("function %s: overload %s is declared twice", decl.name, o.id));
      }
    }
  }
  // Keeps an entry that is already there, so later declarations add to it. Overloads for a
  // standard function's name are stored here as well, apart from the shared table.
  auto [it, fresh] = functions_.try_emplace(decl.name, FunctionDecl{decl.name, {}});
  // Growing this vector can move its elements, which invalidates pointers an earlier
  // LookupFunction returned for this name.
  for (OverloadDecl& o : decl.overloads) it->second.overloads.push_back(std::move(o));
  return base::Ok();
}

const Type* Env::LookupVariable(std::string_view name) const {
  // Matches the whole name, so looking up a.b does not find a variable a. An unknown name gives
  // null; a found pointer refers to the environment's own map.
  auto it = variables_.find(name);
  return it == variables_.end() ? nullptr : &it->second;
}

// An unknown name gives an empty list. The pointers refer to the static table or to this
// environment, so they must not outlive it.
std::vector<const OverloadDecl*> Env::LookupFunction(std::string_view name) const {
  std::vector<const OverloadDecl*> out;
  for (const FunctionDecl* f : standard_) {
    if (f->name == name) {
      for (const OverloadDecl& o : f->overloads) {
        // Filtering happens on lookup and not on inclusion, so SetNumericCrossType takes effect
        // whenever it is called. Added overloads are not filtered.
        if (!numeric_cross_type_ && IsCrossType(o)) continue;
        out.push_back(&o);
      }
    }
  }
  auto it = functions_.find(name);
  if (it != functions_.end()) {
    for (const OverloadDecl& o : it->second.overloads) out.push_back(&o);
  }
  return out;
}

// Looks at names alone. A function added with no overloads is found here although LookupFunction
// returns nothing for it.
bool Env::HasFunction(std::string_view name) const {
  for (const FunctionDecl* f : standard_) {
    if (f->name == name) return true;
  }
  return functions_.contains(name);
}

// Writes nested types by recursion, for example map(string, list(int)).
std::string FormatType(const Type& t) {
  switch (t.kind) {
    case K::kDyn: return "dyn";
    case K::kError: return "!error!";
    case K::kNull: return "null";
    case K::kBool: return "bool";
    case K::kInt: return "int";
    case K::kUint: return "uint";
    case K::kDouble: return "double";
    case K::kString: return "string";
    case K::kBytes: return "bytes";
    case K::kTimestamp: return "timestamp";
    case K::kDuration: return "duration";
    // at() throws if the element type is missing, so a list needs one parameter, and a map below
    // needs two.
    case K::kList: return "list(" + FormatType(t.params.at(0)) + ")";
    case K::kMap: return "map(" + FormatType(t.params.at(0)) + ", " + FormatType(t.params.at(1)) + ")";
    // The type of types may come without a parameter and is then written as plain type.
    case K::kType: return t.params.empty() ? "type" : "type(" + FormatType(t.params[0]) + ")";
    case K::kTypeParam: return t.name;
  }
  return "";
}

}  // namespace quorl::shared::cel
