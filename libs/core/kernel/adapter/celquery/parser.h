// The query parser: a query text and the function catalog in, the raw query
// tree out, or a ParseError whose problems say in plain words what is wrong
// and where. It parses and checks with the CEL front end; nothing is evaluated.
#pragma once

#include <string_view>

#include "base/result.h"
#include "core/kernel/domain/searchquery/records.h"
#include "core/kernel/port/search/query_parser.h"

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
  int max_depth_;
  int max_code_points_;
};

}  // namespace quorl::core::kernel::adapter::celquery
