// The counts that the three stages of reading a vault report: its notes, the
// texts of its other files, and the vectors of its chunks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quorl::core::kernel::domain::vaultreading {

// The note stage.
struct ScanResult {
  int64_t Notes = 0;       // notes the walk found
  int64_t Assets = 0;      // other files the walk found
  int64_t Indexed = 0;     // notes indexed anew
  int64_t Unchanged = 0;   // notes whose index entry was current
  int64_t Removed = 0;     // notes taken out of the index because they are gone
  int64_t Vanished = 0;    // notes gone between the walk and their reading
  int64_t Unreadable = 0;  // notes that failed to be read

  friend bool operator==(const ScanResult&, const ScanResult&) = default;
};

// The file-text stage.
struct IndexResult {
  int64_t Seen = 0;        // files and text-bearing notes walked
  int64_t Recorded = 0;    // sources recorded anew
  int64_t Unchanged = 0;   // sources whose record was current
  int64_t Extracted = 0;   // texts cut into chunks
  int64_t Chunks = 0;      // chunks written, large and small
  int64_t Unreadable = 0;  // sources whose text failed to be read
  int64_t Removed = 0;     // sources removed because their files are gone
  int64_t Outdated = 0;    // texts found out of date
  int64_t Vanished = 0;    // sources gone before they could be cut
  std::string CurrentSource;  // the source being cut now, or empty

  friend bool operator==(const IndexResult&, const IndexResult&) = default;
};

// The vector stage.
struct EmbedResult {
  int64_t Pending = 0;    // chunks found lacking vectors
  int64_t Embedded = 0;   // vectors stored, made or reused
  int64_t Reused = 0;     // of those, vectors taken over from an equal text
  int64_t Vanished = 0;   // chunks whose source text no longer exists
  int64_t Displaced = 0;  // chunks whose range no longer fits their text
  int64_t Skipped = 0;    // chunks of sources in the vector skip list
  std::string CurrentSource;        // the source being embedded now, or empty
  std::vector<std::string> Active;  // the sources of the batches in flight
  bool IsBusy = false;  // another caller holds the vault's index; nothing was done

  friend bool operator==(const EmbedResult&, const EmbedResult&) = default;
};

}  // namespace quorl::core::kernel::domain::vaultreading
