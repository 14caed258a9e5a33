// The road of one query from its text to ranked results: the text checked,
// parsed against the current catalog and normalised, evaluated on one
// vault's index, its stages applied, its documents completed and the list cut
// to the result limit.
#pragma once

#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "core/kernel/domain/searchquery/records.h"
#include "core/kernel/port/search/query_catalog.h"
#include "core/kernel/port/search/query_clock.h"
#include "core/kernel/port/search/query_parser.h"
#include "core/kernel/port/search/query_road.h"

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

// Built once by the composition; keeps nothing between queries but the
// last texts it parsed (see ParsedQueries).
class FindSearchResults final : public port::search::QuerySearch {
 public:
  // Limits all zero take the defaults; a missing catalog answers the
  // built-in one; a missing clock reads dates in UTC. The evaluator
  // (with its completion of documents) is required; without stages a
  // query's stages do nothing. All five are borrowed from the owner, which
  // keeps them past this.
  FindSearchResults(const port::search::QueryParser& parser, const port::search::QueryCatalog* catalog,
                    const port::search::QueryClock* clock, const port::search::QueryEvaluator& evaluator,
                    const port::search::QueryStages* stages, sq::Limits limits);

  // The ranked results, at most the request's limit (0: DefaultLimit, or
  // MaxLimit under a top stage; never above MaxLimit). Parse problems come
  // as a ParseError. A context that ended while the query ran answers its
  // error, even when the evaluation completed, as a CanceledSearchError with
  // what was found by then.
  base::Result<sq::SearchResults> Execute(const base::Context& ctx, const shared::note::domain::Vault& vault,
                                          const sq::Request& request) const override;

  // The text checked, parsed against the current catalog and normalised in
  // zone; the first failure ends it.
  base::Result<sq::Query> Parse(std::string_view text, const sq::Zone& zone) const;

  const sq::Limits& limits() const { return limits_; }

  // The most texts whose parse is kept.
  static constexpr size_t kParsedQueries = 64;

 private:
  // The queries last parsed, each under its text, zone and catalog, at most
  // kParsedQueries, the least recently asked dropped first: a query typed
  // again (a page turned, a list refreshed) is not parsed again. A catalog
  // that changes is a new one, and its entry holds it, so that another can
  // never take its address. Failed parses are not kept.
  class ParsedQueries {
   public:
    std::shared_ptr<const sq::Query> Find(std::string_view text, const sq::Zone& zone,
                                          const std::shared_ptr<const sq::Catalog>& catalog);
    void Keep(std::string_view text, const sq::Zone& zone, std::shared_ptr<const sq::Catalog> catalog,
              std::shared_ptr<const sq::Query> query);

   private:
    struct Entry {
      std::string text;
      sq::Zone zone;
      std::shared_ptr<const sq::Catalog> catalog;
      std::shared_ptr<const sq::Query> query;
    };
    std::mutex mu_;
    std::list<Entry> entries_;  // the most recent first
    std::unordered_map<std::string_view, std::list<Entry>::iterator> by_text_;  // views of the entries' texts
  };

  // Parse's query, from the kept ones when the same text was parsed in the
  // same zone against the same catalog.
  base::Result<std::shared_ptr<const sq::Query>> ParseKept(std::string_view text, const sq::Zone& zone) const;
  int ChooseLimit(const sq::Query& query, int requested) const;

  const port::search::QueryParser& parser_;
  const port::search::QueryCatalog* catalog_;  // null: the built-in one
  const port::search::QueryClock* clock_;      // null: UTC
  const port::search::QueryEvaluator& evaluator_;
  const port::search::QueryStages* stages_;    // null: stages do nothing
  sq::Limits limits_;
  std::unique_ptr<ParsedQueries> parsed_ = std::make_unique<ParsedQueries>();
};

}  // namespace quorl::core::kernel::usecase::searchquery
