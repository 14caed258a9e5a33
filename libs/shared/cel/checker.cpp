/*
 * Infers types for a parsed expression from the leaves up, collecting issues instead of stopping
 * at the first. Check works on a clone of the tree, because the walk turns dotted selections into
 * plain identifiers and qualified calls into global ones. Types may contain type variables, whose
 * bindings live in one mapping shared by the whole walk; a later node can therefore settle the
 * type of an earlier one. For that reason Finish runs last and writes the bindings into the
 * recorded types. Types and references are stored by node id, which is how the debug printer finds
 * them again.
 */
#include "shared/cel/checker.h"

#include <algorithm>
#include <map>
#include <optional>

#include "base/format.h"
#include "shared/cel/debug.h"

namespace quorl::shared::cel {
namespace {

using K = TypeKind;
using Mapping = std::map<std::string, Type, std::less<>>;

// Error types match like dynamic ones, so an expression already reported does not make the matches
// around it fail too.
bool IsDynOrError(const Type& t) { return t.kind == K::kDyn || t.kind == K::kError; }

// Follows a single binding; the type found may be another bound variable, which Substitute
// resolves further.
const Type* Find(const Mapping& m, const Type& t) {
  if (t.kind != K::kTypeParam) return nullptr;
  auto it = m.find(t.name);
  return it == m.end() ? nullptr : &it->second;
}

// Guards against circular bindings, looking through variables that are already bound. Binding
// _var0 to a list of _var0 would make Substitute recurse without end.
bool NotReferencedIn(const Mapping& m, const Type& t, const Type& within) {
  if (t == within) return false;
  switch (within.kind) {
    case K::kTypeParam: {
      const Type* sub = Find(m, within);
      return sub == nullptr || NotReferencedIn(m, t, *sub);
    }
    case K::kList:
    case K::kMap:
    case K::kType:
      for (const Type& p : within.params) {
        if (!NotReferencedIn(m, t, p)) return false;
      }
      return true;
    default: return true;
  }
}

// The left side is tested first, so two types that are both dyn or variables count as equal. A
// list of dyn is less specific than a list of int, but not the other way round.
bool IsEqualOrLessSpecific(const Type& a, const Type& b) {
  if (a.kind == K::kDyn || a.kind == K::kTypeParam) return true;
  if (b.kind == K::kDyn || b.kind == K::kTypeParam) return false;
  if (a.kind != b.kind) return false;
  if (a.kind == K::kList || a.kind == K::kMap || a.kind == K::kType) {
    if (a.params.size() != b.params.size()) return false;
    for (size_t i = 0; i < a.params.size(); ++i) {
      if (!IsEqualOrLessSpecific(a.params[i], b.params[i])) return false;
    }
  }
  return true;
}

// Falls back to b even for unrelated types, so callers first establish that the two are
// assignable.
const Type& MostGeneral(const Type& a, const Type& b) { return IsEqualOrLessSpecific(a, b) ? a : b; }

bool Assignable(Mapping& m, const Type& t1, const Type& t2);

// Whether t1 may stand for the parameter t2; records the binding.
bool ValidSubstitution(Mapping& m, const Type& t1, const Type& t2, bool& has_sub) {
  // has_sub tells Assignable whether a refusal is final: a variable already bound to something
  // incompatible ends the match, while an unbound one still allows a try from the other side.
  has_sub = false;
  if (t1 == t2) {
    has_sub = true;
    return true;
  }
  if (const Type* found = Find(m, t2)) {
    has_sub = true;
    // Copied because Assignable may rewrite the very entry that found points to.
    const Type sub = *found;
    if (t1 == sub) return true;
    if (Assignable(m, t1, sub)) {
      // A binding can widen: a variable bound to int that now meets dyn becomes dyn. If the wider
      // type refers back to the variable, the old binding stays and the match still holds.
      Type general = MostGeneral(t1, sub);
      if (NotReferencedIn(m, t2, general)) m[t2.name] = std::move(general);
      return true;
    }
    return false;
  }
  if (NotReferencedIn(m, t2, t1)) {
    m[t2.name] = t1;
    return true;
  }
  return false;
}

bool Assignable(Mapping& m, const Type& t1, const Type& t2) {
  if (t2.kind == K::kTypeParam) {
    bool has_sub = false;
    if (ValidSubstitution(m, t1, t2, has_sub)) return true;
    if (has_sub) return false;
  }
  // A variable on the left is bound in the same way, with the sides swapped.
  if (t1.kind == K::kTypeParam) {
    bool has_sub = false;
    return ValidSubstitution(m, t2, t1, has_sub);
  }
  // Must come after the variable cases, so that a variable meeting dyn is bound to it and not left
  // open.
  if (IsDynOrError(t1) || IsDynOrError(t2)) return true;
  if (t1.kind == K::kNull || t2.kind == K::kNull) {
    const Type& other = t1.kind == K::kNull ? t2 : t1;
    // Besides dyn, errors and variables, handled above, null matches only itself, timestamps and
    // durations.
    return other.kind == K::kNull || other.kind == K::kTimestamp || other.kind == K::kDuration;
  }
  switch (t1.kind) {
    // Two type values match whatever their parameters are.
    case K::kType: return t2.kind == K::kType;
    case K::kList:
    case K::kMap:
      if (t1.kind != t2.kind || t1.params.size() != t2.params.size()) return false;
      for (size_t i = 0; i < t1.params.size(); ++i) {
        if (!Assignable(m, t1.params[i], t2.params[i])) return false;
      }
      return true;
    default: return t1.kind == t2.kind;
  }
}

Type Substitute(const Mapping& m, const Type& t, bool params_to_dyn) {
  // Follows chains of bindings: with _var2 bound to _var1 and _var1 to int, _var2 becomes int.
  if (const Type* sub = Find(m, t)) return Substitute(m, *sub, params_to_dyn);
  if (params_to_dyn && t.kind == K::kTypeParam) return Type::Dyn();
  if (t.params.empty()) return t;
  Type out = t;
  for (Type& p : out.params) p = Substitute(m, p, params_to_dyn);
  return out;
}

// A select chain of plain names, as one dotted name.
std::optional<std::string> QualifiedName(const Expr& e) {
  if (e.kind == ExprKind::kIdent) return e.name;
  // A has() selection asks about a field and names no variable, so it yields no dotted name;
  // neither does a chain that starts at a call, such as f(x).b.
  if (e.kind == ExprKind::kSelect && !e.test_only && e.target) {
    auto prefix = QualifiedName(*e.target);
    if (prefix) return *prefix + "." + e.name;
  }
  return std::nullopt;
}

// Carries the state of one walk: the variable bindings, the counter for new variables and the open
// scopes. Types, references and issues go straight to the caller's objects.
class Checker {
 public:
  Checker(const Env& env, const SourceLines& lines, CheckedAst& out, std::vector<Issue>& issues)
      : env_(env), lines_(lines), out_(out), issues_(issues) {}

