// The query parser: a query text and the function catalog in, the raw query
// tree out, or a ParseError whose problems say in plain words what is wrong
// and where. It parses and checks with the CEL front end; nothing is evaluated.
#pragma once

#include <memory>
#include <mutex>
#include <string_view>

#include "base/result.h"
#include "core/kernel/domain/searchquery/records.h"
#include "core/kernel/port/search/query_parser.h"
#include "shared/cel/env.h"

namespace quorl::core::kernel::adapter::celquery {

namespace sq = ::quorl::core::kernel::domain::searchquery;

class Parser final : public port::search::QueryParser {
 public:
  // The deepest nesting and the longest text in code points; a negative value
  // means no limit, though an internal ceiling on nesting always holds.
  Parser(int max_depth, int max_code_points) : max_depth_(max_depth), max_code_points_(max_code_points) {}

  // The root of the raw tree with its stages; a ParseError with every problem
  // of the first step that found any; or "declare the query language: ..."
  // when the catalog cannot be declared.
  base::Result<sq::RawNode> ParseQuery(std::string_view text, const sq::Catalog& catalog) const override;

  int max_depth() const { return max_depth_; }
  int max_code_points() const { return max_code_points_; }

 private:
  // A catalog with the checker's declarations of it.
  struct Declared {
    sq::Catalog catalog;
    shared::cel::Env env;
  };

  // The declarations of the catalog, those of the last catalog asked about
  // when it is the same: the catalog seldom changes between queries, and
  // declaring it costs more than parsing a short query.
  base::Result<std::shared_ptr<const Declared>> Declare(const sq::Catalog& catalog) const;

  int max_depth_;
  int max_code_points_;
  mutable std::mutex mu_;
  // Shared: a parse still checking against it keeps it while a query of
  // another catalog replaces it.
  mutable std::shared_ptr<const Declared> declared_;  // guarded by mu_
};

}  // namespace quorl::core::kernel::adapter::celquery
