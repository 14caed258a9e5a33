#include "core/kernel/usecase/searchquery/evaluate_query.h"

#include <algorithm>
#include <map>
#include <numeric>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "base/format.h"
#include "core/kernel/domain/searchquery/fusion.h"
#include "core/kernel/domain/searchquery/match.h"
#include "core/kernel/domain/searchquery/scope.h"
#include "core/kernel/usecase/searchquery/documents.h"
#include "core/kernel/usecase/searchquery/function_calls.h"
#include "core/kernel/usecase/searchquery/link_finder.h"
#include "core/kernel/usecase/searchquery/meaning.h"
#include "core/kernel/usecase/searchquery/places.h"
#include "core/kernel/usecase/searchquery/scorer.h"
#include "core/kernel/usecase/searchquery/words.h"

namespace quorl::core::kernel::usecase::searchquery {

namespace {

namespace nd = shared::note::domain;

bool HasMeaning(const sq::Query& query) {
  return std::any_of(query.Conditions.begin(), query.Conditions.end(),
                     [](const sq::Condition& c) { return c.IsMeaning; });
}

// Which scores took part, from the positive conditions alone.
sq::ScoreKind GetScoreKind(const sq::Query& query) {
  bool meaning = false;
  bool words = false;
  for (const sq::Condition& c : query.Conditions) {
    if (!c.IsPositive) continue;
    (c.IsMeaning ? meaning : words) = true;
  }
  if (meaning && words) return sq::ScoreKind::kFused;
  if (meaning) return sq::ScoreKind::kMeaning;
  if (words) return sq::ScoreKind::kWords;
  return sq::ScoreKind::kNone;
}

// The state of one evaluation and the steps that run on it; made for one
// query and dropped with it.
class Run {
 public:
  Run(const EvaluationPorts& ports, sq::Evaluation& req, const std::string& generation, int64_t first)
      : ports_(ports),
        req_(req),
        first_(first),
        calls_(ports.functions.get(), req.Query, req.Vault.ID.str(), generation, req.Limits),
        links_(ports.links ? std::make_optional<LinkFinder>(*ports.links, req) : std::nullopt),
        reader_(*ports.documents, *ports.contents, *ports.content_types, req, warnings_, calls_,
                links_ ? &*links_ : nullptr),
        places_(*ports.places, req.Vault.ID, reader_),
        meaning_(*ports.vectors, ports.source.get(), places_, req, warnings_),
        words_(*ports.documents, places_, req, warnings_) {}