  void Check(Expr& e) {
    switch (e.kind) {
      case ExprKind::kConst: SetType(e, ConstType(e.constant)); return;
      case ExprKind::kIdent: CheckIdent(e); return;
      case ExprKind::kSelect: CheckSelect(e); return;
      case ExprKind::kCall: CheckCall(e); return;
      case ExprKind::kList: CheckList(e); return;
      case ExprKind::kMap: CheckMap(e); return;
      case ExprKind::kStruct:
        // The field values are checked first so that their own issues are found, although the
        // struct itself is reported in any case.
        for (Entry& en : e.entries) {
          if (en.value) Check(*en.value);
        }
        Report(e, base::Sprintf("undeclared reference to '%s' (in container '')", e.name));
        SetType(e, Type::Error());
        return;
      case ExprKind::kComprehension: CheckComprehension(e); return;
      case ExprKind::kUnspecified: SetType(e, Type::Error()); return;
    }
  }

  void Finish() {
    // Types recorded early may hold variables bound only later; those never bound become dyn, so
    // an empty list that nothing constrains ends as a list of dyn.
    for (auto& [id, t] : out_.types) t = Substitute(m_, t, true);
  }

 private:
  static Type ConstType(const Constant& c) {
    switch (c.kind) {
      case ConstKind::kNull: return Type::Of(K::kNull);
      case ConstKind::kBool: return Type::Of(K::kBool);
      case ConstKind::kInt: return Type::Of(K::kInt);
      case ConstKind::kUint: return Type::Of(K::kUint);
      case ConstKind::kDouble: return Type::Of(K::kDouble);
      case ConstKind::kString: return Type::Of(K::kString);
      case ConstKind::kBytes: return Type::Of(K::kBytes);
    }
    return Type::Dyn();
  }

