/*
 * Lowers a checked expression tree into a tree of plan nodes and evaluates that by recursion.
 * Planning resolves each name to a slot, either in the frame of comprehension locals or in the
 * program's variable list, and fails at the first thing it cannot resolve. Evaluation builds a
 * fresh state per run and dispatches on each node's operation; the plan itself is not changed.
 * Errors and unknowns travel as ordinary values, with unknowns taking precedence over errors
 * wherever operands are combined. The planner and the evaluator share a convention on the order of
 * a node's children, so a change to one needs the same change in the other.
 */
#include "shared/cel/program.h"

#include <array>
#include <utility>

#include "base/format.h"
#include "shared/cel/functions.h"
#include "shared/cel/operators.h"

namespace quorl::shared::cel {

// The operations that may leave an operand unevaluated, or that accept an error as input, have
// their own entries; other functions go through kCall. A new entry needs a case in Eval, or it
// ends in the "unknown plan step" error.
enum class PlanOp : uint8_t {
  kConst,
  kLocal,
  kGlobal,
  kSelect,
  kHas,
  kCall,
  kAnd,
  kOr,
  kConditional,
  kNotStrictlyFalse,
  kList,
  kMap,
  kComprehension,
};

// kids: call arguments (receiver first), list items, map keys and values in
// turn, a selection's operand, a comprehension's range, init, condition, step
// and result.
struct PlanNode {
  // The default matters: constants and type names set only the value and leave the operation as it
  // is.
  PlanOp op = PlanOp::kConst;
  // Indexes State::locals for kLocal and kComprehension, but the program's variables for kGlobal.
  int32_t slot = 0;   // kLocal, kGlobal, kComprehension (the item)
  int32_t slot2 = 0;  // kComprehension (the accumulator)
  // The id of the source expression, which an unknown variable reports when it is read.
  int64_t id = 0;
  Value value;        // kConst; kSelect and kHas: the field as a string
  // Set for kCall only. Planning fails when no function is found, so evaluation calls it without a
  // null check.
  Function fn = nullptr;
  std::vector<PlanNode> kids;
};

namespace {

// Walks the tree once, appending to the caller's variable list as it meets new names. That list
// must outlive the planner, and its order fixes the slot numbers.
class Planner {
 public:
  Planner(const Env& env, std::vector<std::string>& variables) : env_(env), variables_(variables) {}

  base::Result<PlanNode> Build(const Expr& e) {
    PlanNode n;
    n.id = e.id;
    switch (e.kind) {
      case ExprKind::kConst: n.value = ConstValue(e.constant); return n;
      case ExprKind::kIdent: return Ident(e, std::move(n));
      case ExprKind::kSelect: {
        n.op = e.test_only ? PlanOp::kHas : PlanOp::kSelect;
        // The field is kept as a string value because selection looks it up as a map key.
        n.value = Value::String(e.name);
        QUORL_ASSIGN_OR_RETURN(PlanNode operand, Build(*e.target));
        n.kids.push_back(std::move(operand));
        return n;
      }
      case ExprKind::kCall: return Call(e, std::move(n));
      case ExprKind::kList:
        n.op = PlanOp::kList;
        for (const ExprPtr& a : e.args) {
          QUORL_ASSIGN_OR_RETURN(PlanNode item, Build(*a));
          n.kids.push_back(std::move(item));
        }
        return n;
      case ExprKind::kMap:
        n.op = PlanOp::kMap;
        // Keys and values alternate: {1: a, 2: b} gives the children 1, a, 2, b, which MakeMap
        // reads back in pairs.
        for (const Entry& en : e.entries) {
          QUORL_ASSIGN_OR_RETURN(PlanNode key, Build(*en.key));
          QUORL_ASSIGN_OR_RETURN(PlanNode value, Build(*en.value));
          n.kids.push_back(std::move(key));
          n.kids.push_back(std::move(value));
        }
        return n;
      case ExprKind::kComprehension: return Loop(e, std::move(n));
      case ExprKind::kStruct: return base::Fail(base::Errorf("messages are not supported: %s", e.name));
      case ExprKind::kUnspecified: break;
    }
    return base::Fail(base::NewError("the expression is incomplete"));
  }

  // The most locals live at once, final only after Build has returned.
  int32_t locals() const { return max_locals_; }

