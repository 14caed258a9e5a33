/*
 * Answers one search by asking its rankers at the same time, each filling its own slot, then
 * fusing the filled slots and reading the passages of the results kept. A failing word or name
 * ranker ends the search, while a meaning source runs on a detached thread under a timeout and its
 * failure is only reported. Merge adds up reciprocal ranks per chunk; Combine applies the per-file
 * and total limits and folds scores by place. Slots are numbered before any ranker runs, so the
 * outcome does not depend on which one finishes first.
 */
#include "core/kernel/usecase/search/search.h"

#include <algorithm>
#include <map>
#include <set>
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "base/format.h"
#include "base/signal.h"
#include "core/kernel/usecase/search/passages.h"
#include "core/kernel/usecase/search/run.h"

namespace quorl::core::kernel::usecase::search {

namespace {

using shared::note::domain::ChunkID;

// Both index rankers build their query here, so a new filter in Query reaches them only if it is
// copied here too. Floor is left out because it applies to meaning sources.
domain::source::LexicalQuery LexicalOf(const Query& query) {
  return domain::source::LexicalQuery{.Text = query.Text,
                                      .Kinds = query.Kinds,
                                      .PathPrefix = query.PathPrefix,
                                      .Limit = query.Limit,
                                      .IsGrowing = query.IsGrowing,
                                      .IsRaw = false,
                                      .PerSource = query.Each};
}

// A result's place: path, start and length.
using Place = std::tuple<std::string, int64_t, int64_t>;

// Chunks with different ids can share a place; Combine uses this key to keep only one of them.
Place PlaceOf(const SearchResult& r) { return {r.Path, r.Start, r.Length}; }

// The answer box of one call to a meaning source: room for one answer, so a
// call that was given up never blocks.
struct Answer {
  std::mutex mu;
  // Stays empty when the call found its context done before it began to rank.
  std::optional<base::Result<Ranking>> ranking;
  base::Signal ready;
};

}  // namespace

base::Result<Ranking> Words::Rank(const base::Context& ctx, const Vault& vault, const Query& query) {
  QUORL_ASSIGN_OR_RETURN(auto results, index_->FindLexical(ctx, vault.ID, LexicalOf(query)));
  return Ranking{.Results = std::move(results), .IsLeading = false};
}

base::Result<Ranking> Names::Rank(const base::Context& ctx, const Vault& vault, const Query& query) {
  QUORL_ASSIGN_OR_RETURN(auto results, index_->GetNamedSections(ctx, vault.ID, LexicalOf(query)));
  return Ranking{.Results = std::move(results), .IsLeading = true};
}

base::Result<Ranking> Source::Rank(const base::Context& ctx, const Vault& vault, const Query& query) {
  const domain::searchsource::Description description = source_->Describe();
  if (!description.IsDescribed()) return Ranking{};
  const domain::searchsource::Place place{.VaultID = vault.ID, .Recipe = description.Recipe()};
  QUORL_ASSIGN_OR_RETURN(auto matches, source_->SearchChunks(ctx, place,
                                                              domain::searchsource::Query{.Text = query.Text,
                                                                                          .Kinds = query.Kinds,
                                                                                          .PathPrefix = query.PathPrefix,
                                                                                          .Limit = query.Limit,
                                                                                          .Floor = query.Floor}));
  // With no matches there is nothing to look up, so the index is not asked.
  if (matches.empty()) return Ranking{};
  std::vector<ChunkID> ids;
  std::unordered_map<std::string, double> scores;
  ids.reserve(matches.size());
  for (const auto& m : matches) {
    ids.push_back(m.ChunkID);
    scores.try_emplace(m.ChunkID.str(), m.Score);  // the first score of a chunk matched twice
  }
  // The order the index returns here becomes the ranking: Merge scores by position and never looks
  // at Similarity.
  QUORL_ASSIGN_OR_RETURN(auto results, index_->GetEnclosingResults(ctx, vault.ID, ids));
  for (auto& r : results) {
    auto score = scores.find(r.ChunkID.str());
    if (score != scores.end()) r.Similarity = score->second;
  }
  return Ranking{.Results = std::move(results), .IsLeading = false};
}

Search Search::New(std::shared_ptr<port::search::LexicalQueries> index,
                   std::shared_ptr<port::vaultport::VaultReaders> readers,
                   std::shared_ptr<port::text::Readers> texts,
                   std::vector<std::shared_ptr<Participant>> sources,
                   std::shared_ptr<const port::search::SearchProblems> problems) {
  Search s;
  s.words_ = std::make_shared<Words>(index);
  s.names_ = std::make_shared<Names>(index);
  int64_t number = 0;
  for (auto& participant : sources) {
    auto source = std::make_shared<ExternalSource>();
    source->participant = std::move(participant);
    source->number = ++number;
    s.sources_.push_back(std::move(source));
  }
  s.readers_ = std::move(readers);
  // Execute dereferences the text readers without a check, so null is replaced here. A null
  // problems is kept, and RankSource tests for it before each use.
  s.texts_ = texts ? std::move(texts) : std::make_shared<NoTextReaders>();
  s.problems_ = std::move(problems);
  return s;
}

base::Result<std::optional<Ranking>> Search::RankSource(const base::Context& ctx, const ExternalSource& source,
                                                        const Vault& vault, const Query& query) const {
  // The time limit covers the wait for a place as well as the call. With the default of 2 s, a
  // search that waits 1.5 s for a place leaves its source 0.5 s to answer.
  auto [limited, stop] = base::WithTimeout(ctx, SourceTimeout);
  std::optional<base::Result<Ranking>> answer;
  if (source.places.Acquire(limited)) {
    // The call owns copies of all it touches, so it may outlive this search;
    // it gives its place back when it ends.
    auto box = std::make_shared<Answer>();
    std::thread([box, places = source.places, participant = source.participant, ctx = limited, vault,
                 query]() {
      std::optional<base::Result<Ranking>> got;
      // The thread may get to run only after the limit has passed; the source is then not called
      // at all.
      if (!ctx.Done()) got = participant->Rank(ctx, vault, query);
      // The place is given back before the answer is posted, so it is already free when the
      // waiting search wakes.
      places.Release();
      std::lock_guard lock(box->mu);
      // The ranking must be stored before the signal fires, since the waiter reads the box as soon
      // as it wakes.
      box->ranking = std::move(got);
      box->ready.Fire();
    }).detach();
    // When the wait gives up, the box lives on through the thread's own pointer, and a late answer
    // is dropped along with it.
    if (box->ready.Wait(limited)) {
      std::lock_guard lock(box->mu);
      answer = std::move(box->ranking);
    }
  }
  base::Error failure;
  // The limit is checked first, so an answer that arrives just as time runs out is discarded. This
  // has to happen before stop(), which cancels the same context and would make every call look
  // given up.
  if (limited.Done()) {
    failure = limited.Err();
  } else if (!answer) {
    failure = limited.Err();
  } else if (!*answer) {
    failure = answer->error();
  }
  stop();  // a call still running is cancelled here
  // When the caller's own context has ended, the source is not to blame: the search fails and no
  // problem is reported.
  if (ctx.Done()) return base::Fail(ctx.Err());
  if (failure) {
    if (problems_) {
      // A timeout or cancellation does not say which source was slow, so its number is added, as
      // in "search source 2: ...". Other errors are passed on unchanged.
      const bool given_up = base::Is(failure, base::ErrDeadlineExceeded()) || base::Is(failure, base::ErrCanceled());
      problems_->ReportWordsAlone(given_up ? base::Errorf("search source %d: %w", source.number, failure) : failure);
    }
    return std::optional<Ranking>();
  }
  // Any successful answer clears the report, even an empty ranking from a source that describes no
  // model.
  if (problems_) problems_->ClearWordsAlone();
  return std::optional<Ranking>(std::move(**answer));
}

base::Result<std::vector<SearchResult>> Search::Execute(const base::Context& ctx, const Vault& vault,
                                                        std::string_view text, Parameters params) const {
  if (ctx.Done()) return base::Fail(ctx.Err());
  if (params.Limit < 1) params.Limit = 20;
  if (params.Each < 1) params.Each = 1;
  // The defaults apply only when no ranker was given a count: a Limit of 20 then asks for 100
  // chunks by words, 20 from each source and 20 names. If just one count is set, the others stay
  // at 0 and those rankers are not asked. Limit must be corrected before this point.
  if (params.Lexical < 1 && params.Sources < 1 && params.Named < 1) {
    params.Lexical = 5 * params.Limit;
    params.Sources = params.Limit;
    params.Named = params.Limit;
  }
  auto ask = [&](int64_t limit) {
    return Query{.Text = std::string(text),
                 .Kinds = params.Kinds,
                 .PathPrefix = params.PathPrefix,
                 .Limit = limit,
                 .IsGrowing = params.IsGrowing,
                 .Floor = params.Floor,
                 .Each = params.Each};
  };

  // One slot per ranker asked, in asking order; a slot left empty gives no
  // ranking.
  std::vector<std::optional<Ranking>> slots;
  std::vector<std::function<base::Result<void>(const base::Context&)>> asks;
  auto ask_ranker = [&](std::shared_ptr<Participant> participant, Query query) {
    // The step keeps an index and not a pointer, because slots may reallocate while more rankers
    // are added. Once the steps run, the vector no longer grows and each step writes only its own
    // element, so no lock is needed. Capturing slots and vault by reference holds because RunSteps
    // returns only after every step taken has ended.
    const size_t at = slots.size();
    slots.emplace_back();
    asks.push_back([&slots, &vault, participant = std::move(participant), query = std::move(query),
                    at](const base::Context& ctx) -> base::Result<void> {
      QUORL_ASSIGN_OR_RETURN(auto ranking, participant->Rank(ctx, vault, query));
      slots[at] = std::move(ranking);
      return base::Ok();
    });
  };
  if (params.Lexical > 0) ask_ranker(words_, ask(params.Lexical));
  if (params.Named > 0) ask_ranker(names_, ask(params.Named));
  if (params.Sources > 0) {
    for (const auto& source : sources_) {
      const size_t at = slots.size();
      slots.emplace_back();
      asks.push_back([this, &slots, &vault, source, query = ask(params.Sources),
                      at](const base::Context& ctx) -> base::Result<void> {
        QUORL_ASSIGN_OR_RETURN(auto ranking, RankSource(ctx, *source, vault, query));
        slots[at] = std::move(ranking);
        return base::Ok();
      });
    }
  }
  // Every ranker at once, the first on the caller's task.
  QUORL_RETURN_IF_ERROR(
      RunSteps(ctx, asks.size(), 0, [&](const base::Context& ctx, size_t i) { return asks[i](ctx); }));
  // The context can end after the last ranker succeeded, so it is checked again before any passage
  // is read.
  if (ctx.Done()) return base::Fail(ctx.Err());
  std::vector<Ranking> rankings;
  // Keeps the asking order: words, names, then sources by number. Merge depends on it, as it keeps
  // the first result it meets for a chunk.
  for (auto& s : slots) {
    if (s) rankings.push_back(std::move(*s));
  }
  std::vector<SearchResult> chosen = Combine(rankings, params.Each, params.Limit);
  return ReadPassages(ctx, *readers_, *texts_, vault, text, chosen, Extractors);
}

// A chunk ranked first in one list and third in another scores 1/61 + 1/63, about 0.032, and so
// beats a chunk that is first in one list only, at about 0.016. The map holds positions in fused,
// which stay valid while the vector grows.
std::vector<Fused> Merge(const std::vector<Ranking>& rankings) {
  std::unordered_map<std::string, size_t> at;
  std::vector<Fused> fused;
  for (const Ranking& ranking : rankings) {
    for (size_t i = 0; i < ranking.Results.size(); ++i) {
      const SearchResult& r = ranking.Results[i];
      const double gain = 1.0 / (61.0 + static_cast<double>(i));
      auto [it, fresh] = at.try_emplace(r.ChunkID.str(), fused.size());
      if (fresh) {
        fused.push_back(Fused{r, gain});
      } else {
        fused[it->second].Score += gain;
      }
    }
  }
  // Path and chunk id settle equal scores, so the same rankings give the same order on every run.
  std::stable_sort(fused.begin(), fused.end(), [](const Fused& a, const Fused& b) {
    if (a.Score != b.Score) return a.Score > b.Score;
    if (a.Result.Path != b.Result.Path) return a.Result.Path < b.Result.Path;
    return a.Result.ChunkID.str() < b.Result.ChunkID.str();
  });
  return fused;
}

std::vector<SearchResult> Combine(const std::vector<Ranking>& rankings, int64_t each, int64_t limit) {
  const std::vector<Fused> fused = Merge(rankings);

  // Cutting: a file's leading hit is offered where the file first occurs.
  std::unordered_map<std::string, const SearchResult*> leading;
  for (const Ranking& ranking : rankings) {
    if (!ranking.IsLeading) continue;
    // Results come best first and try_emplace keeps the first one, so this is the file's best name
    // hit. The pointers go into rankings, which is not changed here.
    for (const SearchResult& r : ranking.Results) leading.try_emplace(r.Path, &r);
  }
  std::unordered_set<std::string> offered_lead;
  std::set<Place> taken_places;
  std::unordered_map<std::string, int64_t> per_file;
  std::vector<SearchResult> kept;
  // The order of the checks matters: a result refused by the file's cap does not claim its place,
  // and one whose place is taken does not use up the file's count.
  auto offer = [&](const SearchResult& r) {
    if (static_cast<int64_t>(kept.size()) >= limit) return;
    if (per_file[r.Path] >= each) return;
    if (!taken_places.insert(PlaceOf(r)).second) return;
    ++per_file[r.Path];
    kept.push_back(r);
  };
  for (const Fused& f : fused) {
    if (static_cast<int64_t>(kept.size()) >= limit) break;
    const SearchResult& r = f.Result;
    auto lead = leading.find(r.Path);
    // With each at 1, a file whose body chunk is fused first and whose name hit comes fifth keeps
    // the name hit, in first position, and the body chunk is refused. With each at 2 both stay,
    // the name hit ahead. When the name hit's own turn comes later, its place is already taken.
    if (lead != leading.end() && offered_lead.insert(r.Path).second) offer(*lead->second);
    offer(r);
  }

  // Score folding: the best of each score over every result at a place.
  std::map<Place, std::pair<std::optional<double>, std::optional<double>>> best;
  // Reads the rankings and not the fused list, because Merge drops the scores carried by later
  // results for the same chunk.
  for (const Ranking& ranking : rankings) {
    for (const SearchResult& r : ranking.Results) {
      auto& [similarity, word] = best[PlaceOf(r)];
      if (r.Similarity && (!similarity || *r.Similarity > *similarity)) similarity = r.Similarity;
      if (r.WordScore && (!word || *r.WordScore > *word)) word = r.WordScore;
    }
  }
  for (SearchResult& r : kept) {
    // Kept results come from the rankings, so their place already has an entry. A score that no
    // ranking gave stays empty.
    const auto& [similarity, word] = best[PlaceOf(r)];
    r.Similarity = similarity;
    r.WordScore = word;
  }
  return kept;
}

}  // namespace quorl::core::kernel::usecase::search