  base::Result<sq::SearchResults> Execute(const base::Context& ctx) {
    QUORL_RETURN_IF_ERROR(reader_.FindSets(ctx));
    QUORL_RETURN_IF_ERROR(calls_.Find(ctx));
    req_.Found = calls_.Found();
    req_.Scopes = sq::GetScopes(req_.Query);
    QUORL_ASSIGN_OR_RETURN(std::vector<sq::Document> candidates, reader_.ListCandidateDocuments(ctx, first_));
    QUORL_RETURN_IF_ERROR(KeepWithoutExcludedWords(ctx, candidates));
    QUORL_ASSIGN_OR_RETURN(QueryVectors vectors, meaning_.Embed(ctx));
    QUORL_ASSIGN_OR_RETURN(auto lists, FindConditionCandidates(ctx, vectors));

    QUORL_ASSIGN_OR_RETURN(PlaceCache::United united, places_.Unite(ctx, lists, req_.Limits.MaxCandidates));
    if (united.IsDropped) {
      warnings_.push_back(base::Sprintf("the conditions found more than %d passages; the query was applied to the first %d",
                                        req_.Limits.MaxCandidates, req_.Limits.MaxCandidates));
    }
    std::vector<std::string> paths;
    std::unordered_set<std::string> seen;
    for (const Place& place : united.Places) {
      if (seen.insert(place.Path).second) paths.push_back(place.Path);
    }
    QUORL_RETURN_IF_ERROR(reader_.LoadDocuments(ctx, paths));
    if (IsPagedWords(candidates)) {
      QUORL_ASSIGN_OR_RETURN(std::vector<sq::SearchResult> results, EvaluateFirstFiles(ctx, united.Places, vectors));
      QUORL_RETURN_IF_ERROR(calls_.Match(ctx, paths));
      return Finish(std::move(results), united);
    }
    // The candidate notes' own texts wait for FillDocuments: only the
    // excerpts of the results kept are read.
    std::optional<std::map<std::string, FileText>> read;
    auto read_texts = [&](const base::Context& c) -> base::Result<const std::map<std::string, FileText>*> {
      QUORL_ASSIGN_OR_RETURN(auto got, ReadTexts(c, united.Places, {}, *ports_.readers, ports_.texts.get(), req_.Vault));
      read = std::move(got);
      return &*read;
    };
    Scorer scorer(*ports_.places, *ports_.matcher, *ports_.documents, req_, &words_.Scores(), &places_);
    QUORL_ASSIGN_OR_RETURN(ScoreRows rows, scorer.ScoreWhileReading(ctx, united.Places, read_texts, vectors));
    // Nothing to score reads nothing there.
    if (!read) QUORL_RETURN_IF_ERROR(read_texts(ctx));
    const std::map<std::string, FileText>& texts = *read;
    QUORL_RETURN_IF_ERROR(calls_.Match(ctx, paths));

    return Finish(EvaluatePlaces(united.Places, rows, texts, std::move(candidates), GetScoreKind(req_.Query)), united);
  }

 private:
  sq::SearchResults Finish(std::vector<sq::SearchResult> results, const PlaceCache::United& united) {
    sq::SearchResults out;
    out.ScoreKind = GetScoreKind(req_.Query);
    out.Results = std::move(results);
    out.Warnings = std::move(warnings_);
    for (std::string& w : calls_.Warnings()) out.Warnings.push_back(std::move(w));
    sq::Sort(out);
    out.Floor = req_.Floor;
    out.Candidates = static_cast<int64_t>(united.Places.size());
    return out;
  }

  // Whether only the first results are kept of a query whose one condition
  // is a positive words condition, met alone or beside document leaves: a
  // place's result is then its passage's word score when the passage
  // matches and its document passes, or nothing, and no document is a
  // result without a passage.
  bool IsPagedWords(const std::vector<sq::Document>& candidates) const {
    const sq::Query& query = req_.Query;
    if (first_ <= 0 || !candidates.empty() || !query.Calls.empty() || !query.Stages.empty()) return false;
    if (query.Conditions.size() != 1 || query.Conditions[0].IsMeaning || !query.Conditions[0].IsPositive) return false;
    auto is_words = [](const sq::Node& node) {
      return node.Operator == sq::Operator::kLeaf && node.Leaf.Kind == sq::LeafKind::kWords && !node.IsNegated;
    };
    if (is_words(query.Root)) return true;
    if (query.Root.Operator != sq::Operator::kAnd) return false;
    int words = 0;
    for (const sq::Node& child : query.Root.Children) {
      if (is_words(child)) {
        ++words;
      } else if (child.Operator != sq::Operator::kLeaf || child.Leaf.IsChunkLevel()) {
        return false;
      }
    }
    return words == 1;
  }

