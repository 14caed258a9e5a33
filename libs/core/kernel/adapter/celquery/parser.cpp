/*
 * Takes a query text through parsing, name lookup, type checking and conversion to the raw tree,
 * and stops at the first step that reports problems. The later steps rely on this order, since
 * they dereference a tree that parsed without issues. The checker's declarations are kept between
 * calls behind a mutex, while the rest of the state belongs to one call.
 */
#include "core/kernel/adapter/celquery/parser.h"

#include "base/format.h"
#include "core/kernel/adapter/celquery/steps.h"
#include "core/kernel/domain/searchquery/problems.h"
#include "shared/cel/parser.h"

namespace quorl::core::kernel::adapter::celquery {

namespace cel = ::quorl::shared::cel;

base::Result<std::shared_ptr<const Parser::Declared>> Parser::Declare(const sq::Catalog& catalog) const {
  {
    std::lock_guard lock(mu_);
    if (declared_ && declared_->catalog == catalog) return declared_;
  }
  // Built without the lock, so a slow declaration does not hold up other queries. Two threads may
  // both build one; the last stored stays, and each caller still gets the one for its own catalog.
  auto env = NewEnvironment(catalog);
  if (!env) return base::Fail(env.error());
  auto declared = std::make_shared<const Declared>(Declared{catalog, std::move(*env)});
  std::lock_guard lock(mu_);
  declared_ = declared;
  return declared;
}

base::Result<sq::RawNode> Parser::ParseQuery(std::string_view text, const sq::Catalog& catalog) const {
  auto declared = Declare(catalog);
  if (!declared) return base::Fail(base::Errorf("declare the query language: %w", declared.error()));
  // A reference into the shared declaration, which the local pointer keeps alive until the parse
  // ends.
  const shared::cel::Env& env = (*declared)->env;
  const QueryText query = QueryText::Of(text);

  cel::ParseOptions options;
  options.macros = false;
  options.max_recursion_depth = max_depth_ < 0 ? -1 : max_depth_;
  options.max_code_points = max_code_points_ < 0 ? -1 : max_code_points_;
  // One parse serves both: without macros the parse needs no environment.
  const cel::ParseResult parsed = cel::Parse(text, options);
  if (!parsed.issues.empty()) {
    if (max_depth_ < -1 || max_code_points_ < -1) {
      return base::Fail(sq::NewParseError({sq::Problem{{1, 1}, {}, "The query cannot be read here", ""}}));
    }
    // The tree may be partial or absent after a syntax error, so it goes on as a pointer that can
    // be null.
    return base::Fail(sq::NewParseError(SyntaxProblems(parsed.issues, parsed.ast.root.get(), catalog, query)));
  }
  std::vector<sq::Problem> names = WalkNames(*parsed.ast.root, catalog, query);
  if (!names.empty()) return base::Fail(sq::NewParseError(std::move(names)));

  const cel::CheckResult checked = cel::Check(parsed.ast, env);
  if (!checked.issues.empty()) return base::Fail(sq::NewParseError(CheckProblems(checked.issues, catalog, query)));

  std::vector<sq::Problem> problems;
  // Conversion goes on past a refusal and collects problems, so the returned tree counts only when
  // the list is empty.
  sq::RawNode root = ConvertQuery(*checked.checked.ast.root, catalog, query, problems);
  if (!problems.empty()) return base::Fail(sq::NewParseError(std::move(problems)));
  return root;
}

}  // namespace quorl::core::kernel::adapter::celquery