 private:
  static Value ConstValue(const Constant& c) {
    switch (c.kind) {
      case ConstKind::kNull: return Value::Null();
      case ConstKind::kBool: return Value::Bool(c.bool_value);
      case ConstKind::kInt: return Value::Int(c.int_value);
      case ConstKind::kUint: return Value::Uint(c.uint_value);
      case ConstKind::kDouble: return Value::Double(c.double_value);
      case ConstKind::kString: return Value::String(c.text);
      case ConstKind::kBytes: return Value::Bytes(c.text);
    }
    return Value::Null();
  }

  base::Result<PlanNode> Ident(const Expr& e, PlanNode n) {
    std::string_view name = e.name;
    if (name.starts_with('.')) name.remove_prefix(1);
    // Searches from the innermost scope outwards, before the declared variables, so a loop
    // variable shadows an outer one or a declared variable of the same name.
    for (auto it = scopes_.rbegin(); it != scopes_.rend(); ++it) {
      if (it->first == name) {
        n.op = PlanOp::kLocal;
        n.slot = it->second;
        return n;
      }
    }
    const Type* t = env_.LookupVariable(name);
    if (t == nullptr) return base::Fail(base::Errorf("undeclared reference to '%s'", name));
    if (t->kind == TypeKind::kType) {
      // A type name stands for its type value.
      n.value = Value::Type(name == "google.protobuf.Timestamp"   ? "google.protobuf.Timestamp"
                            : name == "google.protobuf.Duration" ? "google.protobuf.Duration"
                                                                 : std::string(name));
      return n;
    }
    n.op = PlanOp::kGlobal;
    // A variable read again reuses its slot: x + y + x lists x and y and reads slots 0, 1 and 0.
    for (size_t i = 0; i < variables_.size(); ++i) {
      if (variables_[i] == name) {
        n.slot = static_cast<int32_t>(i);
        return n;
      }
    }
    n.slot = static_cast<int32_t>(variables_.size());
    variables_.emplace_back(name);
    return n;
  }

  base::Result<PlanNode> Call(const Expr& e, PlanNode n) {
    const std::string& f = e.name;
    // The receiver becomes the first child, so x.f(y) and f(x, y) both look up f with two
    // arguments.
    if (e.target) {
      QUORL_ASSIGN_OR_RETURN(PlanNode receiver, Build(*e.target));
      n.kids.push_back(std::move(receiver));
    }
    for (const ExprPtr& a : e.args) {
      QUORL_ASSIGN_OR_RETURN(PlanNode arg, Build(*a));
      n.kids.push_back(std::move(arg));
    }
    const size_t count = n.kids.size();
    // These operators need their own operations because CallFn evaluates all arguments first and
    // stops at errors. A member call of the same name is not treated as an operator.
    if (!e.target && f == op::kLogicalAnd && count == 2) {
      n.op = PlanOp::kAnd;
    } else if (!e.target && f == op::kLogicalOr && count == 2) {
      n.op = PlanOp::kOr;
    } else if (!e.target && f == op::kConditional && count == 3) {
      n.op = PlanOp::kConditional;
    } else if (!e.target && (f == op::kNotStrictlyFalse || f == op::kOldNotStrictlyFalse) && count == 1) {
      n.op = PlanOp::kNotStrictlyFalse;
    } else {
      n.op = PlanOp::kCall;
      // Found by name and argument count only; the argument types play no part in the lookup.
      n.fn = FindFunction(f, count);
      if (n.fn == nullptr) return base::Fail(base::Errorf("no implementation of the function %s", f));
    }
    return n;
  }