  // The results of the files that the first results can come from, for a
  // query IsPagedWords takes: no result of a file scores above its best
  // place's word score, so the files are taken best first, their texts read
  // and passages matched a few files at a time, until the first results
  // are known to beat every file left. The results kept are those the
  // whole evaluation would keep.
  base::Result<std::vector<sq::SearchResult>> EvaluateFirstFiles(const base::Context& ctx,
                                                                 const std::vector<Place>& places,
                                                                 const QueryVectors& vectors) {
    const sq::ScoreKind kind = GetScoreKind(req_.Query);
    // The word scores before any text is read.
    Scorer scorer(*ports_.places, *ports_.matcher, *ports_.documents, req_, &words_.Scores(), &places_);
    QUORL_ASSIGN_OR_RETURN(ScoreRows rows, scorer.ScoreWithoutPassages(ctx, places, vectors));
    struct File {
      std::optional<double> bound;  // the best score of its places
      std::vector<size_t> places;   // in the united order
    };
    std::map<std::string, File> by_path;
    std::vector<sq::ConditionScore> matched;  // each place's row, its passage taken to match
    for (size_t i = 0; i < places.size(); ++i) {
      matched.assign(rows[i].begin(), rows[i].end());
      matched[0].IsMatch = true;
      const sq::PassageMatch best = sq::Evaluate(req_.Query.Conditions, matched, req_.Floor, req_.Query.Root,
                                                 reader_.GetDocument(places[i].Path, places[i].Kind));
      if (!best.IsMatch) continue;  // its document fails: no passage of it is a result
      File& file = by_path[places[i].Path];
      if (file.places.empty() || sq::CompareScores(best.WordScore, file.bound) < 0) file.bound = best.WordScore;
      file.places.push_back(i);
    }
    std::vector<std::pair<const std::string*, const File*>> files;
    for (const auto& [path, file] : by_path) files.emplace_back(&path, &file);
    std::stable_sort(files.begin(), files.end(), [](const auto& a, const auto& b) {
      return sq::CompareScores(a.second->bound, b.second->bound) < 0;
    });
    const auto first = static_cast<size_t>(first_);
    constexpr size_t kFewestFiles = 8;
    std::map<std::string, FileText> texts;
    std::vector<size_t> taken;
    std::vector<sq::SearchResult> results;
    for (size_t next = 0; next < files.size();) {
      const size_t end = std::min(files.size(), next + std::max(kFewestFiles, first - std::min(first, results.size())));
      std::vector<size_t> batch;
      for (size_t f = next; f < end; ++f) batch.insert(batch.end(), files[f].second->places.begin(), files[f].second->places.end());
      next = end;
      std::vector<Place> batch_places;
      batch_places.reserve(batch.size());
      for (size_t i : batch) batch_places.push_back(places[i]);
      QUORL_ASSIGN_OR_RETURN(auto read, ReadTexts(ctx, batch_places, {}, *ports_.readers, ports_.texts.get(), req_.Vault));
      texts.merge(read);
      auto flags = ports_.matcher->MatchWords(ctx, req_.Query.Conditions[0].Text, Scorer::Passages(batch_places, texts));
      if (!flags) return base::Fail(GetWordsError(req_, 0, flags.error()));
      for (size_t k = 0; k < batch.size(); ++k) rows[batch[k]][0].IsMatch = k < flags->size() && (*flags)[k];
      taken.insert(taken.end(), batch.begin(), batch.end());
      std::sort(taken.begin(), taken.end());
      std::vector<Place> kept_places;
      ScoreRows kept_rows;
      for (size_t i : taken) {
        kept_places.push_back(places[i]);
        kept_rows.push_back(rows[i]);
      }
      results = EvaluatePlaces(kept_places, kept_rows, texts, {}, kind);
      if (results.size() < first || next >= files.size()) continue;
      // The results in their final order: score, path, start.
      std::vector<const sq::SearchResult*> order;
      order.reserve(results.size());
      for (const sq::SearchResult& r : results) order.push_back(&r);
      std::nth_element(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(first - 1), order.end(),
                       [](const sq::SearchResult* a, const sq::SearchResult* b) {
                         if (int c = sq::CompareScores(a->Score, b->Score)) return c < 0;
                         if (a->Document.Path != b->Document.Path) return a->Document.Path < b->Document.Path;
                         return a->Start < b->Start;
                       });
      // The last result kept comes before any result of the files left: it
      // scores above the best of them, or as high and before every path of
      // those that could tie it, which are left in path order.
      const sq::SearchResult& last = *order[first - 1];
      const int c = sq::CompareScores(last.Score, files[next].second->bound);
      if (c < 0 || (c == 0 && last.Document.Path < *files[next].first)) break;
    }
    return results;
  }

