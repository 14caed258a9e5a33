// The host's search service: searches by words and meaning, kept runs of the
// query language read page by page, the function catalog, and the state of
// the meaning index, embeddings and the similarity floor.
//
//   QUORL_ASSIGN_OR_RETURN(std::string id, search.StartSearch(ctx, {.Query = "tag:x"}));
//   SearchState state;
//   do {
//     QUORL_ASSIGN_OR_RETURN(state, search.GetSearch(ctx, id, {.Wait = 2s, .PageToken = state.NextPageToken}));
//   } while (state.IsRunning || !state.NextPageToken.empty());
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "plugin/sdk/host/domain/records.h"
#include "shared/note/domain/words.h"
#include "shared/protocol/connect/http.h"

namespace quorl::v1::quorlv1connect {
class HostSearchServiceClient;
}  // namespace quorl::v1::quorlv1connect

namespace quorl::plugin::sdk::host {

using shared::note::domain::SourceKind;

// "host: the installation has no embedding model"
const base::Error& ErrNoEmbeddingModel();
// "host: the recipe is not the one of the model in use"
const base::Error& ErrRecipeMismatch();
// "host: a floor is a cosine similarity above 0 and at most 1"
const base::Error& ErrInvalidFloor();
// "host: the call exceeds the limits of one call"
const base::Error& ErrCallLimits();
// "host: the embedding model could not answer"
const base::Error& ErrEmbeddingFailed();
// "host: a query vector does not match the vectors of the index"
const base::Error& ErrVectorMismatch();
// "host: no such search"
const base::Error& ErrNoSuchSearch();
// "host: too many searches are kept"
const base::Error& ErrTooManySearches();
// "host: the page token is not valid for this search"
const base::Error& ErrInvalidPageToken();

struct SearchResultQuery {
  std::string Query;
  int64_t Limit = 0;
  int64_t ResultsPerSource = 0;
  std::vector<SourceKind> Kinds;
  std::string PathPrefix;
};

struct SearchResult {
  std::string Path;
  std::string Text;
  std::string PlaceLabel;
  // The hit's bytes in its source.
  int64_t Start = 0;
  int64_t Length = 0;
  int64_t MatchLine = 0;
  std::string Selector;
  std::string Kind;
  std::string Title;
  // Absent when the host sent none.
  std::optional<double> Score;
  bool IsWholeFile = false;

  friend bool operator==(const SearchResult&, const SearchResult&) = default;
};

enum class SearchPriority : int32_t { kBackground = 0, kInteractive = 1 };

struct SearchStart {
  std::string Query;
  // Only kInteractive counts as interactive.
  SearchPriority Priority = SearchPriority::kBackground;
  // Not shown as a task of the user.
  bool IsBackground = false;
};

struct SearchRead {
  // Sent in whole milliseconds, truncated toward zero.
  std::chrono::nanoseconds Wait{0};
  int64_t PageSize = 0;
  std::string PageToken;
};

struct SearchProblem {
  int64_t Line = 0;
  int64_t Column = 0;
  int64_t EndLine = 0;
  int64_t EndColumn = 0;
  std::string Message;
  std::string Suggestion;

  friend bool operator==(const SearchProblem&, const SearchProblem&) = default;
};

struct SearchRerank {
  std::string ConnectionName;
  int64_t SentCount = 0;
  int64_t ReusedCount = 0;

  friend bool operator==(const SearchRerank&, const SearchRerank&) = default;
};

struct SearchState {
  std::string ID;
  bool IsRunning = false;
  bool IsPartial = false;
  bool IsStale = false;
  std::string Step;
  // This page.
  std::vector<SearchResult> Results;
  std::vector<SearchProblem> Errors;
  std::vector<std::string> Warnings;
  // Empty when no page follows.
  std::string NextPageToken;
  int64_t TotalResults = 0;
  std::vector<SearchRerank> Reranks;
  std::string ScoreKind;
  double Floor = 0;
  std::string IndexGeneration;

  friend bool operator==(const SearchState&, const SearchState&) = default;
};

struct SearchFunction {
  std::string Name;
  std::string Kind;
  std::string Level;
  std::vector<std::string> Signatures;
  std::string Summary;
  std::string Description;
  std::string Example;

  friend bool operator==(const SearchFunction&, const SearchFunction&) = default;
};

struct SearchFunctions {
  std::vector<SearchFunction> Functions;
  // Changes whenever the catalog changes.
  std::string Revision;
};

struct EmbeddingState {
  std::string Recipe;
  std::string Model;
  double FloorHint = 0;
  int64_t ChunkCount = 0;
  int64_t EmbeddedCount = 0;
  bool IsReady = false;

  friend bool operator==(const EmbeddingState&, const EmbeddingState&) = default;
};

struct ExtensionStats {
  std::string Extension;
  int64_t SourceCount = 0;
  int64_t ChunkCount = 0;

  friend bool operator==(const ExtensionStats&, const ExtensionStats&) = default;
};

struct IndexStats {
  std::string Recipe;
  std::string Model;
  int64_t Dimensions = 0;
  int64_t ChunkCount = 0;
  int64_t VectorCount = 0;
  int64_t SourceCount = 0;
  std::vector<ExtensionStats> Extensions;
  int64_t DatabaseBytes = 0;
  int64_t VectorBytes = 0;

