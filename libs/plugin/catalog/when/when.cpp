/*
 * Turns a condition's text into a planned CEL program and runs it on whatever values the caller
 * has. Conditions::Parse answers from its cache or calls Compile with an environment it builds
 * once; Compile parses, checks that the result is a bool, then plans, stopping at the first step
 * that fails. Evaluate hands the program its variables by position and reduces the outcome to
 * true, false or unknown. One table of variables feeds both the environment and ListVariables, so
 * the two agree.
 */
#include "plugin/catalog/when/when.h"

#include <algorithm>
#include <array>

#include "base/format.h"
#include "shared/cel/checker.h"
#include "shared/cel/parser.h"
#include "shared/cel/report.h"

namespace quorl::plugin::catalog::when {
namespace {

namespace cel = shared::cel;

constexpr Variable kVariables[] = {
    {"target.isRoot", Kind::kBool},
    {"target.isFolder", Kind::kBool},
    {"target.isMultiple", Kind::kBool},
    {"target.isNote", Kind::kBool},
    {"target.isFile", Kind::kBool},
    {"target.contentType", Kind::kString},
    {"target.noteType", Kind::kString},
    {"target.properties", Kind::kMap},
    {"target.versions", Kind::kList},
    {"version.kind", Kind::kString},
    {"version.isLive", Kind::kBool},
    {"window.isVaultOpen", Kind::kBool},
    {"window.isVaultReady", Kind::kBool},
    {"window.isTabOpen", Kind::kBool},
    {"window.isFieldFocused", Kind::kBool},
    {"window.isPaletteOpen", Kind::kBool},
    {"app.platform", Kind::kString},
    {"config", Kind::kMap},
};

base::Error CompileError(std::string_view text, const base::Error& cause) {
  return base::Errorf("%q: %w", text, cause);
}

}  // namespace

std::span<const Variable> ListVariables() { return kVariables; }

cel::Type GetType(int kind) {
  switch (kind) {
    case 1: return cel::Type::Of(cel::TypeKind::kString);
    case 2: return cel::Type::Map(cel::Type::Of(cel::TypeKind::kString), cel::Type::Dyn());
    // Reuses the map case, so each item is typed like target.properties: text keys with dynamic
    // values.
    case 3: return cel::Type::List(GetType(2));
    default: return cel::Type::Of(cel::TypeKind::kBool);
  }
}

QUORL_DEFINE_ERROR(ErrNotBool, kInvalidArgument, "the expression gives no true or false")

cel::Value ValueFromJson(const nlohmann::json& json) {
  switch (json.type()) {
    case nlohmann::json::value_t::boolean: return cel::Value::Bool(json.get<bool>());
    case nlohmann::json::value_t::string: return cel::Value::String(json.get<std::string>());
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    // Whole numbers become doubles as well: 3 is bound as 3.0, and integers beyond 2^53 may be
    // rounded.
    case nlohmann::json::value_t::number_float: return cel::Value::Double(json.get<double>());
    case nlohmann::json::value_t::array: {
      std::vector<cel::Value> items;
      items.reserve(json.size());
      for (const auto& item : json) items.push_back(ValueFromJson(item));
      return cel::Value::List(std::move(items));
    }
    case nlohmann::json::value_t::object: {
      std::vector<cel::MapEntry> entries;
      entries.reserve(json.size());
      for (const auto& [key, value] : json.items()) entries.emplace_back(cel::Value::String(key), ValueFromJson(value));
      return cel::Value::Map(std::move(entries));
    }
    default: return cel::Value::Null();
  }
}

bool Condition::HasVariablePrefix(std::string_view prefix) const {
  return std::any_of(names_.begin(), names_.end(), [&](const std::string& n) { return n.starts_with(prefix); });
}
// The dot matters: "target.versions" does not count as a version variable, though it contains the
// word.
bool Condition::HasItems() const { return HasVariablePrefix("version."); }
bool Condition::HasTargetVariable() const { return HasVariablePrefix("target."); }

Result Condition::Evaluate(const Values& values) const {
  if (!program_) return Result::kTrue;
  // Only the names the program reads; an absent one stands unknown.
  const std::vector<std::string>& slots_of = program_->variables();
  // Matches the number of entries in kVariables and must grow with it: a program with more slots
  // is answered as unknown without being run.
  constexpr size_t kInline = 18;
  std::array<const cel::Value*, kInline> slots{};
  if (slots_of.size() > kInline) return Result::kUnknown;
  // Slot i must hold the value of the program's i-th variable, so this follows the program's own
  // list and not names_, which is sorted and stripped of duplicates. The pointers lead into
  // values, which stays unchanged during the call.
  for (size_t i = 0; i < slots_of.size(); ++i) {
    auto it = values.find(slots_of[i]);
    slots[i] = it == values.end() ? nullptr : &it->second;
  }
  const cel::Value v = program_->Evaluate(std::span<const cel::Value* const>(slots.data(), slots_of.size()));
  // Unknown is tested first, since the line below would turn it into false, as it does an error.
  if (v.IsUnknown()) return Result::kUnknown;
  return v.IsTrue() ? Result::kTrue : Result::kFalse;
}

base::Result<cel::Env> NewEnvironment() {
  cel::Env env = cel::Env::Standard();
  for (const Variable& v : kVariables) {
    // Passes the kind by its number, so the values of Kind and the cases of GetType must stay in
    // step.
    QUORL_RETURN_IF_ERROR(env.AddVariable(std::string(v.name), GetType(static_cast<int>(v.kind))));
  }
  return env;
}

base::Result<Condition> Compile(const cel::Env& env, std::string_view text) {
  cel::ParseOptions options;
  options.macros = true;
  options.max_recursion_depth = kMaxDepth;
  options.max_code_points = kMaxCodePoints;
  cel::ParseResult parsed = cel::Parse(text, options);
  // A missing root is refused even when no issue is listed, because its id is read further down.
  if (!parsed.issues.empty() || !parsed.ast.root) {
    return base::Fail(CompileError(text, base::NewError(cel::FormatIssues(text, parsed.issues))));
  }
  cel::CheckResult checked = cel::Check(parsed.ast, env);
  if (!checked.issues.empty()) {
    return base::Fail(CompileError(text, base::NewError(cel::FormatIssues(text, checked.issues))));
  }
  const cel::Type* out = checked.checked.TypeOf(checked.checked.ast.root->id);
  // Only a static bool passes. A bare config.org.example.enabled has a dynamic type and fails
  // here, while comparing it with == true gives a bool.
  if (out == nullptr || out->kind != cel::TypeKind::kBool) return base::Fail(CompileError(text, ErrNotBool()));
  auto program = cel::Plan(checked.checked, env);
  if (!program) return base::Fail(CompileError(text, program.error()));
  Condition c;
  c.names_ = program->variables();
  // std::unique drops only equal neighbours, so sorting comes first: b, a, b becomes a, b, b and
  // then a, b. The names are copied before the program is moved away below.
  std::sort(c.names_.begin(), c.names_.end());
  c.names_.erase(std::unique(c.names_.begin(), c.names_.end()), c.names_.end());
  c.names_.erase(std::remove(c.names_.begin(), c.names_.end(), std::string()), c.names_.end());
  c.program_ = std::move(*program);
  return c;
}

const base::Result<cel::Env>& Conditions::Environment() {
  // Callers arriving together wait for one build. A failed result is stored as well and not tried
  // again.
  std::call_once(env_once_, [this] { env_ = NewEnvironment(); });
  return *env_;
}

base::Result<Condition> Conditions::Parse(std::string_view text) {
  if (text.empty()) return Condition();
  {
    // The lock ends with this block, so a slow compile does not hold up other callers. Two threads
    // may then compile the same new text; both are counted, and the later entry replaces the
    // earlier.
    std::lock_guard lock(mu_);
    if (auto it = compiled_.find(std::string(text)); it != compiled_.end()) {
      if (it->second.error) return base::Fail(it->second.error);
      return it->second.condition;
    }
  }
  const base::Result<cel::Env>& env = Environment();
  if (!env) return base::Fail(base::Errorf("the variables of when: %w", env.error()));
  compiles_.fetch_add(1);
  auto compiled = Compile(*env, text);
  Entry entry;
  if (compiled) {
    entry.condition = *compiled;
  } else {
    entry.error = compiled.error();
  }
  std::lock_guard lock(mu_);
  compiled_.insert_or_assign(std::string(text), std::move(entry));
  return compiled;
}

base::Result<Condition> Parse(std::string_view text) {
  Conditions conditions;
  return conditions.Parse(text);
}

}  // namespace quorl::plugin::catalog::when