  // One candidate list per positive condition, in condition order.
  base::Result<std::vector<std::vector<ChunkID>>> FindConditionCandidates(const base::Context& ctx,
                                                                          const QueryVectors& vectors) {
    std::vector<std::vector<ChunkID>> lists;
    for (size_t i = 0; i < req_.Query.Conditions.size(); ++i) {
      const sq::Condition& condition = req_.Query.Conditions[i];
      if (!condition.IsPositive) continue;
      const int at = static_cast<int>(i);
      if (!condition.IsMeaning && req_.Query.Calls.empty()) {
        // Words list their scope only when its documents decide; plugin
        // calls are asked about every listing, so with calls it is listed
        // first as it always was.
        QUORL_ASSIGN_OR_RETURN(auto found, words_.FindWordsInScope(ctx, at, [&] {
          return reader_.ListScopeDocuments(ctx, req_.Scopes[i], false);
        }));
        lists.push_back(std::move(found));
        continue;
      }
      const int index = static_cast<int>(i);
      if (condition.IsMeaning) {
        // A scope of one kind told by the paths alone is not listed: its
        // kind's vectors are read whole and tested by path.
        QUORL_ASSIGN_OR_RETURN(auto kind, reader_.GetKindScope(ctx, req_.Scopes[i]));
        if (kind) {
          const sq::Scope& of = req_.Scopes[i];
          QUORL_ASSIGN_OR_RETURN(auto found, meaning_.FindMeaningOfKind(ctx, index, vectors.at(index), *kind,
                                                                        [&](const std::string& path) {
                                                                          return reader_.IsInKindScope(of, path,
                                                                                                       kind->Kind);
                                                                        }));
          if (found) {
            lists.push_back(std::move(*found));
            continue;
          }
        }
      }
      // No search weighs the scope's chunks before it starts: a scan by
      // meaning counts the vectors it reads (MeaningSearch).
      QUORL_ASSIGN_OR_RETURN(ScopeDocuments scope, reader_.ListScopeDocuments(ctx, req_.Scopes[i], false));
      if (condition.IsMeaning) {
        QUORL_ASSIGN_OR_RETURN(auto found,
                               meaning_.FindMeaning(ctx, index, vectors.at(index), scope.IsKnown, scope.Documents,
                                                    scope.Listing));
        lists.push_back(std::move(found));
      } else {
        QUORL_ASSIGN_OR_RETURN(auto found, words_.FindWords(ctx, index, scope.Documents, scope.IsKnown, false));
        lists.push_back(std::move(found));
      }
    }
    return lists;
  }

  // A whole document meets a negated words condition only when its text does
  // not match the words: the index says which candidates hold a matching
  // passage, and those that then fail the query are dropped.
  base::Result<void> KeepWithoutExcludedWords(const base::Context& ctx, std::vector<sq::Document>& candidates) {
    const std::vector<sq::Condition>& conditions = req_.Query.Conditions;
    const bool excludes = std::any_of(conditions.begin(), conditions.end(),
                                      [](const sq::Condition& c) { return !c.IsMeaning && !c.IsPositive; });
    if (candidates.empty() || !excludes) return base::Ok();
    sq::WordQuery query;
    std::unordered_map<std::string, size_t> by_path;
    for (size_t k = 0; k < candidates.size(); ++k) {
      query.Paths.push_back(candidates[k].Path);
      by_path.emplace(candidates[k].Path, k);
      // Every passage of every candidate may match: none is left out.
      query.Limit += std::max<int64_t>(candidates[k].ChunkCount, 1);
    }
    bool any = false;
    for (size_t i = 0; i < conditions.size(); ++i) {
      if (conditions[i].IsMeaning || conditions[i].IsPositive) continue;
      query.Expression = conditions[i].Text;
      auto found = ports_.documents->FindWords(ctx, req_.Vault.ID, query);
      if (!found) return base::Fail(GetWordsError(req_, static_cast<int>(i), found.error()));
      places_.TakePlaces(*found);
      std::vector<ChunkID> chunks;
      chunks.reserve(found->size());
      for (const sq::WordMatch& m : *found) chunks.push_back(m.Chunk);
      QUORL_ASSIGN_OR_RETURN(auto places, places_.GetPlaces(ctx, chunks));
      for (const auto& [chunk, place] : places) {
        auto it = by_path.find(place.Path);
        if (it == by_path.end()) continue;
        std::vector<bool>& has = candidates[it->second].HasWords;
        has.resize(conditions.size(), false);
        has[i] = true;
        any = true;
      }
    }
    if (any) {
      std::erase_if(candidates, [&](const sq::Document& d) { return !sq::IsDocumentMatch(req_.Query.Root, d); });
    }
    return base::Ok();
  }

