// The steps of ParseQuery, each over one query's state.
#pragma once

#include <vector>

#include "base/result.h"
#include "core/kernel/adapter/celquery/query_text.h"
#include "core/kernel/domain/searchquery/records.h"
#include "shared/cel/ast.h"
#include "shared/cel/checker.h"
#include "shared/cel/env.h"

namespace quorl::core::kernel::adapter::celquery {

// The CEL environment of a catalog: the 13 standard functions the language
// keeps, then one declaration per catalog function.
base::Result<shared::cel::Env> NewEnvironment(const sq::Catalog& catalog);

// Unknown names and functions of a parsed (possibly partial) tree, in walk order.
std::vector<sq::Problem> WalkNames(const shared::cel::Expr& root, const sq::Catalog& catalog,
                                   const QueryText& text);

// One problem per checker issue, in the checker's order.
std::vector<sq::Problem> CheckProblems(const std::vector<shared::cel::Issue>& issues, const sq::Catalog& catalog,
                                       const QueryText& text);

// The parser's issues and the partial tree worded as problems, sorted by place.
std::vector<sq::Problem> SyntaxProblems(const std::vector<shared::cel::Issue>& issues,
                                        const shared::cel::Expr* partial, const sq::Catalog& catalog,
                                        const QueryText& text);

// The checked tree as a raw query tree; refusals go to problems.
sq::RawNode ConvertQuery(const shared::cel::Expr& root, const sq::Catalog& catalog, const QueryText& text,
                         std::vector<sq::Problem>& problems);

}  // namespace quorl::core::kernel::adapter::celquery
