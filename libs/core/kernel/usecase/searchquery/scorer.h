// The scores of every united place against every condition: its best
// similarity to each meaning condition, and for each words condition whether
// its passage matches and its best full-text score.
#pragma once

#include <functional>
#include <map>
#include <unordered_map>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "core/kernel/domain/searchquery/records.h"
#include "core/kernel/port/search/chunk_places.h"
#include "core/kernel/port/search/word_matching.h"
#include "core/kernel/port/search/word_queries.h"
#include "core/kernel/usecase/searchquery/meaning.h"
#include "core/kernel/usecase/searchquery/places.h"

namespace quorl::core::kernel::usecase::searchquery {

// One row per place, one column per condition of the query.
using ScoreRows = std::vector<std::vector<sq::ConditionScore>>;

class Scorer {
 public:
  // found: the scores the candidate searches answered with, which spare
  // asking the index again for the places they found (none: it is asked
  // for every place); known: the places of the chunks they found.
  Scorer(port::search::ChunkPlaces& places, port::search::WordMatching& matcher, port::search::WordQueries& words,
         const sq::Evaluation& req, const FoundWordScores* found = nullptr, const PlaceCache* known = nullptr)
      : places_(places), matcher_(matcher), words_(words), req_(req), found_(found), known_(known) {}

  using Texts = std::map<std::string, FileText>;
  base::Result<ScoreRows> Score(const base::Context& ctx, const std::vector<Place>& places, const Texts& texts,
                                const QueryVectors& vectors);
  // The same with the texts read by read, which runs on a thread of its own
  // beside the scoring's reads of the index and is asked once, unless there
  // is nothing to score. A failure of read comes before any of the scoring.
  using ReadTextsFunc = std::function<base::Result<const Texts*>(const base::Context&)>;
  base::Result<ScoreRows> ScoreWhileReading(const base::Context& ctx, const std::vector<Place>& places,
                                            const ReadTextsFunc& read, const QueryVectors& vectors);
  // The scores without any passage matched: every IsMatch false, the rest
  // as Score gives them, on the caller's thread alone.
  base::Result<ScoreRows> ScoreWithoutPassages(const base::Context& ctx, const std::vector<Place>& places,
                                               const QueryVectors& vectors);
  // Each place's passage: the bytes of its range in its file's text, cut at
  // the text's end; empty without a text.
  static std::vector<std::string> Passages(const std::vector<Place>& places, const Texts& texts);

 private:
  // Each place's own chunk, then the other small chunks of its large chunk.
  using ChunkLists = std::vector<std::vector<ChunkID>>;
  base::Result<ChunkLists> ListSmalls(const base::Context& ctx, const std::vector<Place>& places);
  // The lists as far as the found chunks tell them, when that is all the
  // scoring reads: no meaning to score, and every place holding a found
  // chunk of every words condition. None otherwise.
  std::optional<ChunkLists> FoundLists(const std::vector<Place>& places, const QueryVectors& vectors) const;
  base::Result<void> ScoreMeaning(const base::Context& ctx, const ChunkLists& lists, const QueryVectors& vectors,
                                  ScoreRows& rows);
  // Whether each passage matches a words condition, per condition.
  using Flags = base::Result<std::vector<bool>>;
  // One words condition's scores by chunk: its own, or those its search
  // answered with when they hold a score for every list (the lists' chunks
  // are then looked up there as well as in a copy of their part).
  struct ChunkScores {
    std::unordered_map<ChunkID, double> own;
    const std::unordered_map<ChunkID, double>* found = nullptr;
    const std::unordered_map<ChunkID, double>& Get() const { return found != nullptr ? *found : own; }
  };
  // Each words condition's full-text score of every listed chunk, asked in
  // condition order up to the first failure.
  using WordScores = base::Result<ChunkScores>;
  std::vector<WordScores> GetWordScores(const base::Context& ctx, const ChunkLists& lists);
  base::Result<void> ScoreWords(const std::vector<Place>& places, const ChunkLists& lists,
                                const std::vector<Flags>& flags, const std::vector<WordScores>& scores,
                                ScoreRows& rows);

  port::search::ChunkPlaces& places_;
  port::search::WordMatching& matcher_;
  port::search::WordQueries& words_;
  const sq::Evaluation& req_;
  const FoundWordScores* found_;
  const PlaceCache* known_;
};

}  // namespace quorl::core::kernel::usecase::searchquery