  // The matching places fused and merged per file, then the candidate
  // documents without a passage as whole-document results.
  std::vector<sq::SearchResult> EvaluatePlaces(const std::vector<Place>& places, const ScoreRows& rows,
                                               const std::map<std::string, FileText>& texts,
                                               std::vector<sq::Document> candidates, sq::ScoreKind kind) {
    std::vector<sq::SearchResult> matched;
    matched.reserve(places.size());
    for (size_t i = 0; i < places.size(); ++i) {
      const Place& place = places[i];
      sq::Document document = reader_.GetDocument(place.Path, place.Kind);
      const sq::PassageMatch match =
          sq::Evaluate(req_.Query.Conditions, rows[i], req_.Floor, req_.Query.Root, document);
      if (!match.IsMatch) continue;
      auto text = texts.find(place.Path);
      matched.push_back(NewChunkResult(std::move(document), place, match.MeaningScore, match.WordScore,
                                       text == texts.end() ? nullptr : &text->second));
    }
    sq::Fuse(matched, kind);

    // By path in byte order (std::string compares its bytes as unsigned),
    // each file's results in the order they were met.
    std::vector<size_t> order(matched.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return matched[a].Document.Path < matched[b].Document.Path; });
    std::vector<sq::SearchResult> out;
    out.reserve(matched.size() + candidates.size());
    std::vector<std::string> with_passages;  // in byte order
    for (size_t at = 0; at < order.size();) {
      const std::string& path = matched[order[at]].Document.Path;
      size_t end = at + 1;
      while (end < order.size() && matched[order[end]].Document.Path == path) ++end;
      with_passages.push_back(path);
      if (end - at == 1) {
        out.push_back(std::move(matched[order[at]]));  // one result merges into itself
      } else {
        std::vector<sq::SearchResult> file;
        file.reserve(end - at);
        for (size_t k = at; k < end; ++k) file.push_back(std::move(matched[order[k]]));
        for (sq::SearchResult& r : sq::Merge(std::move(file), req_.Limits.MergeGapBytes)) out.push_back(std::move(r));
      }
      at = end;
    }

    for (sq::Document& document : candidates) {
      // A file with passages shows those; the listing names each file once.
      if (std::binary_search(with_passages.begin(), with_passages.end(), document.Path)) continue;
      sq::SearchResult whole;
      auto text = texts.find(document.Path);
      if (text != texts.end()) {
        if (text->second.IsRead) {
          whole.Text = GetExcerpt(text->second.Prose, 0, static_cast<int64_t>(text->second.Prose.size()));
        }
      } else if (document.SourceKind == "note") {
        whole.IsTextPending = true;
      }
      whole.Document = std::move(document);
      whole.IsDocumentListed = true;
      out.push_back(std::move(whole));
    }
    return out;
  }

