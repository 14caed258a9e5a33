/*
 * Finds names in a parsed query that the catalog does not know, and words the type checker's
 * issues in plain language. The walk runs before the checker, so a misspelt name is reported with
 * a suggestion and never reaches type checking. It gathers problems in one list while it descends
 * the tree, and the caller takes that list at the end. The checker half matches the CEL wording of
 * an issue by pattern, then asks the catalog what the function takes.
 */
#include <re2/re2.h>

#include <array>

#include "base/format.h"
#include "core/kernel/adapter/celquery/steps.h"
#include "core/kernel/domain/searchquery/catalog.h"
#include "core/kernel/domain/searchquery/problems.h"
#include "shared/cel/operators.h"

namespace quorl::core::kernel::adapter::celquery {

namespace cel = ::quorl::shared::cel;

namespace {

bool IsOperatorName(std::string_view name) { return cel::op::IsOperator(name); }

// A suggestion that repeats the name helps no one (kind() is no function, but
// the variable kind is the nearest name), so it is left out.
std::string Suggest(const std::string& name, std::optional<std::string> s) {
  return s && *s != name ? *s : std::string();
}

// Holds references to the catalog and the text, so both must outlive the walk.
class NameWalk {
 public:
  NameWalk(const sq::Catalog& catalog, const QueryText& text) : catalog_(catalog), text_(text) {}

  void Walk(const cel::Expr& e) {
    switch (e.kind) {
      case cel::ExprKind::kIdent: {
        // A bare name must be a variable. A function written without its parentheses is reported
        // here too, although the catalog knows it.
        const auto f = catalog_.FindFunction(e.name);
        if (!f || !f->IsVariable) {
          Add(e, "Unknown name " + e.name, Suggest(e.name, sq::SuggestName(e.name, catalog_.Functions)));
        }
        return;
      }
      case cel::ExprKind::kList:
        for (const auto& a : e.args) Walk(*a);
        return;
      case cel::ExprKind::kSelect:
        // Just the part before the dot is walked; the field name itself is not looked up.
        if (e.target) Walk(*e.target);
        return;
      case cel::ExprKind::kCall: WalkCall(e); return;
      default: return;
    }
  }

  // Moves the list out, so it is called once, after the walk.
  std::vector<sq::Problem> Take() { return std::move(problems_); }

 private:
  void WalkCall(const cel::Expr& e) {
    // Operators are calls in the CEL tree. They pass here even if the language lacks them: the +
    // in size + 1 > 2 is refused later by the checker, with its own message.
    if (IsOperatorName(e.name)) {
      for (const auto& a : e.args) Walk(*a);
      return;
    }
    if (!e.target) {
      const auto f = catalog_.FindFunction(e.name);
      // A stage called without a target counts as unknown: rerank("x") gives "Unknown function
      // rerank". The arguments of an unknown function are not walked, so one mistake gives one
      // problem.
      if (!f || f->IsVariable || f->IsStage) {
        Add(e, "Unknown function " + e.name, Suggest(e.name, sq::SuggestName(e.name, catalog_.Functions)));
        return;
      }
      for (const auto& a : e.args) Walk(*a);
      return;
    }
    const auto f = catalog_.FindFunction(e.name);
    // The three text methods are named here because they are accepted without a catalog entry;
    // other methods must be stages.
    if (e.name == "startsWith" || e.name == "endsWith" || e.name == "contains" || (f && f->IsStage)) {
      Walk(*e.target);
      for (const auto& a : e.args) Walk(*a);
      return;
    }
    // The target goes first, so problems come out in reading order along a chain of calls.
    Walk(*e.target);
    // A call before the dot suggests a stage was meant, as in words("a").tops(5), which offers
    // top. After a plain name a text method is more likely, so title.startwith("x") offers
    // startsWith.
    if (e.target->kind == cel::ExprKind::kCall) {
      Add(e, "Unknown stage " + e.name, Suggest(e.name, sq::SuggestStage(e.name, catalog_.Functions)));
    } else {
      static const std::array<std::string, 3> kMethods = {"startsWith", "endsWith", "contains"};
      Add(e, "Unknown function " + e.name, Suggest(e.name, sq::SuggestFrom(e.name, kMethods)));
    }
  }

