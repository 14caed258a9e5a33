// The checker against the reference implementation's checked trees and errors.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "shared/cel/checker.h"
#include "shared/cel/conformance_test.h"
#include "shared/cel/parser.h"

namespace quorl::shared::cel {
namespace {

using nlohmann::json;

// A type of the data's JSON form; nullopt for one this engine does not have.
std::optional<Type> TypeFromJson(const json& j) {
  // The key that is present tells the form of the type, so the tests below look for one key after
  // another. A nested type that gives nullopt makes the whole type nullopt: a list is dropped when
  // its element type is.
  if (j.contains("primitive")) {
    const std::string p = j["primitive"];
    if (p == "INT64") return Type::Of(TypeKind::kInt);
    if (p == "UINT64") return Type::Of(TypeKind::kUint);
    if (p == "DOUBLE") return Type::Of(TypeKind::kDouble);
    if (p == "BOOL") return Type::Of(TypeKind::kBool);
    if (p == "STRING") return Type::Of(TypeKind::kString);
    if (p == "BYTES") return Type::Of(TypeKind::kBytes);
    return std::nullopt;
  }
  if (j.contains("wellKnown")) {
    const std::string w = j["wellKnown"];
    if (w == "TIMESTAMP") return Type::Of(TypeKind::kTimestamp);
    if (w == "DURATION") return Type::Of(TypeKind::kDuration);
    return std::nullopt;
  }
  if (j.contains("listType")) {
    // A list without "elemType" passes an empty object down, and the j.empty() test near the end
    // turns that into dyn. So {"listType": {}} gives list(dyn).
    auto e = TypeFromJson(j["listType"].value("elemType", json::object()));
    if (!e) return std::nullopt;
    return Type::List(*e);
  }
  if (j.contains("mapType")) {
    auto k = TypeFromJson(j["mapType"]["keyType"]);
    auto v = TypeFromJson(j["mapType"]["valueType"]);
    if (!k || !v) return std::nullopt;
    return Type::Map(*k, *v);
  }
  if (j.contains("dyn")) return Type::Dyn();
  if (j.contains("null")) return Type::Of(TypeKind::kNull);
  if (j.contains("typeParam")) return Type::Param(j["typeParam"]);
  if (j.contains("error")) return Type::Error();
  if (j.contains("type")) {
    auto t = TypeFromJson(j["type"]);
    if (!t) return std::nullopt;
    return Type::TypeOf(*t);
  }
  // An empty object means dyn, and callers pass one in place of a missing type. An object with an
  // unknown key is not empty and falls through to nullopt, so an unsupported type does not pass as
  // dyn.
  if (j.empty()) return Type::Dyn();
  return std::nullopt;
}

// The environment of a case, or a reason it cannot be built here.
std::string BuildEnv(const testing::SpecCase& c, Env& env) {
  // The caller takes a non-empty result as the reason to leave the case out. An early return
  // leaves env with what was added so far, so env is not to be used for checking after one.
  if (!c.container.empty()) return "a container";
  for (const json& d : c.type_env) {
    const std::string name = d.value("name", "");
    if (d.contains("ident")) {
      auto t = TypeFromJson(d["ident"].value("type", json::object()));
      if (!t) return "a variable of a proto message or wrapper type";
      if (!env.AddVariable(name, *t)) return "a variable declared twice";
      continue;
    }
    if (d.contains("function")) {
      FunctionDecl f{name, {}};
      for (const json& o : d["function"].value("overloads", json::array())) {
        OverloadDecl od;
        od.id = o.value("overloadId", "");
        // A missing flag means a global function. For a member overload the first entry of params
        // is the receiver: (bool, dyn) fits a call such as b.f(5).
        od.member = o.value("isInstanceFunction", false);
        for (const json& p : o.value("params", json::array())) {
          auto t = TypeFromJson(p);
          if (!t) return "a function over proto message or wrapper types";
          od.args.push_back(*t);
        }
        auto r = TypeFromJson(o.value("resultType", json::object()));
        if (!r) return "a function over proto message or wrapper types";
        od.result = *r;
        // These are the names that a {"typeParam": ...} in params or resultType refers to.
        for (const json& tp : o.value("typeParams", json::array())) od.type_params.push_back(tp);
        f.overloads.push_back(std::move(od));
      }
      if (!env.AddFunction(std::move(f))) return "an overload declared twice";
    }
  }
  return "";
}

std::string Excluded(const testing::SpecCase& c) {
  const std::string& e = c.expr;
  // The search runs over the plain text of the expression, so a string literal that holds one of
  // these marks leaves its case out too.
  if (e.find(".?") != std::string::npos || e.find("[?") != std::string::npos ||
      e.find("{?") != std::string::npos || e.find('`') != std::string::npos)
    return "optional syntax or backquoted names";
  if (c.file == "comprehension" || e.find("cel.bind(") != std::string::npos ||
      e.find("cel.block(") != std::string::npos)
    return "extension macros";
  const std::string& want = c.checked_ast;
  // The lookahead lets google.protobuf.Timestamp and google.protobuf.Duration through in the
  // checked tree, since TypeFromJson knows both, while google.protobuf.Any matches. The expression
  // has a stricter rule below: "google." anywhere in it leaves the case out.
  static const std::regex kForeign(
      R"(google\.protobuf\.(?!Timestamp|Duration)|google\.expr|cel\.expr|wrapper\(|optional|TestAllTypes|NestedTestAllTypes)");
  if (std::regex_search(want, kForeign) || std::regex_search(e, std::regex("TestAllTypes|google\\.")))
    return "proto messages, wrappers, optional types or type values";
  return "";
}

// Overload ids that the standard table and the case's own functions declare.
bool UsesOnlyKnownOverloads(const std::string& checked, const Env& env) {
  // The leading ")" picks out calls and passes over variables. In "size(...)~int^size_list" the
  // text after "^" is captured, and "[^\^\n]*" keeps the match on the line of the closing
  // parenthesis.
  static const std::regex kRef(R"(\)~[^\^\n]*\^([A-Za-z0-9_|]+))");
  // Built once, on the first call. Env::Standard() without an argument has the comparisons across
  // number types as well, so their ids count as known although the test starts each case without
  // them.
  static const std::set<std::string> known = [] {
    std::set<std::string> ids;
    const Env std_env = Env::Standard();
    for (std::string_view name : StandardFunctionNames()) {
      for (const OverloadDecl* o : std_env.LookupFunction(name)) ids.insert(o->id);
    }
    return ids;
  }();
  (void)env;
  for (auto it = std::sregex_iterator(checked.begin(), checked.end(), kRef); it != std::sregex_iterator(); ++it) {
    std::string ids = (*it)[1];
    size_t start = 0;
    // Splits the ids at "|". For "a|bc" the first round finds the bar at 1 and takes "a", then
    // start is 2 and the second round takes "bc".
    while (start <= ids.size()) {
      const size_t bar = ids.find('|', start);
      const std::string id = ids.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
      if (!known.contains(id)) return false;
      // The last id has no bar after it. Without this exit npos + 1 would wrap to 0 and the scan
      // would start over for good.
      if (bar == std::string::npos) break;
      start = bar + 1;
    }
  }
  return true;
}

// Without a declared environment the data's answers name the variables they
// use: "x~int^x".
void DeclareFromAnswer(const std::string& checked, Env& env) {
  static const std::regex kVar(R"(([A-Za-z_][A-Za-z0-9_.]*)~([^\^\n]+)\^([A-Za-z_][A-Za-z0-9_.]*))");
  for (auto it = std::sregex_iterator(checked.begin(), checked.end(), kVar); it != std::sregex_iterator(); ++it) {
    // A plain variable refers to itself, as in "x~int^x". A match with two different names is not
    // one and is passed over.
    if ((*it)[1] != (*it)[3]) continue;
    const std::string type = (*it)[2];
    const std::pair<std::string_view, Type> simple[] = {
        {"int", Type::Of(TypeKind::kInt)},       {"uint", Type::Of(TypeKind::kUint)},
        {"double", Type::Of(TypeKind::kDouble)}, {"bool", Type::Of(TypeKind::kBool)},
        {"string", Type::Of(TypeKind::kString)}, {"bytes", Type::Of(TypeKind::kBytes)},
        {"null", Type::Of(TypeKind::kNull)},     {"dyn", Type::Dyn()}};
    // The type text must equal a table entry in full, so a variable of type list(int) is not
    // declared here. A variable used twice in the expression matches twice; the second AddVariable
    // returns false, which is ignored.
    for (const auto& [n, t] : simple) {
      if (type == n) (void)env.AddVariable((*it)[1], t);
    }
  }
}

TEST(CheckerConformanceTest, TypesAndMessagesMatchTheReference) {
  const auto& cases = testing::SpecCases();
  // SpecCases() returns an empty vector when the export fails, so this stops the test there
  // instead of letting it go on with nothing to compare.
  ASSERT_GT(cases.size(), 2000u) << "the exported test data is missing; run scripts/setup";
  size_t compared = 0;
  size_t failed = 0;
  std::map<std::string, size_t> excluded;
  for (const auto& c : cases) {
    if (c.file == "parsing" || c.ast.empty()) continue;
    // An error case counts only if its text has one of the checker's two messages. A case with
    // neither a checked tree nor such an error has no answer to compare with and is skipped.
    const bool want_error = c.checked_ast.empty() && !c.error.empty() &&
                            (c.error.find("undeclared reference") != std::string::npos ||
                             c.error.find("found no matching overload") != std::string::npos);
    if (c.checked_ast.empty() && !want_error) continue;
    std::string reason = Excluded(c);
    // The reference's tests declare no ordered comparisons across number types.
    Env env = Env::Standard(false);
    // The first reason found is kept and the later tests are skipped. That order matters: a reason
    // from BuildEnv means that env may be half filled.
    if (reason.empty()) reason = BuildEnv(c, env);
    if (reason.empty() && !c.checked_ast.empty() && !UsesOnlyKnownOverloads(c.checked_ast, env))
      reason = "functions of extension libraries";
    if (reason.empty() && want_error) {
      static const std::regex kNamed(R"(found no matching overload for '([^']+)')");
      std::smatch m;
      // The reference can only say "no matching overload" for a function it knows. If env has no
      // such function, this checker would report an undeclared reference, so the case cannot be
      // compared.
      if (std::regex_search(c.error, m, kNamed) && !env.HasFunction(m[1].str()))
        reason = "functions of extension libraries";
    }
    if (!reason.empty()) {
      ++excluded[reason];
      continue;
    }
    // An error case has an empty checked tree, so this declares nothing for it.
    if (c.type_env.empty()) DeclareFromAnswer(c.checked_ast, env);
    ParseOptions options;
    options.macros = !c.disable_macros;
    const ParseResult parsed = Parse(c.expr, options);
    if (!parsed.issues.empty()) continue;  // the parser's own test reports these
    CheckResult r = Check(parsed.ast, env);
    ++compared;
    if (!want_error) {
      std::string got = ToCheckedDebugString(r.checked);
      if (!r.issues.empty() || got != c.checked_ast) {
        // Some of the reference's cases declare the comparisons across number types.
        env.SetNumericCrossType(true);
        // A second try with those comparisons turned on. Changing env is fine because each case
        // builds its own. If this fails too, the report below shows the result of the first try.
        CheckResult again = Check(parsed.ast, env);
        if (again.issues.empty() && ToCheckedDebugString(again.checked) == c.checked_ast) continue;
      }
      if (!r.issues.empty() || got != c.checked_ast) {
        // The count goes on after 40, but the printing stops, which keeps the output readable when
        // one change breaks many cases.
        if (++failed <= 40) {
          ADD_FAILURE() << c.suite << ": " << c.expr << "\n want: " << c.checked_ast << "\n got:  " << got
                        << (r.issues.empty() ? "" : "\n issue: " + r.issues[0].message);
        }
      }
      continue;
    }
    const auto want = testing::ParseRefErrors(c.error);
    // Only the first issue is compared. Columns here count from 0 and the reference's from 1,
    // hence the + 1: an issue at 1:0 matches "1:1". Lines need no shift.
    if (r.issues.empty() || r.issues[0].message != want[0].message ||
        r.issues[0].location.line != want[0].line || r.issues[0].location.column + 1 != want[0].column) {
      if (++failed <= 40) {
        ADD_FAILURE() << c.suite << ": " << c.expr << "\n want: " << want[0].line << ":" << want[0].column << " "
                      << want[0].message << "\n got:  "
                      << (r.issues.empty() ? std::string("nothing")
                                           : std::to_string(r.issues[0].location.line) + ":" +
                                                 std::to_string(r.issues[0].location.column + 1) + " " +
                                                 r.issues[0].message);
      }
    }
  }
  EXPECT_EQ(failed, 0u) << "of " << compared;
  // Guards against exclusion rules that grow until hardly a case is left: failed would then be 0
  // with little compared.
  EXPECT_GT(compared, 500u);
  for (const auto& [reason, n] : excluded) std::cout << "excluded " << n << ": " << reason << "\n";
}

}  // namespace
}  // namespace quorl::shared::cel
