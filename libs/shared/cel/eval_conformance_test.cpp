// The evaluator against the conformance cases of @bufbuild/cel-spec for
// macros, comparisons, logic, lists and maps (the "fields" section's map
// cases), timestamps and durations. What this engine leaves out by design is excluded by rule, each rule
// with its reason; every other case must give the expected value or an error
// where one is expected.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include <nlohmann/json.hpp>

#include "shared/cel/checker.h"
#include "shared/cel/parser.h"
#include "shared/cel/program.h"
#include "shared/cel/time.h"

namespace quorl::shared::cel {
namespace {

using json = nlohmann::json;

// Runs the node export script once, on first use, and keeps the parsed result for the life of the
// process. When the script fails this is a null JSON value, and when its output does not parse it
// is a discarded one. Neither is an array, so the test's first assertion catches both.
const json& Cases() {
  static const json cases = [] {
    const std::string modules = std::string(QUORL_SOURCE_DIR) + "/third_party/cel-node/node_modules";
    const std::string script = std::string(QUORL_SOURCE_DIR) + "/libs/shared/cel/testdata/export_cel_eval.cjs";
    // The process id keeps test processes that run at the same time from overwriting each other's
    // export.
    const std::string out = std::string(QUORL_BINARY_DIR) + "/cel_eval_cases." + std::to_string(::getpid()) + ".json";
    const std::string command =
        "node '" + script + "' '" + modules + "' '" + out + "' macros comparisons logic lists fields timestamps";
    if (std::system(command.c_str()) != 0) return json();
    std::stringstream buf;
    buf << std::ifstream(out).rdbuf();
    std::remove(out.c_str());
    // With exceptions turned off, malformed text comes back as a discarded value instead of a
    // throw out of the static initializer.
    return json::parse(buf.str(), nullptr, false);
  }();
  return cases;
}

// Collects six bits per character and emits a byte whenever bits, which starts at -8, reaches zero
// or more. For "TWE=", T (19) and W (22) give val 1238 and bits 4, so 1238 >> 4 = 77 is 'M'. E
// then makes bits 2 and yields 'a'.
std::string FromBase64(const std::string& in) {
  static const std::string chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  int val = 0;
  int bits = -8;
  for (char c : in) {
    const size_t pos = chars.find(c);
    // The '=' padding is not in the alphabet, so it ends the loop here, and leftover bits are
    // dropped.
    if (pos == std::string::npos) break;
    val = (val << 6) + static_cast<int>(pos);
    bits += 6;
    if (bits >= 0) {
      out.push_back(static_cast<char>((val >> bits) & 0xFF));
      bits -= 8;
    }
  }
  return out;
}

// The JSON form writes non-finite doubles as strings, since JSON numbers cannot express them, so
// both forms are read.
double Number(const json& j) {
  if (j.is_number()) return j.get<double>();
  const std::string s = j.get<std::string>();
  if (s == "NaN") return std::nan("");
  if (s == "Infinity") return INFINITY;
  if (s == "-Infinity") return -INFINITY;
  return std::stod(s);
}

// A value of the test data's JSON form; nullopt for what this engine has no
// value for (messages, types).
std::optional<Value> ToValue(const json& v) {
  if (v.contains("boolValue")) return Value::Bool(v["boolValue"].get<bool>());
  // 64-bit integers arrive as decimal strings, which keeps values above 2^53 exact.
  if (v.contains("int64Value")) return Value::Int(std::stoll(v["int64Value"].get<std::string>()));
  if (v.contains("uint64Value")) return Value::Uint(std::stoull(v["uint64Value"].get<std::string>()));
  if (v.contains("doubleValue")) return Value::Double(Number(v["doubleValue"]));
  if (v.contains("stringValue")) return Value::String(v["stringValue"].get<std::string>());
  if (v.contains("bytesValue")) return Value::Bytes(FromBase64(v["bytesValue"].get<std::string>()));
  if (v.contains("nullValue")) return Value::Null();
  if (v.contains("objectValue")) {
    // Timestamps and durations as their JSON texts; other messages have no value here.
    const json& o = v["objectValue"];
    const std::string type = o.value("@type", "");
    if (type == "type.googleapis.com/google.protobuf.Duration") return ParseDuration(o["value"].get<std::string>());
    if (type == "type.googleapis.com/google.protobuf.Timestamp") return ParseTimestamp(o["value"].get<std::string>());
    return std::nullopt;
  }
  if (v.contains("listValue")) {
    std::vector<Value> items;
    // A missing "values" field means an empty list, not a malformed one.
    for (const json& item : v["listValue"].value("values", json::array())) {
      auto x = ToValue(item);
      // One item without a value leaves the whole list without one, so Excluded can drop the case
      // instead of comparing part of it.
      if (!x) return std::nullopt;
      items.push_back(*x);
    }
    return Value::List(std::move(items));
  }
  if (v.contains("mapValue")) {
    std::vector<MapEntry> entries;
    for (const json& e : v["mapValue"].value("entries", json::array())) {
      auto k = ToValue(e["key"]);
      auto x = ToValue(e["value"]);
      if (!k || !x) return std::nullopt;
      entries.emplace_back(*k, *x);
    }
    return Value::Map(std::move(entries));
  }
  return std::nullopt;
}

// Anything not matched below becomes dyn, including an empty object. A list with no elemType is
// therefore list(dyn), and an unlisted message type is plain dyn.
Type ToType(const json& t) {
  if (t.contains("primitive")) {
    const std::string p = t["primitive"].get<std::string>();
    if (p == "BOOL") return Type::Of(TypeKind::kBool);
    if (p == "INT64") return Type::Of(TypeKind::kInt);
    if (p == "UINT64") return Type::Of(TypeKind::kUint);
    if (p == "DOUBLE") return Type::Of(TypeKind::kDouble);
    if (p == "STRING") return Type::Of(TypeKind::kString);
    if (p == "BYTES") return Type::Of(TypeKind::kBytes);
  }
  if (t.contains("messageType")) {
    const std::string name = t["messageType"].get<std::string>();
    if (name == "google.protobuf.Duration") return Type::Of(TypeKind::kDuration);
    if (name == "google.protobuf.Timestamp") return Type::Of(TypeKind::kTimestamp);
  }
  if (t.contains("listType")) return Type::List(ToType(t["listType"].value("elemType", json::object())));
  if (t.contains("mapType")) {
    return Type::Map(ToType(t["mapType"].value("keyType", json::object())),
                     ToType(t["mapType"].value("valueType", json::object())));
  }
  return Type::Dyn();
}

// Exact: the same kind and value; NaN matches NaN.
bool Same(const Value& a, const Value& b) {
  // Kinds are compared before values, so an expected int 1 is not met by a uint 1 or a double 1.0.
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case ValueKind::kDouble:
      // NaN == NaN is false in C++, hence the separate test. 0.0 and -0.0 count as the same here.
      return (std::isnan(a.double_value()) && std::isnan(b.double_value())) || a.double_value() == b.double_value();
    case ValueKind::kList: {
      if (a.list().size() != b.list().size()) return false;
      for (size_t i = 0; i < a.list().size(); ++i) {
        if (!Same(a.list()[i], b.list()[i])) return false;
      }
      return true;
    }
    case ValueKind::kMap: {
      if (a.map().size() != b.map().size()) return false;
      for (const MapEntry& e : a.map()) {
        // Looking keys up makes entry order irrelevant. Sizes are already equal, so going through
        // the entries of one side is enough as long as keys are distinct.
        const Value* o = b.Find(e.first);
        if (o == nullptr || !Same(e.second, *o)) return false;
      }
      return true;
    }
    default: return Equal(a, b);
  }
}

// Why a case is left out, or empty.
std::string Excluded(const json& c) {
  // The rules run in order and the first match supplies the reason, which is also the key the test
  // counts under. Rewording a reason therefore changes the printed summary but not which cases
  // run.
  const std::string suite = c["suite"].get<std::string>();
  const std::string expr = c["expr"].get<std::string>();
  if (suite == "comparisons/eq_wrapper" || expr.find("google.protobuf") != std::string::npos ||
      expr.find("TestAllTypes") != std::string::npos || expr.find("NestedTestAllTypes") != std::string::npos) {
    return "protocol buffer messages and wrapper types: conditions read no messages";
  }
  if (!c["container"].get<std::string>().empty()) return "containers: conditions name variables in full";
  if (suite == "fields/qualified_identifier_resolution" && c["disableCheck"].get<bool>()) {
    return "dotted variable names in an unchecked tree: this engine resolves them when checking";
  }
  if (suite == "fields/quoted_map_fields") return "backquoted field names: a newer syntax the parser does not read";
  if (expr.find("optional") != std::string::npos || expr.find(".?") != std::string::npos) {
    return "optional values: not part of the standard environment";
  }
  // Uses the same converter as the test, so a value object that passes here can also be converted
  // for the comparison there. Cases without a value object, such as some that expect an error, are
  // not dropped by this rule.
  if (c["value"].is_object() && !ToValue(c["value"])) return "a type or message as the expected value";
  return "";
}

// Takes each case through Parse, Check, Plan and Evaluate. A failed ASSERT ends the whole test, so
// later cases do not run, while a wrong result fails an EXPECT and the loop goes on.
TEST(EvalConformanceTest, Sections) {
  const json& cases = Cases();
  ASSERT_TRUE(cases.is_array() && !cases.empty()) << "the conformance cases could not be exported through node";
  std::map<std::string, int> excluded;
  int ran = 0;
  for (const json& c : cases) {
    const std::string label = c["suite"].get<std::string>() + "/" + c["name"].get<std::string>();
    SCOPED_TRACE(label + ": " + c["expr"].get<std::string>());
    if (const std::string why = Excluded(c); !why.empty()) {
      ++excluded[why];
      continue;
    }
    ++ran;
    // Each case gets its own environment and activation, so variables of one case cannot be seen
    // by the next.
    Env env = Env::Standard();
    Activation act;
    for (const json& decl : c["typeEnv"]) {
      if (decl.contains("ident")) {
        ASSERT_TRUE(env.AddVariable(decl["name"], ToType(decl["ident"].value("type", json::object()))).has_value());
      }
    }
    for (const auto& [name, b] : c["bindings"].items()) {
      auto v = ToValue(b.value("value", json::object()));
      ASSERT_TRUE(v.has_value());
      act.values[name] = *v;
      // A binding without a declaration is added as dyn so that its name resolves. A type declared
      // in typeEnv takes precedence.
      if (!env.LookupVariable(name)) {
        ASSERT_TRUE(env.AddVariable(name, Type::Dyn()).has_value());
      }
    }
    ParseOptions options;
    options.macros = !c["disableMacros"].get<bool>();
    ParseResult parsed = Parse(c["expr"].get<std::string>(), options);
    ASSERT_TRUE(parsed.issues.empty()) << parsed.issues.front().message;
    // Check runs even for unchecked cases because Plan takes its result. Its issues are then
    // ignored.
    CheckResult checked = Check(parsed.ast, env);
    if (!c["disableCheck"].get<bool>()) {
      ASSERT_TRUE(checked.issues.empty()) << checked.issues.front().message;
    } else {
      // Puts a copy of the parsed root in place of the checked one, so the planner works on the
      // unchecked tree.
      checked.checked.ast.root = Clone(*parsed.ast.root);
    }
    auto program = Plan(checked.checked, env);
    ASSERT_TRUE(program.has_value()) << program.error().Message();
    const Value got = program->Evaluate(act);
    // Any error satisfies the case. The expected message is not compared.
    if (c["evalError"].get<bool>()) {
      EXPECT_TRUE(got.IsError()) << DebugString(got);
    } else {
      auto want = ToValue(c["value"]);
      ASSERT_TRUE(want.has_value());
      EXPECT_TRUE(Same(got, *want)) << "got " << DebugString(got) << ", want " << DebugString(*want);
    }
  }
  for (const auto& [why, n] : excluded) std::cout << "excluded " << n << ": " << why << "\n";
  std::cout << "ran " << ran << " cases\n";
  // A floor on the number of cases run, so an exclusion rule that grows too broad or a shrunken
  // export fails the test instead of passing with little tested.
  EXPECT_GT(ran, 420);
}

}  // namespace
}  // namespace quorl::shared::cel
