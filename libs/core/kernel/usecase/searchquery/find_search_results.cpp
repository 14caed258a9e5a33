/*
 * Execute turns a request into a ranked list: ParseKept yields the normalised query, ChooseLimit
 * the length, and the evaluator the results. The order of the last steps depends on the query:
 * with stages, documents are completed, stages run, then the list is cut; without, the list is cut
 * first and only what remains is completed. The parsed queries are the state that calls share,
 * guarded by their own mutex and handed out as pointers to const.
 */
#include "core/kernel/usecase/searchquery/find_search_results.h"

#include <algorithm>

#include "core/kernel/domain/searchquery/catalog.h"
#include "core/kernel/domain/searchquery/normalize.h"

namespace quorl::core::kernel::usecase::searchquery {

QUORL_DEFINE_ERROR(ErrNegativeLimit, kInvalidArgument, "the limit of results is negative")

namespace {

// One non-zero field makes the whole value count as given, and its zeros then stand: with only
// MaxQueryBytes set, MaxLimit stays 0 and ChooseLimit answers 0. A field added to sq::Limits
// belongs in this test too, or a value setting only that field is replaced by the defaults.
bool IsAllZero(const sq::Limits& l) {
  return l.MaxQueryBytes == 0 && l.MaxConditions == 0 && l.MaxConditionBytes == 0 && l.MaxDepth == 0 &&
         l.MaxPathPrefixes == 0 && l.CandidatesPerCondition == 0 && l.MaxCandidates == 0 && l.MaxDocuments == 0 &&
         l.ExactScanChunks == 0 && l.CoarseOversample == 0 && l.MaxCoarseCandidates == 0 &&
         l.MergeGapBytes == 0 && l.DefaultLimit == 0 && l.MaxLimit == 0 && l.MaxLinkDepth == 0;
}

// Every call answers the same pointer. ParsedQueries compares catalogs by address, so a fresh copy
// per call would never match a kept query.
std::shared_ptr<const sq::Catalog> BuiltinCatalog() {
  static const auto builtin = std::make_shared<const sq::Catalog>(sq::Catalog{sq::GetBuiltinCatalog()});
  return builtin;
}

}  // namespace

FindSearchResults::FindSearchResults(const port::search::QueryParser& parser,
                                     const port::search::QueryCatalog* catalog, const port::search::QueryClock* clock,
                                     const port::search::QueryEvaluator& evaluator,
                                     const port::search::QueryStages* stages, sq::Limits limits)
    : parser_(parser),
      catalog_(catalog),
      clock_(clock),
      evaluator_(evaluator),
      stages_(stages),
      limits_(IsAllZero(limits) ? sq::Limits{} : limits) {}

base::Result<sq::Query> FindSearchResults::Parse(std::string_view text, const sq::Zone& zone) const {
  QUORL_ASSIGN_OR_RETURN(std::shared_ptr<const sq::Query> query, ParseKept(text, zone));
  return *query;
}

base::Result<std::shared_ptr<const sq::Query>> FindSearchResults::ParseKept(std::string_view text,
                                                                            const sq::Zone& zone) const {
  QUORL_RETURN_IF_ERROR(sq::CheckQueryText(text, limits_.MaxQueryBytes));
  // Read once, so that lookup, parse and keeping use one catalog even if the current one changes
  // meanwhile.
  std::shared_ptr<const sq::Catalog> catalog = catalog_ ? catalog_->CurrentCatalog() : nullptr;
  if (!catalog) catalog = BuiltinCatalog();
  // The lock is held inside Find and Keep but not between them, so a slow parse does not hold up
  // other searches.
  if (auto kept = parsed_->Find(text, zone, catalog)) return kept;
  QUORL_ASSIGN_OR_RETURN(sq::RawNode raw, parser_.ParseQuery(text, *catalog));
  QUORL_ASSIGN_OR_RETURN(sq::Query normal, sq::Normalize(raw, limits_, zone));
  auto query = std::make_shared<const sq::Query>(std::move(normal));
  parsed_->Keep(text, zone, std::move(catalog), query);
  return query;
}

std::shared_ptr<const sq::Query> FindSearchResults::ParsedQueries::Find(
    std::string_view text, const sq::Zone& zone, const std::shared_ptr<const sq::Catalog>& catalog) {
  std::lock_guard lock(mu_);
  auto at = by_text_.find(text);
  if (at == by_text_.end()) return nullptr;
  const Entry& entry = *at->second;
  if (entry.zone != zone || entry.catalog != catalog) return nullptr;
  // Splicing relinks the node without moving the entry, so the iterators and text views in
  // by_text_ stay valid, as does the reference used below.
  entries_.splice(entries_.begin(), entries_, at->second);
  return entry.query;
}

void FindSearchResults::ParsedQueries::Keep(std::string_view text, const sq::Zone& zone,
                                           std::shared_ptr<const sq::Catalog> catalog,
                                           std::shared_ptr<const sq::Query> query) {
  std::lock_guard lock(mu_);
  // A text parsed again (in another zone, against another catalog, or by
  // two queries at once) replaces its entry.
  if (auto at = by_text_.find(text); at != by_text_.end()) {
    auto entry = at->second;
    // The map goes first: its key views the text that the list entry owns.
    by_text_.erase(at);
    entries_.erase(entry);
  }
  entries_.push_front(Entry{std::string(text), zone, std::move(catalog), std::move(query)});
  // The key must view the entry's own copy, since the caller's text may not outlive this call.
  by_text_.emplace(entries_.front().text, entries_.begin());
  while (entries_.size() > kParsedQueries) {
    by_text_.erase(entries_.back().text);
    entries_.pop_back();
  }
}

// If MaxLimit were 100 and DefaultLimit 20, a request for 500 would get 100, and a request for 0
// would get 100 under a top stage and 20 otherwise.
int FindSearchResults::ChooseLimit(const sq::Query& query, int requested) const {
  if (requested > 0) return std::min(requested, limits_.MaxLimit);
  if (query.HasStage(sq::StageKind::kTop)) return limits_.MaxLimit;
  return limits_.DefaultLimit;
}

base::Result<sq::SearchResults> FindSearchResults::Execute(const base::Context& ctx,
                                                           const shared::note::domain::Vault& vault,
                                                           const sq::Request& request) const {
  if (ctx.Done()) return base::Fail(ctx.Err());
  if (request.Limit < 0) return base::Fail(base::Errorf("%w: %d", ErrNegativeLimit(), request.Limit));
  sq::Zone zone;
  if (clock_) {
    if (auto local = clock_->LocalZone()) zone = *local;
  }
  QUORL_ASSIGN_OR_RETURN(std::shared_ptr<const sq::Query> parsed, ParseKept(request.Text, zone));
  // parsed keeps the query alive to the end of the search, even if another search drops its entry.
  const sq::Query& query = *parsed;
  const bool staged = !query.Stages.empty();
  // Raising a negative limit to 0 matters before the cast, which would turn it into a huge size.
  const auto limit = static_cast<size_t>(std::max(ChooseLimit(query, request.Limit), 0));
  // Stages see every result; otherwise only the kept ones matter.
  QUORL_ASSIGN_OR_RETURN(sq::SearchResults results,
                         evaluator_.Execute(ctx, vault, query, zone, limits_, request.IndexGeneration,
                                             staged ? 0 : static_cast<int64_t>(limit)));
  if (staged) {
    QUORL_RETURN_IF_ERROR(evaluator_.FillDocuments(ctx, vault, results.Results));
    if (stages_) {
      QUORL_RETURN_IF_ERROR(stages_->Execute(ctx, vault, query, results, request));
    }
  }
  // Also empties the list for a limit of 0, which the evaluator takes as no bound.
  if (results.Results.size() > limit) results.Results.resize(limit);
  if (!staged) {
    QUORL_RETURN_IF_ERROR(evaluator_.FillDocuments(ctx, vault, results.Results));
  }
  // A search whose context ended while it ran is cancelled, and answers
  // what it found with the cancellation.
  if (ctx.Done()) return base::Fail(base::MakeError<CanceledSearchError>(ctx.Err(), std::move(results)));
  return results;
}

}  // namespace quorl::core::kernel::usecase::searchquery
