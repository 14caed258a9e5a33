// The window's SearchService, what the page's search box calls: notes and
// headings by name, the shown vault's text in one of four modes with a
// snippet around each hit, a query of the query language run once with the
// problems of one that cannot run, and the cancel of a search the page no
// longer wants, which may come before the search itself.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "core/kernel/adapter/window/page/page.h"
#include "core/kernel/domain/searchquery/records.h"
#include "core/kernel/port/search/window_finds.h"
#include "quorl/v1/quorlv1connect/search.connect.h"
#include "shared/note/domain/chunk.h"
#include "shared/note/domain/note.h"
#include "shared/note/domain/ranges.h"

namespace quorl::core::kernel::adapter::window::searchsvc {

namespace v1 = quorl::v1;
namespace connect = shared::protocol::connect;
using shared::note::domain::NameMatch;
using shared::note::domain::NoteRef;
using shared::note::domain::NoteType;
using shared::note::domain::SearchResult;
using shared::note::domain::UnitRange;
using shared::note::domain::Vault;

// The rankers a search asks, numbered as the search numbers them (not as
// the wire does).
using port::search::Mode;

// The wire's mode as a search mode; none for an unspecified or unknown one.
std::optional<Mode> ReadMode(v1::SearchMode mode);

using port::search::NamesFound;
using port::search::TextFound;

// The results of one query, ranked and cut to its limit.
struct QueryFound {
  std::vector<domain::searchquery::SearchResult> Results;
  std::vector<std::string> Warnings;
};

// A snippet of a hit's text and its matched ranges, in UTF-16 code units.
using Snippet = std::pair<std::string, std::vector<UnitRange>>;

// The search use cases; a limit below 1 counts as 20 and above 200 as 200.
struct SearchCalls {
  std::function<base::Result<NamesFound>(const base::Context&, const Vault&, std::string_view query, int64_t limit)>
      FindNames;
  std::function<base::Result<TextFound>(const base::Context&, const Vault&, std::string_view query, Mode mode,
                                        int64_t limit)>
      FindText;
  // The snippet around the match at the byte offset of the text.
  std::function<Snippet(std::string_view text, int64_t offset, std::string_view query)> CutSnippet;
  // The query language's one-shot run; a limit of 0 takes its default. A
  // query that cannot run fails with its ParseError. Empty: the window runs
  // no queries.
  std::function<base::Result<QueryFound>(const base::Context&, const Vault&, std::string_view query, int limit)>
      RunQuery;
};

// Cancels searches by the id the page gave them.
class Cancels {
 public:
  virtual ~Cancels() = default;
  // The context to search under and the function that ends the search's
  // registration; a context done already when the cancel came first.
  virtual std::pair<base::Context, std::function<void()>> Start(const base::Context& ctx, const std::string& id) = 0;
  virtual void Cancel(const std::string& id) = 0;
};

struct SearchParts {
  std::shared_ptr<page::PageSession> vaults;  // required
  SearchCalls calls;                           // required
  std::shared_ptr<Cancels> searches;           // required; this handler's own
};

class Handler final : public v1::quorlv1connect::SearchServiceHandler {
 public:
  explicit Handler(SearchParts parts) : p_(std::move(parts)) {}

  base::Result<connect::Response<v1::SearchNamesResponse>> SearchNames(
      const base::Context& ctx, const connect::Request<v1::SearchNamesRequest>& request) override;
  base::Result<connect::Response<v1::SearchTextResponse>> SearchText(
      const base::Context& ctx, const connect::Request<v1::SearchTextRequest>& request) override;
  base::Result<connect::Response<v1::CancelSearchResponse>> CancelSearch(
      const base::Context& ctx, const connect::Request<v1::CancelSearchRequest>& request) override;
  base::Result<connect::Response<v1::RunQueryResponse>> RunQuery(
      const base::Context& ctx, const connect::Request<v1::RunQueryRequest>& request) override;

 private:
  SearchParts p_;
};

}  // namespace quorl::core::kernel::adapter::window::searchsvc
