/*
 * Answers the page's text searches, name searches and queries over the vault the window currently
 * shows. The three share one course: take the vault, return an empty answer when there is none,
 * register the search under the page's id, run it under the context that registration gives, and
 * copy the findings into wire messages. The cancel call reaches a running search through the same
 * registry and id. Failures pass through one function that separates cancelled searches from
 * broken ones.
 */
#include "core/kernel/adapter/window/searchsvc/searchsvc.h"

#include <algorithm>
#include <limits>

#include "base/format.h"
#include "base/scope_exit.h"
#include "base/unicode.h"
#include "core/kernel/domain/searchquery/problems.h"
#include "core/kernel/domain/snippet/snippet.h"
#include "shared/protocol/connect/error.h"

namespace quorl::core::kernel::adapter::window::searchsvc {

using connect::Code;

namespace {

// A search cancelled by the page, by its cancel or by a cancel that came
// first, answers canceled; any other failure is internal.
base::Error SearchError(const base::Context& ctx, const base::Error& err) {
  // The context is asked first, so whatever error a search returns after its cancellation still
  // counts as canceled, and the context's own reason is the one sent. An exceeded deadline is also
  // reported as canceled.
  if (ctx.Done() || base::Is(err, base::ErrCanceled()) || base::Is(err, base::ErrDeadlineExceeded())) {
    return connect::WrapError(Code::kCanceled, ctx.Done() ? ctx.Err() : err);
  }
  return connect::WrapError(Code::kInternal, err);
}

// "note" is the type every note has unless it says otherwise: written empty.
std::string WireType(const NoteType& type) {
  return type.str() == shared::note::domain::kDefaultNoteType ? std::string() : type.str();
}

void SetRange(v1::Range& out, int64_t start, int64_t end) {
  out.set_start(static_cast<int32_t>(start));
  out.set_end(static_cast<int32_t>(end));
}

constexpr int64_t kMaxInt32 = std::numeric_limits<int32_t>::max();

// Positions of query problems are bent into range instead of refused, since the message matters
// more than an exact place: -1 becomes 0 and 3000000000 becomes 2147483647.
int32_t Capped(int64_t n) { return static_cast<int32_t>(std::clamp<int64_t>(n, 0, kMaxInt32)); }

// A query result as the wire carries it; offsets or a line beyond 32 bits
// are refused rather than sent cut.
base::Result<void> WriteQueryResult(const domain::searchquery::SearchResult& r, v1::SearchResult& out) {
  // Must come before the narrowing casts below. The end is tested as well as the start: 2147483000
  // + 1000 gives 2147484000, which is above 2147483647 and is refused although both numbers fit
  // alone.
  if (r.Start < 0 || r.Length < 0 || r.Start + r.Length > kMaxInt32 || r.MatchLine > kMaxInt32) {
    return base::Fail(connect::NewError(Code::kOutOfRange,
                                        base::Sprintf("the result of %s at %d+%d, line %d, exceeds the 32-bit range",
                                                      r.Document.Path, r.Start, r.Length, r.MatchLine)));
  }
  out.set_path(r.Document.Path);
  out.set_text(r.Text);
  out.set_place_label(r.PlaceLabel);
  out.set_match_line(static_cast<int32_t>(r.MatchLine));
  out.set_selector(r.Selector.str());
  out.set_kind(r.Document.Kind);
  out.set_title(r.Document.Title);
  if (r.Score) out.set_score(*r.Score);
  out.set_is_whole_file(r.IsWholeFile());
  // A result for a whole file carries the flag and no range, so a reader has to look at the flag
  // first.
  if (!r.IsWholeFile()) SetRange(*out.mutable_byte_range(), r.Start, r.Start + r.Length);
  if (r.Document.SourceKind.str() == "note") {
    out.mutable_note()->set_path(r.Document.Path);
    out.mutable_note()->set_title(r.Document.Title);
  }
  return base::Ok();
}

}  // namespace

std::optional<Mode> ReadMode(v1::SearchMode mode) {
  switch (mode) {
    case v1::SEARCH_MODE_WORDS:
      return Mode::kWords;
    case v1::SEARCH_MODE_MEANING:
      return Mode::kMeaning;
    case v1::SEARCH_MODE_NAMES:
      return Mode::kNames;
    case v1::SEARCH_MODE_HYBRID:
      return Mode::kAll;
    // Catches an unset mode and numbers this build does not know; SearchText turns the empty
    // result into an invalid argument.
    default:
      return std::nullopt;
  }
}

base::Result<connect::Response<v1::SearchTextResponse>> Handler::SearchText(
    const base::Context& ctx, const connect::Request<v1::SearchTextRequest>& request) {
  const v1::SearchTextRequest& in = request.msg();
  connect::Response<v1::SearchTextResponse> response;
  // Read once, so the whole search stays with one vault even if the window switches to another
  // meanwhile.
  const Vault vault = p_.vaults->GetCurrentVault();
  // Comes before the mode check, so a blank query gets an empty answer even without a valid mode.
  if (base::TrimSpace(in.query()).empty() || vault.ID.str().empty()) return response;
  const std::optional<Mode> mode = ReadMode(in.mode());
  if (!mode) return base::Fail(connect::NewError(Code::kInvalidArgument, "a search requires a mode"));

  // From here on the work uses search_ctx, not ctx: it is the context tied to the search id, and a
  // search run under ctx would miss the page's cancel.
  auto [search_ctx, end] = p_.searches.Start(ctx, in.search_id());
  // Ends the search's registration on every way out.
  const base::ScopeExit ending([end = std::move(end)] {
    if (end) end();
  });
  // The cancel may have arrived before the search itself, so the context can be done already; this
  // spares the work.
  if (search_ctx.Done()) return base::Fail(connect::WrapError(Code::kCanceled, search_ctx.Err()));
  auto found = p_.texts.Execute(search_ctx, vault, in.query(), *mode, in.limit());
  if (!found) return base::Fail(SearchError(search_ctx, found.error()));

  for (const SearchResult& r : found->Results) {
    v1::SearchResult& out = *response.mutable_msg()->add_found();
    auto [text, ranges] = domain::snippet::CutSnippet(r.Text, r.MatchOffset, in.query());
    out.set_text(std::move(text));
    for (const shared::note::domain::UnitRange& range : ranges) SetRange(*out.add_match_ranges(), range.Start, range.End);
    out.set_path(r.Path);
    out.set_place_label(r.PlaceLabel);
    out.set_match_line(static_cast<int32_t>(r.MatchLine));
    out.set_selector(r.Selector.str());
    // Covers the whole passage found, not the snippet cut from it: start 120 and length 30 go out
    // as 120 to 150.
    SetRange(*out.mutable_byte_range(), r.Start, r.Start + r.Length);
    auto note = found->Notes.find(r.Path);
    if (note == found->Notes.end()) continue;  // not a note: no note, type or tab kind
    out.mutable_note()->set_path(note->second.Path);
    out.mutable_note()->set_title(note->second.Title);
    if (auto type = found->Types.find(r.Path); type != found->Types.end()) out.set_type(WireType(type->second));
    if (auto kind = found->TabKinds.find(r.Path); kind != found->TabKinds.end()) out.set_tab_kind(kind->second);
  }
  return response;
}

base::Result<connect::Response<v1::SearchNamesResponse>> Handler::SearchNames(
    const base::Context& ctx, const connect::Request<v1::SearchNamesRequest>& request) {
  const v1::SearchNamesRequest& in = request.msg();
  connect::Response<v1::SearchNamesResponse> response;
  const Vault vault = p_.vaults->GetCurrentVault();
  // Only a missing vault ends the call early. An empty query goes on to the name search, unlike in
  // SearchText.
  if (vault.ID.str().empty()) return response;

  auto [search_ctx, end] = p_.searches.Start(ctx, in.search_id());
  const base::ScopeExit ending([end = std::move(end)] {
    if (end) end();
  });
  if (search_ctx.Done()) return base::Fail(connect::WrapError(Code::kCanceled, search_ctx.Err()));
  auto found = p_.names.Execute(search_ctx, vault, in.query(), in.limit());
  if (!found) return base::Fail(SearchError(search_ctx, found.error()));

  for (const NameMatch& m : found->Matches) {
    v1::NameMatch& out = *response.mutable_msg()->add_found();
    out.mutable_note()->set_path(m.Path);
    out.mutable_note()->set_title(m.Title);
    for (const shared::note::domain::UnitRange& range : m.Ranges) SetRange(*out.add_ranges(), range.Start, range.End);
    out.set_type(WireType(m.Type));
    if (auto kind = found->TabKinds.find(m.Path); kind != found->TabKinds.end()) out.set_tab_kind(kind->second);
    // The line belongs to the heading, so a match without a heading sends neither.
    if (!m.Heading.empty()) {
      out.mutable_heading()->set_text(m.Heading);
      out.mutable_heading()->set_line(static_cast<int32_t>(m.Line));
    }
  }
  return response;
}

base::Result<connect::Response<v1::RunQueryResponse>> Handler::RunQuery(
    const base::Context& ctx, const connect::Request<v1::RunQueryRequest>& request) {
  const v1::RunQueryRequest& in = request.msg();
  connect::Response<v1::RunQueryResponse> response;
  const Vault vault = p_.vaults->GetCurrentVault();
  if (base::TrimSpace(in.query()).empty() || vault.ID.str().empty()) return response;
  // Asked only after the blank cases, so an empty query gets an empty answer even in a window
  // without queries.
  if (!p_.queries) return base::Fail(connect::NewError(Code::kUnimplemented, "this window runs no queries"));

  auto [search_ctx, end] = p_.searches.Start(ctx, in.search_id());
  const base::ScopeExit ending([end = std::move(end)] {
    if (end) end();
  });
  if (search_ctx.Done()) return base::Fail(connect::WrapError(Code::kCanceled, search_ctx.Err()));
  // A negative limit is raised to 0 before it is handed on.
  auto found = p_.queries->Run(search_ctx, vault, in.query(), std::max(in.limit(), 0));
  if (!found) {
    // A query that cannot run is an answer: its problems, each in its place.
    const auto* parse = base::As<domain::searchquery::ParseError>(found.error());
    // Cancellation wins over a parse error, so a page that gave up on the search gets canceled and
    // no list of problems.
    if (!parse || search_ctx.Done()) return base::Fail(SearchError(search_ctx, found.error()));
    for (const domain::searchquery::Problem& p : parse->Problems) {
      v1::QueryProblem& out = *response.mutable_msg()->add_problems();
      out.set_line(Capped(p.Position.Line));
      out.set_column(Capped(p.Position.Column));
      out.set_end_line(Capped(p.End.Line));
      out.set_end_column(Capped(p.End.Column));
      out.set_message(p.Message);
      out.set_suggestion(p.Suggestion);
    }
    // Without this, a parse error that lists no problems would look like a query that ran and
    // found nothing. The one added carries the message but no position.
    if (parse->Problems.empty()) response.mutable_msg()->add_problems()->set_message(found.error().Message());
    return response;
  }
  for (const domain::searchquery::SearchResult& r : found->Results) {
    // One result out of range fails the whole call, and the results already added are dropped with
    // the response.
    QUORL_RETURN_IF_ERROR(WriteQueryResult(r, *response.mutable_msg()->add_found()));
  }
  for (const std::string& warning : found->Warnings) response.mutable_msg()->add_warnings(warning);
  return response;
}

base::Result<connect::Response<v1::CancelSearchResponse>> Handler::CancelSearch(
    const base::Context&, const connect::Request<v1::CancelSearchRequest>& request) {
  // The page gets the same empty response whether or not a search was running under that id.
  p_.searches.Cancel(request.msg().search_id());
  return connect::Response<v1::CancelSearchResponse>();
}

}  // namespace quorl::core::kernel::adapter::window::searchsvc