  base::Result<PlanNode> Loop(const Expr& e, PlanNode n) {
    const Comprehension& c = *e.comprehension;
    n.op = PlanOp::kComprehension;
    // The range and the initial value are built before the loop's names are pushed, so in x.map(x,
    // x + 1) the range is the outer x.
    QUORL_ASSIGN_OR_RETURN(PlanNode range, Build(*c.iter_range));
    QUORL_ASSIGN_OR_RETURN(PlanNode init, Build(*c.accu_init));
    n.slot = Push(c.iter_var);
    n.slot2 = Push(c.accu_var);
    // The accumulator is innermost for the condition and step, as the item is.
    auto cond = Build(*c.loop_condition);
    // The step carries the condition's error forward, so the one check after both pops covers the
    // two, and the condition can be dereferenced below.
    auto step = cond ? Build(*c.loop_step) : base::Result<PlanNode>(base::Fail(cond.error()));
    Pop();
    Pop();
    if (!step) return base::Fail(step.error());
    // The result sees the accumulator only.
    Push(c.accu_var);
    // Push has just handed out the slot the item used, but the accumulator's value sits in slot2.
    // With the first loop's item in 0 and accumulator in 1, Push returns 0 and the entry is
    // changed to 1.
    scopes_.back().second = n.slot2;
    auto result = Build(*c.result);
    Pop();
    if (!result) return base::Fail(result.error());
    // Evaluation reads these by position: 0 range, 1 initial value, 2 condition, 3 step, 4 result.
    n.kids.push_back(std::move(range));
    n.kids.push_back(std::move(init));
    n.kids.push_back(std::move(*cond));
    n.kids.push_back(std::move(*step));
    n.kids.push_back(std::move(*result));
    return n;
  }

  // Slots are reused after Pop, so the frame grows with nesting and not with the number of loops.
  // Two loops side by side need 2 slots; one inside the other's step needs 4.
  int32_t Push(const std::string& name) {
    const int32_t slot = next_local_++;
    max_locals_ = std::max(max_locals_, next_local_);
    scopes_.emplace_back(name, slot);
    return slot;
  }
  void Pop() {
    scopes_.pop_back();
    --next_local_;
  }

