// The index's sources (notes and other files) as the scans, the refresh and
// the file-text runs read and change them.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "core/kernel/domain/source/source.h"
#include "core/kernel/port/vault/source_moves.h"
#include "shared/note/domain/chunk.h"
#include "shared/note/domain/note.h"
#include "shared/note/domain/words.h"

namespace quorl::core::kernel::port::vault {

using shared::note::domain::FileStat;
using shared::note::domain::SourceKind;
using shared::note::domain::VaultID;

// What a refresh looks up before it drops what is gone.
class RemovalLookup {
 public:
  virtual ~RemovalLookup() = default;
  virtual base::Result<std::vector<FileStat>> GetSourcesUnder(const base::Context& ctx, const VaultID& vault,
                                                              std::string_view path) = 0;
  // The text recorded for the source at path; none when the index holds no
  // such source.
  virtual base::Result<std::optional<domain::source::Text>> GetSourceText(const base::Context& ctx,
                                                                         const VaultID& vault,
                                                                         std::string_view path) = 0;
};

class SourceRecords {
 public:
  virtual ~SourceRecords() = default;
  // The stored stat (path, size, time) of every source of the kind, by path.
  virtual base::Result<std::map<std::string, FileStat>> GetFileStats(const base::Context& ctx, const VaultID& vault,
                                                                     const SourceKind& kind) = 0;
  // The sources of the kind whose text a producer made, by path.
  virtual base::Result<std::vector<domain::source::Text>> GetRecognizedSources(const base::Context& ctx,
                                                                              const VaultID& vault,
                                                                              const SourceKind& kind) = 0;
};

class SourceBacklog {
 public:
  virtual ~SourceBacklog() = default;
  // Up to limit paths of sources of the kind without a small chunk, by
  // path, each after the path after ("" starts at the beginning).
  virtual base::Result<std::vector<std::string>> GetUnchunkedSources(const base::Context& ctx, const VaultID& vault,
                                                                     const SourceKind& kind, int64_t limit,
                                                                     std::string_view after) = 0;
  // Up to limit paths of sources of the kind whose recipe is none of the
  // given ones, by path, each after the path after.
  virtual base::Result<std::vector<std::string>> GetSourcesWithOtherRecipe(
      const base::Context& ctx, const VaultID& vault, const SourceKind& kind, int64_t limit,
      const std::vector<std::string>& recipes, std::string_view after) = 0;
};

class SourceRepository {
 public:
  virtual ~SourceRepository() = default;
  virtual base::Result<void> SaveSource(const base::Context& ctx, const VaultID& vault,
                                        const shared::note::domain::Source& source) = 0;
  virtual base::Result<void> SaveExtraction(const base::Context& ctx, const VaultID& vault,
                                            const shared::note::domain::SourceChunks& extraction) = 0;
  // Removes the sources of the kind at the paths; no paths does nothing.
  virtual base::Result<void> RemoveSources(const base::Context& ctx, const VaultID& vault, const SourceKind& kind,
                                           const std::vector<std::string>& paths) = 0;
  // Moves what the index holds at and under from to to, chunks and vectors
  // kept; nothing there is no failure.
  virtual base::Result<void> MoveSources(const base::Context& ctx, const VaultID& vault, std::string_view from,
                                         std::string_view to) = 0;
};

}  // namespace quorl::core::kernel::port::vault
