#include "core/kernel/usecase/searchquery/scorer.h"

#include <algorithm>
#include <map>
#include <optional>
#include <unordered_map>

#include "base/task_group.h"
#include "core/kernel/usecase/searchquery/words.h"

namespace quorl::core::kernel::usecase::searchquery {

namespace {

std::unordered_map<ChunkID, double> Unordered(std::map<ChunkID, double> scores) {
  std::unordered_map<ChunkID, double> out;
  out.reserve(scores.size());
  while (!scores.empty()) {
    auto node = scores.extract(scores.begin());
    out.emplace(std::move(node.key()), node.mapped());
  }
  return out;
}

std::vector<ChunkID> Flatten(const std::vector<std::vector<ChunkID>>& lists) {
  std::vector<ChunkID> all;
  for (const auto& list : lists) all.insert(all.end(), list.begin(), list.end());
  return all;
}

}  // namespace

base::Result<Scorer::ChunkLists> Scorer::ListSmalls(const base::Context& ctx, const std::vector<Place>& places) {
  ChunkLists lists(places.size());
  std::unordered_map<ChunkID, size_t> place_of;
  std::vector<ChunkID> ids;
  for (size_t i = 0; i < places.size(); ++i) {
    lists[i].push_back(places[i].ChunkID);
    place_of.try_emplace(places[i].ChunkID, i);
    ids.push_back(places[i].ChunkID);
  }
  QUORL_ASSIGN_OR_RETURN(auto pairs, places_.ListSmallChunks(ctx, req_.Vault.ID, ids));
  for (auto& pair : pairs) {
    auto it = place_of.find(pair.Chunk);
    if (it == place_of.end() || pair.Small == pair.Chunk) continue;
    lists[it->second].push_back(std::move(pair.Small));
  }
  return lists;
}

std::optional<Scorer::ChunkLists> Scorer::FoundLists(const std::vector<Place>& places,
                                                   const QueryVectors& vectors) const {
  if (found_ == nullptr || known_ == nullptr || !vectors.empty()) return std::nullopt;
  // A found chunk's place is the passage around it, so the found chunks of
  // a place's passage are exactly those of its list that were found.
  std::unordered_map<PassageKey, size_t, PassageKeyHash> place_at;
  place_at.reserve(places.size());
  for (size_t i = 0; i < places.size(); ++i) place_at.try_emplace(KeyOf(places[i]), i);
  ChunkLists lists(places.size());
  for (size_t i = 0; i < places.size(); ++i) lists[i].push_back(places[i].ChunkID);
  std::vector<bool> covered;
  for (size_t c = 0; c < req_.Query.Conditions.size(); ++c) {
    if (req_.Query.Conditions[c].IsMeaning) continue;
    auto known = found_->find(static_cast<int>(c));
    if (known == found_->end()) return std::nullopt;
    covered.assign(places.size(), false);
    for (const auto& [id, score] : known->second) {
      const Place* place = known_->Known(id);
      if (place == nullptr) return std::nullopt;
      auto at = place_at.find(KeyOf(*place));
      if (at == place_at.end()) continue;  // a passage no place holds
      covered[at->second] = true;
      std::vector<ChunkID>& list = lists[at->second];
      if (std::find(list.begin(), list.end(), id) == list.end()) list.push_back(id);
    }
    if (std::find(covered.begin(), covered.end(), false) != covered.end()) return std::nullopt;
  }
  return lists;
}

base::Result<void> Scorer::ScoreMeaning(const base::Context& ctx, const ChunkLists& lists,
                                        const QueryVectors& vectors, ScoreRows& rows) {
  if (vectors.empty()) return base::Ok();
  QUORL_ASSIGN_OR_RETURN(auto stored,
                         places_.ListStoredVectors(ctx, domain::source::StoredVectorQuery{
                                                            .Recipe = req_.Recipe, .Kinds = {}, .Chunks = Flatten(lists)}));
  std::unordered_map<ChunkID, const std::vector<int8_t>*> by_chunk;
  for (const auto& v : stored) by_chunk.try_emplace(v.Chunk, &v.Vector);
  for (const auto& [condition, vector] : vectors) {
    if (condition < 0 || static_cast<size_t>(condition) >= req_.Query.Conditions.size()) continue;
    for (size_t i = 0; i < lists.size(); ++i) {
      std::vector<const std::vector<int8_t>*> own;
      for (const ChunkID& id : lists[i]) {
        if (auto it = by_chunk.find(id); it != by_chunk.end()) own.push_back(it->second);
      }
      // The floor is not applied here: the evaluation of the tree does.
      rows[i][static_cast<size_t>(condition)].Similarity = GetBestSimilarity(vector, own);
    }
  }
  return base::Ok();
}

std::vector<std::string> Scorer::Passages(const std::vector<Place>& places, const Texts& texts) {
  std::vector<std::string> passages;
  passages.reserve(places.size());
  for (const Place& place : places) {
    std::string passage;
    if (auto it = texts.find(place.Path); it != texts.end()) {
      const std::string& text = it->second.Prose;
      const auto size = static_cast<int64_t>(text.size());
      if (place.Start >= 0 && place.Start < size && place.Length > 0) {
        passage = text.substr(static_cast<size_t>(place.Start),
                              static_cast<size_t>(std::min(place.Length, size - place.Start)));
      }
    }
    passages.push_back(std::move(passage));
  }
  return passages;
}

std::vector<Scorer::WordScores> Scorer::GetWordScores(const base::Context& ctx, const ChunkLists& lists) {
  // Every listed chunk, made only for a condition whose search left no
  // scores to take.
  std::optional<std::vector<ChunkID>> all;
  std::vector<WordScores> scores(req_.Query.Conditions.size(), WordScores(ChunkScores{}));
  for (size_t c = 0; c < req_.Query.Conditions.size(); ++c) {
    const sq::Condition& condition = req_.Query.Conditions[c];
    if (condition.IsMeaning) continue;
    const std::unordered_map<ChunkID, double>* known = nullptr;
    if (found_ != nullptr) {
      if (auto it = found_->find(static_cast<int>(c)); it != found_->end()) known = &it->second;
    }
    if (known == nullptr) {
      if (!all) all = Flatten(lists);
      auto asked = words_.GetWordScores(ctx, req_.Vault.ID, condition.Text, *all);
      if (!asked) {
        scores[c] = base::Fail(std::move(asked).error());
        break;  // the conditions after a failed one are never asked
      }
      scores[c] = ChunkScores{Unordered(std::move(*asked))};
      continue;
    }
    // A place holding a chunk the condition's search answered with has its
    // best score among those chunks: the search answered with its chunks
    // best first, so the others of the passage score no higher. Only the
    // places without one are asked about; when there are none, the lists'
    // chunks are looked up among the answered ones themselves.
    const bool every = std::all_of(lists.begin(), lists.end(), [&](const std::vector<ChunkID>& list) {
      return std::any_of(list.begin(), list.end(), [&](const ChunkID& id) { return known->contains(id); });
    });
    if (every) {
      scores[c] = ChunkScores{{}, known};
      continue;
    }
    std::unordered_map<ChunkID, double> got;
    got.reserve(lists.size());
    std::vector<ChunkID> asked;
    for (const std::vector<ChunkID>& list : lists) {
      bool any = false;
      for (const ChunkID& id : list) {
        if (auto it = known->find(id); it != known->end()) {
          got.emplace(id, it->second);
          any = true;
        }
      }
      if (!any) asked.insert(asked.end(), list.begin(), list.end());
    }
    if (!asked.empty()) {
      auto more = words_.GetWordScores(ctx, req_.Vault.ID, condition.Text, asked);
      if (!more) {
        scores[c] = base::Fail(std::move(more).error());
        break;
      }
      // A chunk met twice keeps its first score, as a merge of maps does.
      for (auto& [id, score] : *more) got.try_emplace(id, score);
    }
    scores[c] = ChunkScores{std::move(got)};
  }
  return scores;
}

base::Result<void> Scorer::ScoreWords(const std::vector<Place>& places, const ChunkLists& lists,
                                      const std::vector<Flags>& flags, const std::vector<WordScores>& scores,
                                      ScoreRows& rows) {
  for (size_t c = 0; c < req_.Query.Conditions.size(); ++c) {
    const sq::Condition& condition = req_.Query.Conditions[c];
    if (condition.IsMeaning) continue;
    if (!flags[c]) return base::Fail(GetWordsError(req_, static_cast<int>(c), flags[c].error()));
    if (!scores[c]) return base::Fail(GetWordsError(req_, static_cast<int>(c), scores[c].error()));
    for (size_t i = 0; i < places.size(); ++i) {
      sq::ConditionScore& score = rows[i][c];
      score.IsMatch = i < flags[c]->size() && (*flags[c])[i];
      const std::unordered_map<ChunkID, double>& by_chunk = scores[c]->Get();
      for (const ChunkID& id : lists[i]) {
        auto it = by_chunk.find(id);
        if (it != by_chunk.end() && (!score.WordScore || it->second > *score.WordScore)) {
          score.WordScore = it->second;
        }
      }
    }
  }
  return base::Ok();
}

base::Result<ScoreRows> Scorer::Score(const base::Context& ctx, const std::vector<Place>& places,
                                      const std::map<std::string, FileText>& texts, const QueryVectors& vectors) {
  const auto given = [&texts](const base::Context&) -> base::Result<const Texts*> { return &texts; };
  return ScoreWhileReading(ctx, places, given, vectors);
}

base::Result<ScoreRows> Scorer::ScoreWithoutPassages(const base::Context& ctx, const std::vector<Place>& places,
                                                     const QueryVectors& vectors) {
  ScoreRows rows(places.size(), std::vector<sq::ConditionScore>(req_.Query.Conditions.size()));
  if (places.empty() || req_.Query.Conditions.empty()) return rows;
  std::optional<ChunkLists> found = FoundLists(places, vectors);
  auto lists = found ? base::Result<ChunkLists>(std::move(*found)) : ListSmalls(ctx, places);
  if (!lists) return base::Fail(lists.error());
  QUORL_RETURN_IF_ERROR(ScoreMeaning(ctx, *lists, vectors, rows));
  const std::vector<WordScores> scores = GetWordScores(ctx, *lists);
  const std::vector<Flags> unmatched(req_.Query.Conditions.size(), Flags(std::vector<bool>{}));
  QUORL_RETURN_IF_ERROR(ScoreWords(places, *lists, unmatched, scores, rows));
  return rows;
}

base::Result<ScoreRows> Scorer::ScoreWhileReading(const base::Context& ctx, const std::vector<Place>& places,
                                                  const ReadTextsFunc& read, const QueryVectors& vectors) {
  ScoreRows rows(places.size(), std::vector<sq::ConditionScore>(req_.Query.Conditions.size()));
  if (places.empty() || req_.Query.Conditions.empty()) return rows;
  const auto& conditions = req_.Query.Conditions;
  const bool has_words =
      std::any_of(conditions.begin(), conditions.end(), [](const sq::Condition& c) { return !c.IsMeaning; });
  // The texts are read, and whether each passage matches the words worked
  // out in memory, on a thread of their own while the index answers which
  // chunks each place holds and how they score: neither waits for the other.
  std::optional<base::Result<const Texts*>> texts;
  std::vector<Flags> flags(conditions.size(), Flags(std::vector<bool>{}));
  base::TaskGroup reading(ctx);
  reading.Go([&](const base::Context& c) -> base::Result<void> {
    texts = read(c);
    if (!*texts || !has_words) return base::Ok();
    const std::vector<std::string> passages = Passages(places, ***texts);
    for (size_t i = 0; i < conditions.size(); ++i) {
      if (conditions[i].IsMeaning) continue;
      flags[i] = matcher_.MatchWords(c, conditions[i].Text, passages);
      if (!flags[i]) break;  // the conditions after a failed one are never asked
    }
    return base::Ok();
  });
  // Failures come in the order of a reading before the scoring: the texts'
  // first.
  auto read_first = [&](base::Error err) -> base::Error {
    (void)reading.Wait();
    if (texts && !*texts) return texts->error();
    return err;
  };
  std::optional<ChunkLists> found = FoundLists(places, vectors);
  auto lists = found ? base::Result<ChunkLists>(std::move(*found)) : ListSmalls(ctx, places);
  if (!lists) return base::Fail(read_first(lists.error()));
  if (auto meant = ScoreMeaning(ctx, *lists, vectors, rows); !meant) return base::Fail(read_first(meant.error()));
  // The index scores the words while the texts are still being read; its
  // failures are told only after theirs.
  std::vector<WordScores> scores;
  if (has_words) scores = GetWordScores(ctx, *lists);
  (void)reading.Wait();
  if (!texts) return base::Fail(ctx.Done() ? ctx.Err() : base::NewError("the texts of the places were not read"));
  if (!*texts) return base::Fail(texts->error());
  if (!has_words) return rows;
  QUORL_RETURN_IF_ERROR(ScoreWords(places, *lists, flags, scores, rows));
  return rows;
}

}  // namespace quorl::core::kernel::usecase::searchquery