  void SetType(const Expr& e, Type t) { out_.types[e.id] = std::move(t); }
  Type TypeOf(const Expr& e) const {
    auto it = out_.types.find(e.id);
    return it == out_.types.end() ? Type::Dyn() : it->second;
  }
  void Report(const Expr& e, std::string message) {
    Issue issue;
    issue.message = std::move(message);
    issue.offset = e.offset;
    issue.location = lines_.LocationOf(e.offset);
    issue.expr_id = e.id;
    issues_.push_back(std::move(issue));
  }
  bool IsAssignable(const Type& t1, const Type& t2) {
    // Works on a copy, because a match that fails halfway may already have bound some variables.
    Mapping copy = m_;
    if (!Assignable(copy, t1, t2)) return false;
    m_ = std::move(copy);
    return true;
  }
  // The counter only goes up, so a variable name is not used twice in one walk.
  Type NewVar() { return Type::Param("_var" + std::to_string(next_var_++)); }

  // Local names first, innermost scope first.
  const Type* LookupIdent(std::string_view name) const {
    for (auto it = scopes_.rbegin(); it != scopes_.rend(); ++it) {
      if (it->first == name) return &it->second;
    }
    return env_.LookupVariable(name);
  }

  void CheckIdent(Expr& e) {
    std::string_view name = e.name;
    // The lookup and the reference go without the leading dot; the issue below shows the name as
    // written.
    if (name.starts_with(".")) name.remove_prefix(1);
    if (const Type* t = LookupIdent(name)) {
      SetType(e, *t);
      out_.references[e.id] = Reference{std::string(name), {}};
      return;
    }
    SetType(e, Type::Error());
    Report(e, base::Sprintf("undeclared reference to '%s' (in container '')", e.name));
  }

  void CheckSelect(Expr& e) {
    // The longest name wins: a.b.c is first looked up as one variable, and only on a miss does
    // checking the operand try a.b and then a.
    if (auto q = QualifiedName(e)) {
      std::string_view name = *q;
      if (name.starts_with(".")) name.remove_prefix(1);
      if (const Type* t = LookupIdent(name)) {
        SetType(e, *t);
        out_.references[e.id] = Reference{std::string(name), {}};
        // The node keeps its id but becomes a plain identifier; the operands it drops are never
        // checked on their own.
        e.kind = ExprKind::kIdent;
        e.name = std::string(name);
        e.target.reset();
        return;
      }
    }
    Check(*e.target);
    const Type operand = Substitute(m_, TypeOf(*e.target), false);
    Type result = Type::Error();
    switch (operand.kind) {
      // Selecting a field from a map gives the map's value type.
      case K::kMap: result = operand.params[1]; break;
      case K::kTypeParam:
        // Binds the open variable to dyn, so that its other uses agree with this one.
        IsAssignable(Type::Dyn(), operand);
        result = Type::Dyn();
        break;
      default:
        if (!IsDynOrError(operand)) {
          Report(e, base::Sprintf("type '%s' does not support field selection", FormatType(operand)));
        }
        result = Type::Dyn();
    }
    // has() yields a bool whatever the field's type, but its operand has been checked all the
    // same.
    if (e.test_only) result = Type::Of(K::kBool);
    SetType(e, Substitute(m_, result, false));
  }

  void CheckCall(Expr& e) {
    // Done before the function is looked up, so mistakes inside the arguments are reported even
    // when the function is unknown.
    for (ExprPtr& a : e.args) Check(*a);
    if (!e.target) {
      if (!env_.HasFunction(e.name)) {
        Report(e, base::Sprintf("undeclared reference to '%s' (in container '')", e.name));
        SetType(e, Type::Error());
        return;
      }
      Resolve(e, nullptr);
      return;
    }
    // a.b.f() may name the function "a.b.f" rather than f on a.b.
    if (auto q = QualifiedName(*e.target)) {
      const std::string name = *q + "." + e.name;
      if (env_.HasFunction(name)) {
        e.name = name;
        // Without a target the call is matched against global overloads only.
        e.target.reset();
        Resolve(e, nullptr);
        return;
      }
    }
    Check(*e.target);
    if (!env_.HasFunction(e.name)) {
      SetType(e, Type::Error());
      Report(e, base::Sprintf("undeclared reference to '%s' (in container '')", e.name));
      return;
    }
    Resolve(e, e.target.get());
  }