  const EvaluationPorts& ports_;
  sq::Evaluation& req_;
  int64_t first_;  // the results the caller keeps, 0 for all
  std::vector<std::string> warnings_;
  FunctionCalls calls_;
  std::optional<LinkFinder> links_;
  DocumentReader reader_;
  PlaceCache places_;
  MeaningSearch meaning_;
  WordSearch words_;
};

}  // namespace

base::Result<sq::SearchResults> EvaluateQuery::Execute(const base::Context& ctx, const nd::Vault& vault,
                                                       const sq::Query& query, const sq::Zone& zone,
                                                       const sq::Limits& limits, const std::string& generation,
                                                       int64_t first) const {
  const bool meaning = HasMeaning(query);
  domain::searchsource::Description description;
  if (ports_.source) description = ports_.source->Describe();
  if (meaning && !description.IsDescribed()) return base::Fail(base::NewError(std::string(kNoEmbeddingModel)));

  sq::Evaluation req;
  req.Vault = vault;
  req.Query = query;
  req.Limits = limits;
  req.Zone = zone;
  if (description.IsDescribed()) {
    req.Recipe = description.Recipe();
    if (meaning && ports_.floors) req.Floor = ports_.floors(ctx, vault, req.Recipe);
  }
  Run run(ports_, req, generation, first);
  return run.Execute(ctx);
}

base::Result<void> EvaluateQuery::FillDocuments(const base::Context& ctx, const nd::Vault& vault,
                                                std::vector<sq::SearchResult>& results) const {
  if (results.empty()) return base::Ok();
  // The exact paths stand in for path prefixes: the same documents, without
  // every other path of the vault tested against each prefix.
  sq::DocumentQuery query;
  query.IsWithinPaths = true;
  query.IsCounted = false;  // titles, times and sizes only
  std::unordered_set<std::string> seen;
  for (const sq::SearchResult& r : results) {
    if (!r.IsDocumentListed && seen.insert(r.Document.Path).second) query.Paths.push_back(r.Document.Path);
  }
  std::vector<sq::Document> listed;
  if (!query.Paths.empty()) {
    QUORL_ASSIGN_OR_RETURN(listed, ports_.documents->ListDocuments(ctx, vault.ID, query));
  }
  std::unordered_map<std::string, const sq::Document*> by_path;
  for (const sq::Document& d : listed) by_path.emplace(d.Path, &d);
  for (sq::SearchResult& r : results) {
    if (r.IsDocumentListed) {
      r.IsDocumentListed = false;  // filled: the results leave as any other
      continue;
    }
    sq::Document& document = r.Document;
    auto it = by_path.find(document.Path);
    if (it == by_path.end()) {
      document.Title = sq::GetTitle(document.Path, "");
      document.ModifiedAt = base::Time();
      document.Size = 0;
      continue;
    }
    document.Title = sq::GetTitle(document.Path, it->second->Title);
    document.ModifiedAt = it->second->ModifiedAt;
    document.Size = it->second->Size;
  }
  return ReadPendingTexts(ctx, vault, results);
}

base::Result<void> EvaluateQuery::ReadPendingTexts(const base::Context& ctx, const nd::Vault& vault,
                                                   std::vector<sq::SearchResult>& results) const {
  std::vector<std::string> paths;
  for (const sq::SearchResult& r : results) {
    if (r.IsTextPending) paths.push_back(r.Document.Path);
  }
  if (paths.empty()) return base::Ok();
  QUORL_ASSIGN_OR_RETURN(std::shared_ptr<port::vaultport::VaultReader> reader, ports_.readers->Open(vault));
  QUORL_ASSIGN_OR_RETURN(std::vector<FileText> texts, ReadFiles(ctx, *reader, paths));
  size_t next = 0;
  for (sq::SearchResult& r : results) {
    if (!r.IsTextPending) continue;
    const FileText& text = texts[next++];
    if (text.IsRead) r.Text = GetExcerpt(text.Prose, 0, static_cast<int64_t>(text.Prose.size()));
    r.IsTextPending = false;
  }
  return base::Ok();
}

}  // namespace quorl::core::kernel::usecase::searchquery
