// What the index believes of a vault's files: their recorded stats, which
// still need cutting, where a chunk's text lies and what a text came from.
// Every answer is one statement on the read pool; a vault the index does not
// hold reads as an empty vault.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "platform/sqlite/db.h"
#include "shared/note/domain/note.h"
#include "shared/note/domain/words.h"

namespace quorl::core::kernel::adapter::index::chunk {

using shared::note::domain::FileStat;
using shared::note::domain::VaultID;

// Where a chunk's text lies. GetRecord fills the fields up to ContentHash;
// the walk over chunks still to embed fills them all.
struct Record {
  int64_t Chunk = 0;  // the chunk's row
  std::string Path;
  int64_t Start = 0;   // byte offset in the source's text
  int64_t Length = 0;  // bytes
  std::string Location;     // empty when none
  int64_t Parent = 0;       // the enclosing large chunk's row; 0 for a large chunk
  std::string Producer;     // empty when none
  std::string ContentHash;  // empty when none
  std::string ChunkHash;    // the text's SHA-256 in lower-case hex
  int64_t MTime = 0;        // the source's modification time, nanoseconds since the epoch
  int64_t Source = 0;       // the source's row

  friend bool operator==(const Record&, const Record&) = default;
};

// What a source's text came from.
struct SourceText {
  std::string Path;
  std::string Producer;     // empty when none
  std::string ContentHash;  // empty when none
  int64_t Size = 0;
  int64_t MTime = 0;  // nanoseconds since the epoch, as stored

  friend bool operator==(const SourceText&, const SourceText&) = default;
};

// Reads through the read pool and keeps no state. The FileStats carry Path,
// Size and ModTime (a stored 0 reads as the zero time); only
// GetSourcesUnder fills Kind.
class Files {
 public:
  explicit Files(platform::sqlite::DB read) : db_(std::move(read)) {}

  // Every source of the kind, by path.
  base::Result<std::map<std::string, FileStat>> GetFileStats(const base::Context& ctx, const VaultID& vault,
                                                             std::string_view kind);
  // The source at path and every source under it as a folder, by path.
  base::Result<std::vector<FileStat>> GetSourcesUnder(const base::Context& ctx, const VaultID& vault,
                                                      std::string_view path);
  // Where the chunk's text lies, when the chunk belongs to the vault.
  base::Result<std::optional<Record>> GetRecord(const base::Context& ctx, const VaultID& vault, int64_t chunk);
  // Paths of the sources of the kind without a small chunk, by path, at most
  // limit, each after the path after. A source recorded with a recipe and no
  // content hash has no text to cut and is left out.
  base::Result<std::vector<std::string>> GetUnchunkedSources(const base::Context& ctx, const VaultID& vault,
                                                             std::string_view kind, int64_t limit,
                                                             std::string_view after = "");
  // Paths of the sources of the kind whose recipe is none of recipes (or
  // none at all), by path, at most limit, each after the path after.
  base::Result<std::vector<std::string>> GetSourcesWithOtherRecipe(const base::Context& ctx, const VaultID& vault,
                                                                   std::string_view kind,
                                                                   const std::vector<std::string>& recipes,
                                                                   int64_t limit, std::string_view after = "");
  // What the text of the source at path came from; Path is the path asked.
  base::Result<std::optional<SourceText>> GetSourceText(const base::Context& ctx, const VaultID& vault,
                                                        std::string_view path);
  // Sources of the kind whose text a producer made, by path; Size and MTime
  // stay 0.
  base::Result<std::vector<SourceText>> GetRecognizedSources(const base::Context& ctx, const VaultID& vault,
                                                             std::string_view kind);

 private:
  // The paths query (the statement named statement) gives.
  base::Result<std::vector<std::string>> Paths(const base::Context& ctx, const VaultID& vault,
                                               std::string_view statement, std::string_view query,
                                               const platform::sqlite::Args& args, int64_t limit);

  platform::sqlite::DB db_;
};

}  // namespace quorl::core::kernel::adapter::index::chunk