  void Resolve(Expr& e, const Expr* target) {
    std::vector<Type> arg_types;
    // The receiver comes first, in line with member overloads, whose first declared argument is
    // the receiver.
    if (target) arg_types.push_back(TypeOf(*target));
    for (const ExprPtr& a : e.args) arg_types.push_back(TypeOf(*a));
    std::optional<Type> result;
    Reference ref;
    // Does not stop at the first fit: a dyn argument may suit several overloads, and the reference
    // lists each of them.
    for (const OverloadDecl* o : env_.LookupFunction(e.name)) {
      if (o->member != (target != nullptr) || o->args.size() != arg_types.size()) continue;
      // Fresh type variables for this overload's parameters.
      Mapping fresh;
      // Without new names, two calls of one generic function would share its parameters, and the
      // types of the first call would restrict the second.
      for (const std::string& p : o->type_params) fresh[p] = NewVar();
      std::vector<Type> params;
      for (const Type& t : o->args) params.push_back(Substitute(fresh, t, false));
      const Type declared_result = Substitute(fresh, o->result, false);
      // The bindings count only if all arguments fit; the next overload is then tried on top of
      // them.
      Mapping trial = m_;
      bool fits = true;
      for (size_t i = 0; i < params.size() && fits; ++i) fits = Assignable(trial, arg_types[i], params[i]);
      if (!fits) continue;
      m_ = std::move(trial);
      ref.overload_ids.push_back(o->id);
      Type r = Substitute(m_, declared_result, false);
      if (!result) {
        result = std::move(r);
      } else if (result->kind != K::kDyn && !(r == *result)) {
        result = Type::Dyn();
      }
    }
    if (!result) {
      std::string sig;
      size_t first = 0;
      if (target) {
        // A member call is shown as the receiver's type, a dot and the other arguments in
        // parentheses.
        sig = FormatType(Substitute(m_, arg_types[0], true)) + ".";
        first = 1;
      }
      sig += "(";
      for (size_t i = first; i < arg_types.size(); ++i) {
        if (i > first) sig += ", ";
        sig += FormatType(Substitute(m_, arg_types[i], true));
      }
      sig += ")";
      Report(e, base::Sprintf("found no matching overload for '%s' applied to '%s'", e.name, sig));
      SetType(e, Type::Error());
      return;
    }
    SetType(e, *result);
    out_.references[e.id] = std::move(ref);
  }

  // Merges element types from left to right: an int followed by a string gives dyn, and dyn then
  // absorbs whatever comes next.
  Type Join(const Type* previous, const Type& current) {
    if (previous == nullptr) return current;
    if (IsAssignable(*previous, current)) return MostGeneral(*previous, current);
    return Type::Dyn();
  }

  void CheckList(Expr& e) {
    std::optional<Type> elem;
    for (ExprPtr& a : e.args) {
      Check(*a);
      elem = Join(elem ? &*elem : nullptr, TypeOf(*a));
    }
    // An empty list gets an open element type, which its surroundings may still settle.
    SetType(e, Type::List(elem ? *elem : NewVar()));
  }

  void CheckMap(Expr& e) {
    std::optional<Type> key;
    std::optional<Type> value;
    for (Entry& en : e.entries) {
      Check(*en.key);
      key = Join(key ? &*key : nullptr, TypeOf(*en.key));
      Check(*en.value);
      value = Join(value ? &*value : nullptr, TypeOf(*en.value));
    }
    Type k = key ? *key : NewVar();
    Type v = value ? *value : NewVar();
    SetType(e, Type::Map(std::move(k), std::move(v)));
  }

