// The road of one query from its text to ranked results: the text checked,
// parsed against the current catalog and normalised, evaluated on one
// vault's index, its stages applied, its documents completed and the list cut
// to the result limit.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "core/kernel/domain/searchquery/records.h"
#include "core/kernel/port/search/query_clock.h"
#include "core/kernel/port/search/query_parser.h"

namespace quorl::core::kernel::usecase::searchquery {

namespace sq = domain::searchquery;

// "the limit of results is negative".
const base::Error& ErrNegativeLimit();

// The error of a search whose context ended while it ran: the context's own
// error (Is finds it), holding the results found until then.
class CanceledSearchError : public base::ErrorNode {
 public:
  CanceledSearchError(base::Error cause, sq::SearchResults found)
      : cause_(std::move(cause)), found_(std::move(found)) {}
  std::string Message() const override { return cause_.Message(); }
  std::vector<base::Error> Unwrap() const override { return {cause_}; }
  const sq::SearchResults& Found() const { return found_; }

 private:
  base::Error cause_;
  sq::SearchResults found_;
};

// The current catalog of query functions, asked for by every query. Shared:
// it seldom changes, and the queries that run at once read the same one.
using CatalogFunc = std::function<std::shared_ptr<const sq::Catalog>()>;
// The evaluator: vault, query, zone, limits, index generation and the
// results kept from the first (0: all, as under stages) to results before
// stages and the result limit.
using EvaluateFunc = std::function<base::Result<sq::SearchResults>(
    const base::Context&, const shared::note::domain::Vault&, const sq::Query&, const sq::Zone&, const sq::Limits&,
    const std::string&, int64_t)>;
// Completes the documents of results in place.
using FillDocumentsFunc = std::function<base::Result<void>(
    const base::Context&, const shared::note::domain::Vault&, std::vector<sq::SearchResult>&)>;
// Applies the query's stages to the results in place.
using StagesFunc = std::function<base::Result<void>(const base::Context&, const shared::note::domain::Vault&,
                                                    const sq::Query&, sq::SearchResults&, const sq::Request&)>;

// Built once by the composition; keeps nothing between queries.
class FindSearchResults {
 public:
  // Limits all zero take the defaults; a missing catalog function answers
  // the built-in catalog; a missing clock reads dates in UTC.
  FindSearchResults(std::shared_ptr<const port::search::QueryParser> parser, CatalogFunc catalog,
                    std::shared_ptr<const port::search::QueryClock> clock, EvaluateFunc evaluate,
                    FillDocumentsFunc fill_documents, StagesFunc stages, sq::Limits limits);

  // The ranked results, at most the request's limit (0: DefaultLimit, or
  // MaxLimit under a top stage; never above MaxLimit). Parse problems come
  // as a ParseError. A context that ended while the query ran answers its
  // error, even when the evaluation completed, as a CanceledSearchError with
  // what was found by then.
  base::Result<sq::SearchResults> Execute(const base::Context& ctx, const shared::note::domain::Vault& vault,
                                          const sq::Request& request) const;

  // The text checked, parsed against the current catalog and normalised in
  // zone; the first failure ends it.
  base::Result<sq::Query> Parse(std::string_view text, const sq::Zone& zone) const;

  const sq::Limits& limits() const { return limits_; }

 private:
  int ChooseLimit(const sq::Query& query, int requested) const;

  std::shared_ptr<const port::search::QueryParser> parser_;
  CatalogFunc catalog_;
  std::shared_ptr<const port::search::QueryClock> clock_;
  EvaluateFunc evaluate_;
  FillDocumentsFunc fill_documents_;
  StagesFunc stages_;
  sq::Limits limits_;
};

}  // namespace quorl::core::kernel::usecase::searchquery
