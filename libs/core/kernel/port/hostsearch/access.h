// What the host's search service for plugins asks of the window's search:
// the embedding state and statistics of a vault, query vectors, sampled and
// nearest similarities, and the similarity floor. The answers' sentinels
// below decide the codes plugins read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "core/kernel/domain/searchpolicy/records.h"
#include "core/kernel/domain/searchquery/records.h"
#include "core/kernel/domain/searchrun/records.h"
#include "core/kernel/domain/searchsource/searchsource.h"
#include "shared/note/domain/chunk.h"
#include "shared/note/domain/note.h"

namespace quorl::core::kernel::port::hostsearch {

using shared::note::domain::Vault;

// "the installation has no search source".
const base::Error& ErrNoSearchSource();
// "the recipe is not the one of the model in use".
const base::Error& ErrRecipeMismatch();
// "a floor is a cosine similarity above 0 and at most 1".
const base::Error& ErrInvalidFloor();
// "the call exceeds the limits of one call".
const base::Error& ErrLimitExceeded();
// "the embedding model could not answer".
const base::Error& ErrEmbeddingFailed();
// "a query vector does not match the vectors of the index".
const base::Error& ErrInvalidQuery();

struct Embedded {
  std::string Recipe;
  domain::searchsource::Vectors Vectors;
};

struct Similarities {
  int64_t Sampled = 0;  // chunks in the sample
  int64_t Sources = 0;  // distinct sources among them
  std::vector<std::vector<double>> Rows;  // one per query
};

struct NearestRequest {
  std::string Recipe;
  std::vector<float> Vector;
  std::vector<shared::note::domain::SourceKind> Kinds;
  std::string PathPrefix;
  int64_t Limit = 0;
  double Floor = 0;  // 0 or below: the floor in force
};

// A one-shot search of a vault by words, meaning and names together.
struct TextQuery {
  std::string Query;
  int64_t Limit = 0;
  int64_t ResultsPerSource = 0;
  std::vector<shared::note::domain::SourceKind> Kinds;
  std::string PathPrefix;
};

enum class FloorSource { kStored = 1, kModelHint = 2, kDefault = 3 };

struct Floor {
  double Effective = 0;
  FloorSource Source = FloorSource::kDefault;
  double Stored = 0;
  double Hint = 0;
  double Default = 0;
};

class SearchIndex {
 public:
  virtual ~SearchIndex() = default;
  // Selects no vault.
  virtual base::Result<Embedded> EmbedTexts(const base::Context& ctx, const std::vector<std::string>& texts) const = 0;
  virtual base::Result<double> GetBestSimilarity(const base::Context& ctx, const Vault& vault, std::string_view recipe,
                                                 const std::vector<float>& query) const = 0;
  virtual base::Result<domain::searchpolicy::EmbeddingState> GetEmbeddingState(const base::Context& ctx,
                                                                               const Vault& vault) const = 0;
  virtual base::Result<domain::searchpolicy::IndexStats> GetIndexStats(const base::Context& ctx,
                                                                       const Vault& vault) const = 0;
  virtual base::Result<Similarities> SampleSimilarities(
      const base::Context& ctx, const Vault& vault, std::string_view recipe,
      const std::vector<domain::searchpolicy::SimilarityQuery>& queries) const = 0;
};

class TextSearch {
 public:
  virtual ~TextSearch() = default;
  virtual base::Result<std::vector<shared::note::domain::SearchResult>> SearchText(const base::Context& ctx,
                                                                                  const Vault& vault,
                                                                                  const TextQuery& query) const = 0;
  virtual base::Result<std::vector<domain::searchsource::Match>> FindNearestChunks(
      const base::Context& ctx, const Vault& vault, const NearestRequest& request) const = 0;
};

class SearchFloors {
 public:
  virtual ~SearchFloors() = default;
  virtual base::Result<Floor> GetSearchFloor(const base::Context& ctx, const Vault& vault,
                                             std::string_view recipe) const = 0;
  virtual base::Result<void> SetSearchFloor(const base::Context& ctx, const Vault& vault, std::string_view recipe,
                                            double floor) const = 0;
};

// The kept searches of the query language that plugins start and page
// through; each belongs to the plugin that started it.
class KeptSearches {
 public:
  virtual ~KeptSearches() = default;
  virtual base::Result<std::string> StartSearch(const base::Context& ctx,
                                                const domain::searchrun::Start& start) const = 0;
  virtual base::Result<domain::searchrun::Page> GetSearch(const base::Context& ctx,
                                                          const domain::searchrun::Read& read) const = 0;
  virtual base::Result<void> RemoveSearch(const base::Context& ctx, const std::string& owner,
                                          const std::string& id) const = 0;
  // The catalog and its revision.
  virtual std::pair<domain::searchquery::Catalog, std::string> ListSearchFunctions() const = 0;
};

}  // namespace quorl::core::kernel::port::hostsearch