  void CheckComprehension(Expr& e) {
    Comprehension& c = *e.comprehension;
    // The range and the initial value are checked before either loop name is in scope, so they
    // cannot refer to them.
    Check(*c.iter_range);
    Check(*c.accu_init);
    const Type accu = TypeOf(*c.accu_init);
    const Type range = Substitute(m_, TypeOf(*c.iter_range), false);
    Type var;
    switch (range.kind) {
      case K::kList:
      // The loop runs over a list's elements but over a map's keys; both are the first parameter.
      case K::kMap: var = range.params[0]; break;
      case K::kDyn:
      case K::kError:
      case K::kTypeParam:
        IsAssignable(Type::Dyn(), range);
        var = Type::Dyn();
        break;
      default:
        Report(*c.iter_range,
               base::Sprintf("expression of type '%s' cannot be range of a comprehension (must be list, map, or dynamic)",
                             FormatType(range)));
        var = Type::Error();
    }
    // The accumulator goes in first so that the first pop below removes only the loop variable:
    // the result may use the accumulator but not the loop variable.
    scopes_.emplace_back(c.accu_var, accu);
    scopes_.emplace_back(c.iter_var, var);
    Check(*c.loop_condition);
    Expect(*c.loop_condition, Type::Of(K::kBool));
    Check(*c.loop_step);
    // The step's value is the accumulator of the next round, so it has to keep the accumulator's
    // type.
    Expect(*c.loop_step, accu);
    scopes_.pop_back();
    Check(*c.result);
    scopes_.pop_back();
    SetType(e, Substitute(m_, TypeOf(*c.result), false));
  }

  void Expect(const Expr& e, const Type& t) {
    const Type got = TypeOf(e);
    // The expected type goes first; a match may also bind variables in either type.
    if (!IsAssignable(t, got)) {
      Report(e, base::Sprintf("expected type '%s' but found '%s'", FormatType(Substitute(m_, t, true)),
                              FormatType(Substitute(m_, got, true))));
    }
  }

  const Env& env_;
  const SourceLines& lines_;
  CheckedAst& out_;
  std::vector<Issue>& issues_;
  Mapping m_;
  int next_var_ = 0;
  // Innermost scope last, hence the backward search in LookupIdent.
  std::vector<std::pair<std::string, Type>> scopes_;
};

}  // namespace

// Null for a node without a recorded type, where the checker's own lookup falls back to dyn.
const Type* CheckedAst::TypeOf(int64_t id) const {
  auto it = types.find(id);
  return it == types.end() ? nullptr : &it->second;
}

CheckResult Check(const Ast& parsed, const Env& env) {
  CheckResult out;
  out.checked.ast.lines = parsed.lines;
  out.checked.ast.max_id = parsed.max_id;
  // Without a root there is nothing to check: the result has neither types nor issues.
  if (!parsed.root) return out;
  out.checked.ast.root = Clone(*parsed.root);
  Checker checker(env, parsed.lines, out.checked, out.issues);
  checker.Check(*out.checked.ast.root);
  checker.Finish();
  // By place, as the reference reports them.
  std::stable_sort(out.issues.begin(), out.issues.end(),
                   [](const Issue& a, const Issue& b) { return a.offset < b.offset; });
  return out;
}

namespace {

// Each node's type and reference after it.
class CheckedNotes final : public Adorner {
 public:
  explicit CheckedNotes(const CheckedAst& checked) : checked_(checked) {}
  std::optional<std::string> AfterExpr(const Expr& e) const override {
    std::string out;
    if (const Type* t = checked_.TypeOf(e.id)) out += "~" + FormatType(*t);
    if (e.kind == ExprKind::kIdent || e.kind == ExprKind::kCall || e.kind == ExprKind::kList ||
        e.kind == ExprKind::kStruct || e.kind == ExprKind::kMap || e.kind == ExprKind::kSelect) {
      auto it = checked_.references.find(e.id);
      if (it != checked_.references.end()) {
        // A reference without overloads stands for a variable and shows its name; a call shows its
        // overload ids.
        if (it->second.overload_ids.empty()) {
          out += "^" + it->second.name;
        } else {
          // Sorted in a copy, so the text does not depend on the order in which overloads matched:
          // b and a print as ^a|b.
          std::vector<std::string> ids = it->second.overload_ids;
          std::sort(ids.begin(), ids.end());
          for (size_t i = 0; i < ids.size(); ++i) out += (i == 0 ? "^" : "|") + ids[i];
        }
      }
    }
    return out;
  }

 private:
  const CheckedAst& checked_;
};

}  // namespace

std::string ToCheckedDebugString(const CheckedAst& checked) {
  if (!checked.ast.root) return "";
  const CheckedNotes notes(checked);
  return ToDebugString(*checked.ast.root, notes);
}

}  // namespace quorl::shared::cel
