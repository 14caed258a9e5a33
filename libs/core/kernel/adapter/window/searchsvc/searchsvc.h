// The window's SearchService, what the page's search box calls: notes and
// headings by name, the shown vault's text in one of four modes with a
// snippet around each hit, a query of the query language run once with the
// problems of one that cannot run, and the cancel of a search the page no
// longer wants, which may come before the search itself.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/context.h"
#include "base/result.h"
#include "core/kernel/adapter/window/page/page.h"
#include "core/kernel/port/search/window_finds.h"
#include "quorl/v1/quorlv1connect/search.connect.h"
#include "shared/note/domain/chunk.h"
#include "shared/note/domain/note.h"

namespace quorl::core::kernel::adapter::window::searchsvc {

namespace v1 = quorl::v1;
namespace connect = shared::protocol::connect;
using shared::note::domain::NameMatch;
using shared::note::domain::NoteType;
using shared::note::domain::SearchResult;
using shared::note::domain::Vault;

// The rankers a search asks, numbered as the search numbers them (not as
// the wire does).
using port::search::Mode;

// The wire's mode as a search mode; none for an unspecified or unknown one.
std::optional<Mode> ReadMode(v1::SearchMode mode);

// The search use cases the handler calls, lent by the window that owns them.
struct SearchParts {
  std::shared_ptr<page::PageSession> vaults;  // required
  const port::search::NameFinder& names;
  const port::search::TextFinder& texts;
  const port::search::TypedQueries* queries = nullptr;  // null: the window runs no queries
  port::search::SearchCancels& searches;                // this handler's own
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