  friend bool operator==(const IndexStats&, const IndexStats&) = default;
};

using Vector = std::vector<float>;

struct EmbeddedTexts {
  std::string Recipe;
  // One per text, in the order the host answers them.
  std::vector<Vector> Vectors;
};

struct SimilarityQuery {
  std::string Path;
  std::vector<float> Vector;
};

struct SimilaritySample {
  int64_t ChunkCount = 0;
  int64_t SourceCount = 0;
  std::vector<std::vector<double>> Rows;
};

enum class FloorSource : int32_t { kDefault = 1, kModelHint = 2, kStored = 3 };

struct SearchFloor {
  double Floor = 0;
  FloorSource Source = FloorSource::kDefault;
  double Stored = 0;
  double Hint = 0;
  double Default = 0;

  friend bool operator==(const SearchFloor&, const SearchFloor&) = default;
};

struct NearestQuery {
  std::string Recipe;
  std::vector<float> Vector;
  int64_t Limit = 0;
  std::vector<SourceKind> Kinds;
  std::string PathPrefix;
  double Floor = 0;
};

struct NearestMatch {
  std::string ChunkID;
  double Similarity = 0;

  friend bool operator==(const NearestMatch&, const NearestMatch&) = default;
};

class SearchIndex {
 public:
  virtual ~SearchIndex() = default;
  virtual base::Result<EmbeddedTexts> EmbedTexts(const base::Context& ctx, std::vector<std::string> texts) const = 0;
  virtual base::Result<double> GetBestSimilarity(const base::Context& ctx, std::string_view recipe,
                                                 const Vector& query) const = 0;
  virtual base::Result<EmbeddingState> GetEmbeddingState(const base::Context& ctx) const = 0;
  virtual base::Result<IndexStats> GetIndexStats(const base::Context& ctx) const = 0;
  virtual base::Result<SimilaritySample> SampleSimilarities(const base::Context& ctx, std::string_view recipe,
                                                            const std::vector<SimilarityQuery>& queries) const = 0;
};

class SearchPolicy {
 public:
  virtual ~SearchPolicy() = default;
  virtual base::Result<SearchFloor> GetSearchFloor(const base::Context& ctx, std::string_view recipe) const = 0;
  virtual base::Result<void> SetSearchFloor(const base::Context& ctx, std::string_view recipe, double floor) const = 0;
};

class PlaceSearch {
 public:
  virtual ~PlaceSearch() = default;
  virtual base::Result<std::vector<NearestMatch>> FindNearestChunks(const base::Context& ctx,
                                                                    const NearestQuery& query) const = 0;
};

// Immutable; With binds a copy to a vault. A permission-denied call matches
// both domain::ErrNoPermission and the call's own error.
class SearchClient final : public SearchIndex, public SearchPolicy, public PlaceSearch {
 public:
  explicit SearchClient(std::shared_ptr<v1::quorlv1connect::HostSearchServiceClient> rpc);

  // A copy for that vault (empty: the vault the window shows).
  SearchClient With(domain::VaultID vault) const;

  base::Result<std::vector<SearchResult>> SearchText(const base::Context& ctx, const SearchResultQuery& query) const;
  // The run's identity; the run lives in the host.
  base::Result<std::string> StartSearch(const base::Context& ctx, const SearchStart& start) const;
  base::Result<SearchState> GetSearch(const base::Context& ctx, std::string_view id, const SearchRead& read) const;
  base::Result<void> RemoveSearch(const base::Context& ctx, std::string_view id) const;
  base::Result<SearchFunctions> ListSearchFunctions(const base::Context& ctx) const;

  base::Result<EmbeddingState> GetEmbeddingState(const base::Context& ctx) const override;
  base::Result<IndexStats> GetIndexStats(const base::Context& ctx) const override;
  base::Result<EmbeddedTexts> EmbedTexts(const base::Context& ctx, std::vector<std::string> texts) const override;
  base::Result<SimilaritySample> SampleSimilarities(const base::Context& ctx, std::string_view recipe,
                                                    const std::vector<SimilarityQuery>& queries) const override;
  base::Result<double> GetBestSimilarity(const base::Context& ctx, std::string_view recipe,
                                         const Vector& query) const override;
  base::Result<SearchFloor> GetSearchFloor(const base::Context& ctx, std::string_view recipe) const override;
  base::Result<void> SetSearchFloor(const base::Context& ctx, std::string_view recipe, double floor) const override;
  base::Result<std::vector<NearestMatch>> FindNearestChunks(const base::Context& ctx,
                                                            const NearestQuery& query) const override;

 private:
  std::shared_ptr<v1::quorlv1connect::HostSearchServiceClient> rpc_;
  domain::VaultID vault_;
};

SearchClient NewSearchClientOver(std::shared_ptr<shared::protocol::connect::HttpClient> http,
                                 std::string_view base_url, std::string token);
SearchClient NewSearchClient(std::string_view base_url, std::string token);
base::Result<SearchClient> NewSearchClientFromEnv();

// The readings every search method shares, exposed for one table test.
base::Error ReadSearchCode(int32_t code);
base::Error ReadSearchCallError(const base::Error& call);
FloorSource ReadFloorSource(int32_t source);
// The wire's priority of a run: interactive only for kInteractive.
int32_t WirePriority(SearchPriority priority);
// Wait in whole milliseconds, toward zero.
int64_t WaitMillis(std::chrono::nanoseconds wait);

}  // namespace quorl::plugin::sdk::host