  void Add(const cel::Expr& e, std::string message, std::string suggestion) {
    problems_.push_back(sq::Problem{text_.PositionOf(e), {}, std::move(message), std::move(suggestion)});
  }

  const sq::Catalog& catalog_;
  const QueryText& text_;
  std::vector<sq::Problem> problems_;
};

// Strips the operand marks from a CEL operator name: _==_ becomes ==, and @in becomes in. Marks
// between other signs stay, so _[_] becomes [_].
std::string Trimmed(std::string_view name) {
  while (!name.empty() && (name.front() == '_' || name.front() == '@')) name.remove_prefix(1);
  while (!name.empty() && (name.back() == '_' || name.back() == '@')) name.remove_suffix(1);
  return std::string(name);
}

std::string Describe(sq::ValueType t) {
  switch (t) {
    case sq::ValueType::kBool:
    case sq::ValueType::kSearchResults: return "one condition";
    case sq::ValueType::kString: return "one text in quotes";
    case sq::ValueType::kInt: return "one number";
    case sq::ValueType::kStringList: return "one list of texts in quotes";
    default: return "one value";
  }
}

// Joins the descriptions with "and": a string and an int give "one text in quotes and one number".
std::string DescribeAll(const std::vector<sq::ValueType>& types) {
  std::string out;
  for (size_t i = 0; i < types.size(); ++i) out += (i ? " and " : "") + Describe(types[i]);
  return out;
}

// Depends on the checker's exact English wording; a message that matches neither pattern gets the
// general sentence at the end.
std::string CheckMessage(const std::string& message, const sq::Catalog& catalog) {
  // Compiled once, read by any number of calls.
  static const RE2 kUndeclared("undeclared reference to '([^']+)'");
  static const RE2 kNoOverload("found no matching overload for '([^']+)'");
  std::string name;
  if (RE2::PartialMatch(message, kUndeclared, &name)) {
    if (IsOperatorName(name)) return base::Sprintf("The operator %s is not allowed in a query", Trimmed(name));
    return "Unknown name " + name;
  }
  if (RE2::PartialMatch(message, kNoOverload, &name)) {
    if (IsOperatorName(name)) return base::Sprintf("The values on both sides of %s do not fit together", Trimmed(name));
    if (const auto f = catalog.FindFunction(name)) {
      // A plain argument list wins over overloads, so top() yields "top takes one number".
      // Signatures are listed just when that list is empty, as for rerank.
      if (!f->Args.empty()) {
        std::string out = base::Sprintf("%s takes %s", f->Name, DescribeAll(f->Args));
        if (!f->OptionalArgs.empty()) out += ", and optionally " + DescribeAll(f->OptionalArgs);
        return out;
      }
      if (f->Overloads.empty()) return base::Sprintf("%s takes nothing in its parentheses", f->Name);
      std::string joined;
      for (const std::string& sig : sq::FormatSignatures(*f)) joined += (joined.empty() ? "" : "; ") + sig;
      return base::Sprintf("%s takes one of: %s", f->Name, joined);
    }
  }
  return "This part of the query does not fit here";
}

}  // namespace

std::vector<sq::Problem> WalkNames(const cel::Expr& root, const sq::Catalog& catalog, const QueryText& text) {
  NameWalk walk(catalog, text);
  walk.Walk(root);
  return walk.Take();
}

std::vector<sq::Problem> CheckProblems(const std::vector<cel::Issue>& issues, const sq::Catalog& catalog,
                                       const QueryText& text) {
  std::vector<sq::Problem> out;
  for (const cel::Issue& issue : issues) {
    // A call issue stands at its parenthesis, so it is moved back to the name: in words(5) offset
    // 5 becomes 0, shown as 1:1. An operator issue such as the one at == stays where it is.
    const int offset = text.NameStart(text.OffsetOf(issue.location));
    out.push_back(sq::Problem{text.PositionOf(offset), {}, CheckMessage(issue.message, catalog), ""});
  }
  return out;
}

}  // namespace quorl::core::kernel::adapter::celquery
