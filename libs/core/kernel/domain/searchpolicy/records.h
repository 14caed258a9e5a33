// What the host's search service tells plugins about a vault's vectors: the
// queries they compare with a sample, how far embedding has come and what
// the index holds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quorl::core::kernel::domain::searchpolicy {

// A query vector compared with a sample of the vault; the passages of Path
// (when not empty) are left out, so a note is not compared with itself.
struct SimilarityQuery {
  std::string Path;
  std::vector<float> Vector;

  friend bool operator==(const SimilarityQuery&, const SimilarityQuery&) = default;
};

struct EmbeddingState {
  std::string Recipe;
  std::string Model;
  double FloorHint = 0;  // 0 when the model suggests none
  int64_t ChunkCount = 0;     // small chunks that take vectors
  int64_t EmbeddedCount = 0;  // of them, those with a vector under Recipe

  // Every chunk that takes a vector has one; an empty index is never ready.
  bool IsReady() const { return ChunkCount > 0 && EmbeddedCount >= ChunkCount; }

  friend bool operator==(const EmbeddingState&, const EmbeddingState&) = default;
};

struct ExtensionStats {
  std::string Extension;
  int64_t Sources = 0;
  int64_t Chunks = 0;

  friend bool operator==(const ExtensionStats&, const ExtensionStats&) = default;
};

struct IndexStats {
  std::string Recipe;
  std::string Model;
  int64_t Dimensions = 0;
  int64_t Chunks = 0;
  int64_t Vectors = 0;
  int64_t Sources = 0;
  std::vector<ExtensionStats> Extensions;
  int64_t DatabaseBytes = 0;
  int64_t VectorBytes = 0;

  friend bool operator==(const IndexStats&, const IndexStats&) = default;
};

}  // namespace quorl::core::kernel::domain::searchpolicy
