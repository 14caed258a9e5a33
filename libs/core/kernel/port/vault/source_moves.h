// What a move of vault files needs of the index's source records.
#pragma once

#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "shared/note/domain/note.h"
#include "shared/note/domain/words.h"

namespace quorl::core::kernel::port::vault {

class SourcesUnder {
 public:
  virtual ~SourcesUnder() = default;
  // The source at path and every source under it as a folder, by path;
  // each stat holds path, kind, size and modification time.
  virtual base::Result<std::vector<shared::note::domain::FileStat>> GetSourcesUnder(
      const base::Context& ctx, const shared::note::domain::VaultID& vault, std::string_view path) = 0;
};

class SourceMover {
 public:
  virtual ~SourceMover() = default;
  // Moves the records at and under from to the same places under to,
  // keeping their chunks and vectors; nothing there is no failure.
  virtual base::Result<void> MoveSources(const base::Context& ctx, const shared::note::domain::VaultID& vault,
                                         std::string_view from, std::string_view to) = 0;
};

class VersionMover {
 public:
  virtual ~VersionMover() = default;
  // Moves only the text-version records at and under from to the same
  // places under to; nothing there, or from equal to to, is no failure.
  virtual base::Result<void> MoveVersions(const base::Context& ctx, const shared::note::domain::VaultID& vault,
                                          std::string_view from, std::string_view to) = 0;
};

}  // namespace quorl::core::kernel::port::vault