  const Env& env_;
  std::vector<std::string>& variables_;
  std::vector<std::pair<std::string, int32_t>> scopes_;
  int32_t next_local_ = 0;
  int32_t max_locals_ = 0;
};

// Lives for one evaluation. It borrows the slots and the limits, so the caller's must outlast it.
// The iteration count is shared by all loops, and exhausted is not reset once set.
struct State {
  std::span<const Value* const> slots;
  std::vector<Value> locals;
  const EvalLimits& limits;
  int64_t iterations = 0;
  bool exhausted = false;
};

// Turns an operand of another type into an error, so Logic has only booleans, errors and unknowns
// to deal with.
Value ToBoolOrError(Value v) {
  if (v.kind() == ValueKind::kBool || v.IsErrorOrUnknown()) return v;
  return Value::Error(std::string(kNoSuchOverload));
}

Value Eval(const PlanNode& n, State& s);

// Short circuit with absorption: `decider` (false for &&, true for ||) wins
// over anything, then unknowns (merged), then the first error.
Value Logic(const PlanNode& n, State& s, bool decider) {
  Value l = ToBoolOrError(Eval(n.kids[0], s));
  if (l.kind() == ValueKind::kBool && l.bool_value() == decider) return l;
  // The right side is evaluated even after an error or unknown on the left, because it may still
  // decide: error && false is false.
  Value r = ToBoolOrError(Eval(n.kids[1], s));
  if (r.kind() == ValueKind::kBool && r.bool_value() == decider) return r;
  if (l.IsUnknown() || r.IsUnknown()) {
    if (l.IsUnknown() && r.IsUnknown()) {
      const Value* both[] = {&l, &r};
      return MergeUnknowns(both);
    }
    // An unknown outranks an error on the other side, so error && unknown is unknown.
    return l.IsUnknown() ? l : r;
  }
  if (l.IsError()) return l;
  if (r.IsError()) return r;
  return l;  // both the other bool
}

Value Select(const PlanNode& n, State& s) {
  Value operand = Eval(n.kids[0], s);
  if (operand.IsErrorOrUnknown()) return operand;
  if (operand.kind() != ValueKind::kMap) {
    return Value::Error(base::Sprintf("type '%s' does not support field selection", TypeName(operand)));
  }
  // Points into operand, so the value is copied out before operand goes away.
  const Value* found = operand.Find(n.value);
  // A missing key gives false here, but an operand that failed or is unknown has already been
  // returned, as has a non-map error.
  if (n.op == PlanOp::kHas) return Value::Bool(found != nullptr);
  if (found == nullptr) return Value::Error("no such key: " + n.value.text());
  return *found;
}

Value CallFn(const PlanNode& n, State& s) {
  const size_t count = n.kids.size();
  // Most calls take at most three values; more go to the heap.
  std::array<Value, 3> small;
  std::vector<Value> large;
  std::span<Value> args;
  if (count <= small.size()) {
    args = std::span<Value>(small.data(), count);
  } else {
    large.resize(count);
    args = large;
  }
  bool unknown = false;
  const Value* error = nullptr;
  for (size_t i = 0; i < count; ++i) {
    // Evaluation goes on after an error, since a later argument may be unknown and that takes
    // precedence.
    args[i] = Eval(n.kids[i], s);
    unknown = unknown || args[i].IsUnknown();
  }
  if (unknown) {
    std::vector<const Value*> unknowns;
    for (const Value& a : args) {
      if (a.IsUnknown()) unknowns.push_back(&a);
    }
    return MergeUnknowns(unknowns);
  }
  for (const Value& a : args) {
    if (a.IsError()) {
      error = &a;
      break;
    }
  }
  if (error != nullptr) return *error;
  // Reached only when no argument is itself an error or unknown.
  return n.fn(args, s.limits);
}

Value MakeList(const PlanNode& n, State& s) {
  std::vector<Value> items;
  items.reserve(n.kids.size());
  std::vector<const Value*> unknowns;
  for (const PlanNode& k : n.kids) items.push_back(Eval(k, s));
  for (const Value& v : items) {
    if (v.IsUnknown()) unknowns.push_back(&v);
  }
  // Unknowns are looked for before errors, as in calls, so [error, unknown] is unknown.
  if (!unknowns.empty()) return MergeUnknowns(unknowns);
  for (const Value& v : items) {
    if (v.IsError()) return v;
  }
  return Value::List(std::move(items));
}

bool IsKeyKind(const Value& v) {
  return v.kind() == ValueKind::kInt || v.kind() == ValueKind::kUint || v.kind() == ValueKind::kBool ||
         v.kind() == ValueKind::kString;
}

Value MakeMap(const PlanNode& n, State& s) {
  std::vector<Value> parts;
  parts.reserve(n.kids.size());
  for (const PlanNode& k : n.kids) parts.push_back(Eval(k, s));
  std::vector<const Value*> unknowns;
  for (const Value& v : parts) {
    if (v.IsUnknown()) unknowns.push_back(&v);
  }
  if (!unknowns.empty()) return MergeUnknowns(unknowns);
  for (const Value& v : parts) {
    if (v.IsError()) return v;
  }
  std::vector<MapEntry> entries;
  entries.reserve(parts.size() / 2);
  for (size_t i = 0; i + 1 < parts.size(); i += 2) {
    if (!IsKeyKind(parts[i])) return Value::Error("unsupported key type");
    // Compares with all earlier keys, which is quadratic, but the number of entries is fixed by
    // the expression and not by the data.
    for (const MapEntry& e : entries) {
      if (Equal(e.first, parts[i])) return Value::Error("Failed with repeated key");
    }
    entries.emplace_back(std::move(parts[i]), std::move(parts[i + 1]));
  }
  return Value::Map(std::move(entries));
}

Value Loop(const PlanNode& n, State& s) {
  Value range = Eval(n.kids[0], s);
  if (range.IsErrorOrUnknown()) return range;
  std::vector<Value> keys;
  // Only a view: it borrows from range or keys, so both must stay in place until the loop ends.
  std::span<const Value> items;
  if (range.kind() == ValueKind::kList) {
    items = range.list();
  } else if (range.kind() == ValueKind::kMap) {
    // A map is iterated by its keys, copied out so that both kinds of range share the loop below.
    for (const MapEntry& e : range.map()) keys.push_back(e.first);
    items = keys;
  } else {
    return Value::Error(base::Sprintf("expression of type '%s' cannot be range of a comprehension", TypeName(range)));
  }
  s.locals[n.slot2] = Eval(n.kids[1], s);
  for (const Value& item : items) {
    // Counts items across all loops. A loop over 100 items with another 100 in each step needs 100
    // + 10000 iterations, more than the default 10000. Once exhausted, later loops fail at their
    // first item.
    if (s.exhausted || ++s.iterations > s.limits.max_iterations) {
      s.exhausted = true;
      s.locals[n.slot2] = Value();
      return Value::Error("the expression iterates more than evaluation allows");
    }
    s.locals[n.slot] = item;
    Value go = Eval(n.kids[2], s);
    // Only a plain false ends the loop; a condition that is an error or unknown lets it go on.
    if (go.kind() == ValueKind::kBool && !go.bool_value()) break;
    s.locals[n.slot2] = Eval(n.kids[3], s);
  }
  // The item is dropped before the result, which may read the accumulator only. The accumulator is
  // dropped after it, so the frame does not hold on to large values.
  s.locals[n.slot] = Value();
  Value out = Eval(n.kids[4], s);
  s.locals[n.slot2] = Value();
  return out;
}

Value Eval(const PlanNode& n, State& s) {
  switch (n.op) {
    case PlanOp::kConst: return n.value;
    case PlanOp::kLocal: return s.locals[n.slot];
    case PlanOp::kGlobal: {
      const Value* v = s.slots[n.slot];
      if (v == nullptr) return Value::Unknown({n.id});
      return *v;
    }
    case PlanOp::kSelect:
    case PlanOp::kHas: return Select(n, s);
    case PlanOp::kCall: return CallFn(n, s);
    case PlanOp::kAnd: return Logic(n, s, false);
    case PlanOp::kOr: return Logic(n, s, true);
    case PlanOp::kConditional: {
      Value c = Eval(n.kids[0], s);
      // Only the chosen branch is evaluated, so an error in the other does not surface.
      if (c.kind() == ValueKind::kBool) return Eval(n.kids[c.bool_value() ? 1 : 2], s);
      if (c.IsErrorOrUnknown()) return c;
      return Value::Error(std::string(kNoSuchOverload));
    }
    case PlanOp::kNotStrictlyFalse: {
      Value v = Eval(n.kids[0], s);
      // Anything but a plain false gives true, errors and unknowns included, so a loop guarded by
      // this goes on past them.
      return Value::Bool(!(v.kind() == ValueKind::kBool && !v.bool_value()));
    }
    case PlanOp::kList: return MakeList(n, s);
    case PlanOp::kMap: return MakeMap(n, s);
    case PlanOp::kComprehension: return Loop(n, s);
  }
  return Value::Error("unknown plan step");
}

}  // namespace

base::Result<Program> Plan(const CheckedAst& checked, const Env& env) {
  if (!checked.ast.root) return base::Fail(base::NewError("there is no expression to plan"));
  Program p;
  Planner planner(env, p.variables_);
  QUORL_ASSIGN_OR_RETURN(PlanNode root, planner.Build(*checked.ast.root));
  // Shared and constant, so copies of a Program use one plan.
  p.root_ = std::make_shared<const PlanNode>(std::move(root));
  p.locals_ = planner.locals();
  return p;
}

Value Program::Evaluate(std::span<const Value* const> slots, const EvalLimits& limits) const {
  if (!root_) return Value::Error("no program");
  // Variable reads index the slots without a check, so too few must be refused here. Extra ones
  // are ignored.
  if (slots.size() < variables_.size()) return Value::Error("too few variable values");
  State s{slots, std::vector<Value>(static_cast<size_t>(locals_)), limits};
  Value out = Eval(*root_, s);
  // A budget run out is the outcome even where an operand absorbed it.
  if (s.exhausted) return Value::Error("the expression iterates more than evaluation allows");
  return out;
}

Value Program::Evaluate(const Activation& activation, const EvalLimits& limits) const {
  std::vector<Value> missing;
  // The reservation is required: slots keeps pointers into this vector, and growth would leave
  // them dangling. At most one entry is added per variable.
  missing.reserve(variables_.size());
  std::vector<const Value*> slots;
  slots.reserve(variables_.size());
  for (const std::string& name : variables_) {
    // Tested first, so a name that is both unknown and bound reads as unknown.
    if (activation.unknowns.contains(name)) {
      slots.push_back(nullptr);
    } else if (auto it = activation.values.find(name); it != activation.values.end()) {
      slots.push_back(&it->second);
    } else {
      // The error is placed in the slot instead of ending the evaluation, so false && x is still
      // false when x is not bound.
      missing.push_back(Value::Error("no such attribute: " + name));
      slots.push_back(&missing.back());
    }
  }
  return Evaluate(slots, limits);
}

}  // namespace quorl::shared::cel
