// Where the vault scans and refreshes store the notes they parsed.
#pragma once

#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "shared/note/domain/chunk.h"
#include "shared/note/domain/words.h"

namespace quorl::core::kernel::port::vault {

class NoteRepository {
 public:
  virtual ~NoteRepository() = default;
  // Stores the notes with their chunks, all or none.
  virtual base::Result<void> Save(const base::Context& ctx, const shared::note::domain::VaultID& vault,
                                  const std::vector<shared::note::domain::NoteChunks>& notes) = 0;
  // Takes the notes at the paths out of the index, all or none.
  virtual base::Result<void> Remove(const base::Context& ctx, const shared::note::domain::VaultID& vault,
                                    const std::vector<std::string>& paths) = 0;
};

// Which paths were written between a start and a stop, so that the vault
// opener can write them again after a full scan.
class WriteRecorder {
 public:
  virtual ~WriteRecorder() = default;
  virtual void StartRecording() = 0;
  virtual std::vector<std::string> StopRecording() = 0;
};

}  // namespace quorl::core::kernel::port::vault
