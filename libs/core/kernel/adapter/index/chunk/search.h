// Searches over the chunks of a vault. By words: typed words in chunk texts
// and in the names of the sections chunks open, prepared FTS5 expressions,
// and the word scores of given chunks. By meaning: coarse candidates by the
// Hamming distance of one-bit vectors, then the stored vectors of those
// candidates or of whole documents. And the passages (large chunks) that
// enclose found chunks. The index keeps no text, so a hit is a byte range of
// its source, never a snippet.
#pragma once

#include <map>
#include <optional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "core/kernel/adapter/index/chunk/coarse_memory.h"
#include "core/kernel/domain/searchquery/records.h"
#include "core/kernel/domain/source/source.h"
#include "core/kernel/port/search/chunk_places.h"
#include "core/kernel/port/search/enclosing_results.h"
#include "core/kernel/port/search/lexical_queries.h"
#include "core/kernel/port/search/nearest_queries.h"
#include "core/kernel/port/search/vector_queries.h"
#include "core/kernel/port/search/word_queries.h"
#include "platform/sqlite/db.h"
#include "shared/note/domain/chunk.h"

namespace quorl::core::kernel::adapter::index::chunk {

using shared::note::domain::ChunkID;
using shared::note::domain::VaultID;

// The FTS5 expression of the words in text: each word (cut at Unicode white
// space and at NULs) in double quotes with its quotes doubled, one blank between; with
// prefix, "*" after the last. Empty when text holds no word.
std::string Expression(std::string_view text, bool prefix);

// The path prefixes as two JSON arrays of strings: their NFC forms and
// their NFD forms, in order; "[]" for none.
base::Result<std::pair<std::string, std::string>> FormatPrefixes(const std::vector<std::string>& prefixes);

// Reads through the read pool, and coarse candidates through the coarse bits
// in memory when it is given them; any number of tasks may use one at once.
// A vault the index does not hold has no hits.
class Search : public port::search::LexicalQueries,
               public virtual port::search::DocumentQueries,
               public port::search::NearestQueries,
               public port::search::VectorQueries,
               public port::search::EnclosingResults,
               public port::search::ChunkPlaces {
 public:
  explicit Search(platform::sqlite::DB read, std::shared_ptr<CoarseMemory> coarse = nullptr)
      : db_(std::move(read)), coarse_(std::move(coarse)) {}

  // Chunk texts matching the words, best first, at most the limit (which
  // must be positive), at most PerSource of one source when it is given.
  // Each result spans the large chunk enclosing the hit.
  // An invalid raw expression fails with ErrInvalidWordsQuery.
  base::Result<std::vector<shared::note::domain::SearchResult>> FindLexical(
      const base::Context& ctx, const VaultID& vault, const domain::source::LexicalQuery& query) override;
  // Chunks opening sections whose names match the words; no word score.
  base::Result<std::vector<shared::note::domain::SearchResult>> GetNamedSections(
      const base::Context& ctx, const VaultID& vault, const domain::source::LexicalQuery& query) override;

  base::Result<std::vector<domain::searchquery::WordMatch>> FindWords(
      const base::Context& ctx, const VaultID& vault, const domain::searchquery::WordQuery& query) override;
  // The vault is not consulted: chunk ids are unique across vaults.
  base::Result<std::map<ChunkID, double>> GetWordScores(const base::Context& ctx, const VaultID& vault,
                                                        const std::string& expression,
                                                        const std::vector<ChunkID>& chunks) override;

  // --- By meaning (a vault the index does not hold has no candidates). ---

  // Chunks whose coarse bits lie nearest the query's by Hamming distance,
  // nearest first, ties by ascending chunk id, at most the limit (none for
  // a limit below 1 or an empty vector). Under a path prefix (NFC or NFD)
  // every chunk under it is compared; over the whole vault at most
  // kMaxCoarseCandidates come back. Once started the search runs to its end
  // whatever ctx does. A failure while the coarse index holds another
  // recipe's vectors is ErrVectorsOfOtherRecipe wrapped around it.
  base::Result<std::vector<ChunkID>> FindCoarseCandidates(const base::Context& ctx, const VaultID& vault,
                                                          const domain::source::CoarseQuery& query) override;
  // The chunks' stored vectors under the recipe, only of the kinds when any
  // are given, in no defined order; chunks without one are left out.
  base::Result<std::vector<domain::source::StoredVector>> ListStoredVectors(
      const base::Context& ctx, const domain::source::StoredVectorQuery& query) override;
  // The vectors of the small chunks of the sources at the paths, by
  // ascending chunk id after After, at most the limit (none below 1).
  base::Result<std::vector<domain::source::StoredVector>> ListDocumentVectors(
      const base::Context& ctx, const VaultID& vault, const domain::searchquery::DocumentVectorQuery& query) override;
  // The vectors of the small chunks of the vault's sources of the kind, by
  // the sources' index of kinds, at most the limit (none below 1).
  base::Result<std::vector<domain::searchquery::PathVector>> ListKindVectors(
      const base::Context& ctx, const VaultID& vault, const domain::searchquery::KindVectorQuery& query) override;
  // The vault's sources the query selects, by path, with the number of
  // their small chunks holding a vector under the recipe; one more than a
  // positive limit when more qualify, every one for a limit below 1.
  base::Result<std::vector<domain::searchquery::Document>> ListDocuments(
      const base::Context& ctx, const VaultID& vault, const domain::searchquery::DocumentQuery& query) override;
  // How many sources ListDocuments answers, read from the sources' index
  // alone.
  base::Result<int64_t> CountDocuments(const base::Context& ctx, const VaultID& vault,
                                       const domain::searchquery::DocumentQuery& query) override;

  // --- Passages. An id that is not a decimal integer fails the call; ids
  // naming no chunk of the vault are left out. ---

  // Results spanning the large chunk around each chunk (or the chunk
  // itself), in the given order, with each id as given.
  base::Result<std::vector<shared::note::domain::SearchResult>> GetEnclosingResults(
      const base::Context& ctx, const VaultID& vault, const std::vector<ChunkID>& chunks) override;
  // For each given chunk in order, the small chunks of its passage by
  // ascending id, all in decimal.
  base::Result<std::vector<domain::source::SmallChunk>> ListSmallChunks(const base::Context& ctx,
                                                                        const VaultID& vault,
                                                                        const std::vector<ChunkID>& chunks) override;

 private:
  enum class Table { kChunks, kSections };
  struct MemoryFilter;
  base::Result<std::vector<shared::note::domain::SearchResult>> FindResults(const base::Context& ctx,
                                                                            const VaultID& vault,
                                                                            const domain::source::LexicalQuery& query,
                                                                            Table table);

  // The memory of the chunks and sources when it is of the file as it
  // stands; a search by words then filters its hits there as the
  // full-text table meets them, and reads the hits it keeps there.
  std::optional<CoarseMemory::WordReader> ReadWords(const base::Context& ctx);
  // What count_kinds answers, told by the memory when it is of the file as
  // it stands now; none when it is not, or cannot compare the kinds.
  base::Result<std::optional<int64_t>> CountKindsInMemory(const base::Context& ctx, const VaultID& vault,
                                                          const std::vector<shared::note::domain::SourceKind>& kinds,
                                                          int64_t limit);
  // Ranks the hits of the expression in the table that pass filter, as
  // the memory holds the chunks, telling room how many it gives (so that
  // the caller makes room for those alone), then giving take (chunk id,
  // chunk, bm25 rank) each of them in order, at most limit (every one below
  // 0), at most each of one source at places of their own (none when each
  // is 0). False when
  // the memory turned out not to be of the file the table was read at, or
  // a hit it let through unasked fails the filter: then nothing it took
  // counts, and the statements answer.
  template <typename Room, typename Take>
  base::Result<bool> RankInMemory(const base::Context& ctx, CoarseMemory::WordReader& reader, Table table,
                                  const std::string& expression, int64_t limit, int64_t each,
                                  const MemoryFilter& filter, Room&& room, Take&& take);

  platform::sqlite::DB db_;
  std::shared_ptr<CoarseMemory> coarse_;
};

}  // namespace quorl::core::kernel::adapter::index::chunk
