// The query vectors of the meaning conditions, and the candidate passages of
// a positive meaning condition: an exact scan of a small known set of
// documents, else a coarse one-bit search of the vault rescored exactly.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "core/kernel/domain/searchquery/records.h"
#include "core/kernel/domain/searchsource/searchsource.h"
#include "core/kernel/domain/source/source.h"
#include "core/kernel/port/search/vector_queries.h"
#include "core/kernel/usecase/searchquery/documents.h"
#include "core/kernel/usecase/searchquery/places.h"

namespace quorl::core::kernel::usecase::searchquery {

// Vectors of one page of an exact scan.
inline constexpr int64_t kScanPage = 1000;
// The most paths one page of a scan is asked of.
inline constexpr size_t kScanPaths = 1000;

// Condition index to its query vector.
using QueryVectors = std::map<int, std::vector<float>>;

struct SimilarChunk {
  ChunkID ID;
  double Similarity = 0;
};

// Shorter ids first, ids of one length by their bytes: the numeric order of
// decimal ids.
bool IsChunkBefore(const ChunkID& a, const ChunkID& b);

// The first n by similarity, highest first (not-a-number last), ties by id.
std::vector<ChunkID> GetBest(std::vector<SimilarChunk> chunks, int64_t n);

// The highest similarity of the query to any of the vectors of its width.
std::optional<double> GetBestSimilarity(const std::vector<float>& query,
                                        const std::vector<const std::vector<int8_t>*>& vectors);

// One per evaluation; the evaluation, the place cache and the warnings must
// outlive it.
class MeaningSearch {
 public:
  // source may be null when the installation has no embedding model.
  MeaningSearch(port::search::VectorQueries& vectors, domain::searchsource::Source* source, PlaceCache& places,
                const sq::Evaluation& req, std::vector<std::string>& warnings)
      : vectors_(vectors), source_(source), places_(places), req_(req), warnings_(warnings) {}

  // One vector per meaning condition, positive or negative, in one call.
  base::Result<QueryVectors> Embed(const base::Context& ctx);
  // At most CandidatesPerCondition chunks, nearest first; documents are
  // the scope's when known, listed as listing tells.
  base::Result<std::vector<ChunkID>> FindMeaning(const base::Context& ctx, int condition,
                                                 const std::vector<float>& vector, bool known,
                                                 const std::vector<sq::Document>& documents,
                                                 const KindListing& listing = {});
  // FindMeaning's answer for a scope of one kind whose documents are told
  // by their paths (keep) rather than listed; nothing when that kind holds
  // too many vectors to read whole, and the documents are to be listed.
  using PathTest = std::function<bool(const std::string&)>;
  base::Result<std::optional<std::vector<ChunkID>>> FindMeaningOfKind(const base::Context& ctx, int condition,
                                                                      const std::vector<float>& vector,
                                                                      const KindScope& scope, const PathTest& keep);

 private:
  // The similar chunks of a scan; none once it read more than it may.
  using Scan = std::optional<std::vector<SimilarChunk>>;
  struct Kept {
    std::vector<SimilarChunk> chunks;
    bool reached_floor = false;
  };
  void KeepSimilar(const std::vector<float>& vector, const ChunkID& chunk, std::span<const int8_t> stored,
                   Kept& kept) const;
  void KeepSimilar(const std::vector<float>& vector, const std::vector<domain::source::StoredVector>& stored,
                   Kept& kept) const;
  // The similar chunks of the documents' vectors; none once more than most
  // vectors were read.
  base::Result<std::optional<std::vector<SimilarChunk>>> ScanVectors(const base::Context& ctx,
                                                                     const std::vector<float>& vector,
                                                                     const std::vector<sq::Document>& documents,
                                                                     int64_t most);
  // What ScanVectors answers of the sources of the kind keep holds, from
  // the vectors of every source of the kind; nothing when those are more
  // than twice what the scan may read.
  base::Result<std::optional<Scan>> ScanKindVectors(const base::Context& ctx, const std::vector<float>& vector,
                                                    const sq::SourceKind& kind, const PathTest& keep, int64_t most);
  base::Result<std::vector<SimilarChunk>> SearchCoarse(const base::Context& ctx, const sq::Scope& scope,
                                                       const std::vector<float>& vector);
  base::Result<Kept> RankCoarse(const base::Context& ctx, const sq::Scope& scope, const std::vector<float>& vector,
                                const std::vector<ChunkID>& candidates);

  port::search::VectorQueries& vectors_;
  domain::searchsource::Source* source_;
  PlaceCache& places_;
  const sq::Evaluation& req_;
  std::vector<std::string>& warnings_;
};

}  // namespace quorl::core::kernel::usecase::searchquery
