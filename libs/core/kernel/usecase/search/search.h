// The plain search: a typed text answered in one vault by words, by section
// names and by the meaning sources at once, their rankings fused by
// reciprocal rank, cut so that each file gives at most a few passages (a
// file's best name hit leading it), and the passages read from the vault.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "base/semaphore.h"
#include "core/kernel/domain/searchsource/searchsource.h"
#include "core/kernel/port/search/enclosing_results.h"
#include "core/kernel/port/search/lexical_queries.h"
#include "core/kernel/port/search/search_problems.h"
#include "core/kernel/port/text/text.h"
#include "core/kernel/port/vaultport/vaultport.h"
#include "shared/note/domain/chunk.h"
#include "shared/note/domain/note.h"

namespace quorl::core::kernel::usecase::search {

using shared::note::domain::SearchResult;
using shared::note::domain::SourceKind;
using shared::note::domain::Vault;

// What a caller asks for.
struct Parameters {
  int64_t Limit = 0;    // most results; below 1: 20
  int64_t Each = 0;     // most results of one file; below 1: 1
  int64_t Lexical = 0;  // chunks asked of the word ranker; 0 asks none
  int64_t Sources = 0;  // chunks asked of each meaning source; 0 asks none
  int64_t Named = 0;    // sections asked of the name ranker; 0 asks none
  double Floor = 0;     // the similarity floor handed to meaning sources
  bool IsGrowing = false;  // the last word is still being typed
  std::vector<SourceKind> Kinds;  // empty: every kind
  std::string PathPrefix;         // empty: every path

  friend bool operator==(const Parameters&, const Parameters&) = default;
};

// What one ranker is asked; Limit is its own count.
struct Query {
  std::string Text;
  std::vector<SourceKind> Kinds;
  std::string PathPrefix;
  int64_t Limit = 0;
  bool IsGrowing = false;
  double Floor = 0;
  // Most results of one file that the search keeps: the index's rankers
  // spend their count on no more of one file (meaning sources cannot).
  int64_t Each = 0;

  friend bool operator==(const Query&, const Query&) = default;
};

// One ranker's answer, best first. A leading ranking's first hit in a file
// leads that file's results.
struct Ranking {
  std::vector<SearchResult> Results;
  bool IsLeading = false;
};

class Participant {
 public:
  virtual ~Participant() = default;
  virtual base::Result<Ranking> Rank(const base::Context& ctx, const Vault& vault, const Query& query) = 0;
};

// Chunk texts by words.
class Words final : public Participant {
 public:
  explicit Words(std::shared_ptr<port::search::LexicalQueries> index) : index_(std::move(index)) {}
  base::Result<Ranking> Rank(const base::Context& ctx, const Vault& vault, const Query& query) override;

 private:
  std::shared_ptr<port::search::LexicalQueries> index_;
};

// Section names by words; leading.
class Names final : public Participant {
 public:
  explicit Names(std::shared_ptr<port::search::LexicalQueries> index) : index_(std::move(index)) {}
  base::Result<Ranking> Rank(const base::Context& ctx, const Vault& vault, const Query& query) override;

 private:
  std::shared_ptr<port::search::LexicalQueries> index_;
};

// A plugin's search source by meaning. A source that describes no model
// gives an empty ranking and no error. It shares the source and the index:
// a call past the search's timeout goes on, on a thread of its own that
// holds this, after the search and its owner are gone.
class Source final : public Participant {
 public:
  Source(std::shared_ptr<domain::searchsource::Searcher> source,
         std::shared_ptr<port::search::EnclosingResults> index)
      : source_(std::move(source)), index_(std::move(index)) {}
  base::Result<Ranking> Rank(const base::Context& ctx, const Vault& vault, const Query& query) override;

 private:
  std::shared_ptr<domain::searchsource::Searcher> source_;
  std::shared_ptr<port::search::EnclosingResults> index_;
};

// Places of one meaning source: at most this many calls to it at a time,
// across every search that shares the Search.
inline constexpr int64_t kSourcePlaces = 4;

// A value the composition root builds and copies freely. The meaning
// sources' places are shared by the copies.
class Search {
 public:
  // sources are numbered from 1 in messages; null texts take no texts, and
  // null problems tell nobody. Like the other ports, problems is shared by
  // the copies, which may outlive whoever built them.
  static Search New(std::shared_ptr<port::search::LexicalQueries> index,
                    std::shared_ptr<port::vaultport::VaultReaders> readers,
                    std::shared_ptr<port::text::Readers> texts,
                    std::vector<std::shared_ptr<Participant>> sources,
                    std::shared_ptr<const port::search::SearchProblems> problems);

  // The results best first, each with its passage's text, match line and,
  // for derived texts, selector. Only the word and name rankers and a done
  // ctx fail the search; a meaning source's failure goes to the handler.
  base::Result<std::vector<SearchResult>> Execute(const base::Context& ctx, const Vault& vault,
                                                  std::string_view text, Parameters params) const;

  // How many files' passages are read at once; below 1 counts as 4.
  int Extractors = 4;
  // How long one meaning source may take before the search goes on without
  // it; its call is then cancelled and gives its place back when it ends.
  std::chrono::nanoseconds SourceTimeout = std::chrono::seconds(2);

 private:
  struct ExternalSource {
    std::shared_ptr<Participant> participant;
    int64_t number = 0;
    base::Semaphore places{kSourcePlaces};
  };

  // The source's ranking; none when it contributes nothing. Fails only when
  // ctx is done.
  base::Result<std::optional<Ranking>> RankSource(const base::Context& ctx, const ExternalSource& source,
                                                  const Vault& vault, const Query& query) const;

  // Shared by the copies of the search; the sources also by their calls
  // still running past the timeout.
  std::shared_ptr<Words> words_;
  std::shared_ptr<Names> names_;
  std::vector<std::shared_ptr<ExternalSource>> sources_;
  std::shared_ptr<port::vaultport::VaultReaders> readers_;
  std::shared_ptr<port::text::Readers> texts_;
  std::shared_ptr<const port::search::SearchProblems> problems_;  // may be null
};

// One chunk of the fused list with its reciprocal-rank score.
struct Fused {
  SearchResult Result;  // the first result that carried the chunk
  double Score = 0;
};

// Reciprocal-rank fusion with the constant 60: each chunk once, best first,
// equal scores by path, then chunk id.
std::vector<Fused> Merge(const std::vector<Ranking>& rankings);

// Fuses the rankings by reciprocal rank (constant 60; ties by path, then
// chunk id), takes at most each results of a file and limit in all, a
// file's leading hit first, and gives every kept result the best similarity
// and word score any ranking gave its place.
std::vector<SearchResult> Combine(const std::vector<Ranking>& rankings, int64_t each, int64_t limit);

}  // namespace quorl::core::kernel::usecase::search
