// Searches by words over the chunks of a vault: typed words in chunk texts
// and in the names of the sections chunks open, prepared FTS5 expressions,
// and the word scores of given chunks. The full-text tables keep no text, so
// a hit is a byte range of its source, never a snippet.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "core/kernel/domain/searchquery/records.h"
#include "core/kernel/domain/source/source.h"
#include "core/kernel/port/search/lexical_queries.h"
#include "core/kernel/port/search/word_queries.h"
#include "platform/sqlite/db.h"
#include "shared/note/domain/chunk.h"

namespace quorl::core::kernel::adapter::index::chunk {

using shared::note::domain::ChunkID;
using shared::note::domain::VaultID;

// The FTS5 expression of the words in text: each word (cut at Unicode white
// space) in double quotes with its quotes doubled, one blank between; with
// prefix, "*" after the last. Empty when text holds no word.
std::string Expression(std::string_view text, bool prefix);

// The path prefixes as two JSON arrays of strings: their NFC forms and
// their NFD forms, in order; "[]" for none.
base::Result<std::pair<std::string, std::string>> FormatPrefixes(const std::vector<std::string>& prefixes);

// Reads through the read pool; holds no other state, so any number of tasks
// may use one at once. A vault the index does not hold has no hits.
class Search : public port::search::LexicalQueries, public virtual port::search::WordQueries {
 public:
  explicit Search(platform::sqlite::DB read) : db_(std::move(read)) {}

  // Chunk texts matching the words, best first, at most the limit (which
  // must be positive). Each result spans the large chunk enclosing the hit.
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

 private:
  enum class Table { kChunks, kSections };
  base::Result<std::vector<shared::note::domain::SearchResult>> FindResults(const base::Context& ctx,
                                                                            const VaultID& vault,
                                                                            const domain::source::LexicalQuery& query,
                                                                            Table table);

  platform::sqlite::DB db_;
};

}  // namespace quorl::core::kernel::adapter::index::chunk
