// How an embedding run turns a page of chunks that lack vectors into batches
// for the source, and a batch's answers into stored vectors: texts read once
// per source, chunks ordered by source and length, batches bounded by
// characters, vectors of equal texts reused, equal texts asked once.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "core/kernel/domain/searchsource/searchsource.h"
#include "core/kernel/domain/vector/vector.h"
#include "core/kernel/port/text/text.h"
#include "core/kernel/port/vault/vectors.h"
#include "core/kernel/port/vaultport/vaultport.h"
#include "shared/note/domain/chunk.h"

namespace quorl::core::kernel::usecase::vectors {

using domain::searchsource::Description;
using domain::searchsource::Place;
using domain::vector::Stored;
using shared::note::domain::SearchResult;

// The most characters of chunk text in one batch by default.
inline constexpr int64_t kBatchCharacters = 32000;

// The last source text read, kept while the chunks of that source follow.
class TextCache {
 public:
  // texts may be null: a vault without text versions.
  TextCache(std::shared_ptr<const port::vaultport::VaultReader> files, std::shared_ptr<port::text::VaultTexts> texts)
      : files_(std::move(files)), texts_(std::move(texts)) {}

  // The text of the source at path (of the version when one is named); none
  // when the file or the version is gone. Valid until the next call.
  base::Result<std::optional<std::string_view>> TextOf(const base::Context& ctx, const std::string& path,
                                                       std::string_view version);

 private:
  std::shared_ptr<const port::vaultport::VaultReader> files_;
  std::shared_ptr<port::text::VaultTexts> texts_;
  bool has_path_ = false;
  std::string path_;
  std::string text_;
  bool found_ = false;
};

// Reorders chunks and texts together: sources in order of first appearance,
// shorter texts first within a source, equal lengths in their order.
void SortBySource(std::vector<SearchResult>& chunks, std::vector<std::string>& texts);

// Consecutive groups [first, last) of texts whose characters stay within
// limit (0 or less: kBatchCharacters); a longer text is a group of its own.
std::vector<std::pair<size_t, size_t>> SplitBatches(const std::vector<std::string>& texts, int64_t limit);

struct PreparedBatch {
  Description model;
  Place place;
  std::vector<SearchResult> pending;
  std::vector<std::vector<uint8_t>> hashes;  // per chunk; empty when it has none
  std::map<size_t, Stored> reused;           // by position in pending
  int64_t reused_count = 0;
  std::vector<domain::searchsource::Text> asking;  // the distinct texts to ask for
  std::vector<int64_t> asking_map;                 // per chunk: its text in asking, -1 when reused
  std::vector<std::string> sources;                // distinct paths, in order of first appearance
  uint64_t id = 0;
};

struct CompletedBatch {
  std::vector<Stored> vectors;  // one per pending chunk, in order
  int64_t reused = 0;
  uint64_t id = 0;
};

// Takes over the vectors kept for the chunks' text hashes and lists each
// other distinct text once.
base::Result<PreparedBatch> PrepareBatch(const base::Context& ctx, port::vault::VectorRepository& vectors,
                                         const Description& model, const Place& place,
                                         std::vector<SearchResult> chunks, std::vector<std::string> texts);

// Asks the source for the batch's texts and encodes its answers.
base::Result<CompletedBatch> InferBatch(const base::Context& ctx, domain::searchsource::Source& source,
                                        const PreparedBatch& batch);

// The answer normalised to unit length in double precision (a zero vector
// stays zero); a component that is not a number counts as 0.
std::vector<float> Normalize(const std::vector<float>& vector);

}  // namespace quorl::core::kernel::usecase::vectors
