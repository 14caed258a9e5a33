// Replacing files so that no reader ever sees one half written.
//
// The new content goes to a fresh temporary file beside the target
// ("." + name + "." + digits, created exclusively with mode 0600), is hashed
// on the way, flushed to disk, given the requested mode and renamed over the
// target; then the folder is flushed. Every name is resolved inside a rooted
// folder handle, never outside it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/clock.h"
#include "base/context.h"
#include "base/io.h"
#include "base/result.h"
#include "base/time.h"
#include "platform/rooted.h"

namespace quorl::shared::atomicfile {

// What a replacement wrote. The error may stand beside values: a folder
// flush that fails after the rename reports the file's new size, time and hash
// together with the failure.
struct Replaced {
  int64_t size = 0;
  base::Time mod_time;
  std::string hash;  // SHA-256, 64 lower-case hexadecimal digits
  base::Error err;
};

// Replaces the file at path with the reader's bytes: a plain rename, no retry.
base::Result<void> WriteFile(const std::string& path, base::Reader& content, mode_t mode);
base::Result<void> WriteFile(const std::string& path, std::string_view content, mode_t mode);

// Who flushes the target's folder after the rename: the replacement itself,
// or its caller, once for a run of replacements in the same folders (until
// then a crash may keep the old file, never half of the new one).
enum class FolderFlush { kNow, kByCaller };

// Replaces name below root, retrying the rename while the file is in use.
Replaced Replace(const base::Context& ctx, const platform::RootedFolder& root, std::string_view name,
                 base::Reader& content, mode_t mode, FolderFlush flush = FolderFlush::kNow);

// Renames below root, retrying after 10, 40 and 160 ms while the file is in use.
base::Result<void> Rename(const base::Context& ctx, const platform::RootedFolder& root, std::string_view from,
                          std::string_view to);

// How a replacement moves its finished temporary file over the target: a
// plain rename, one retried while the file is in use, or one that never
// replaces an existing target.
class Mover {
 public:
  virtual ~Mover() = default;
  virtual base::Result<void> Move(std::string_view from, std::string_view to) = 0;
};

Replaced ReplaceWith(const platform::RootedFolder& root, std::string_view name, base::Reader& content, mode_t mode,
                     Mover& mover, FolderFlush flush = FolderFlush::kNow);

// True when the failure says another process holds the file (EBUSY, ETXTBSY).
bool IsFileInUse(const base::Error& err);

// The waits between the attempts of a rename while the file is in use.
inline constexpr std::chrono::milliseconds kRenameRetryDelays[] = {std::chrono::milliseconds(10),
                                                                   std::chrono::milliseconds(40),
                                                                   std::chrono::milliseconds(160)};

// The retry loop of Rename over any rename attempt, waiting on clock; a
// context that ends during a wait ends the loop with its error.
template <class Attempt>
  requires std::is_invocable_r_v<base::Result<void>, Attempt&>
base::Result<void> RetryRename(const base::Context& ctx, Attempt&& attempt, base::Clock& clock) {
  base::Result<void> outcome = attempt();
  for (const auto delay : kRenameRetryDelays) {
    if (outcome || !IsFileInUse(outcome.error())) return outcome;
    if (!clock.Sleep(ctx, delay)) return base::Fail(ctx.Err());
    outcome = attempt();
  }
  return outcome;
}

// "." + element + "." for the temporary name, the element cut by whole
// characters so that a full temporary name stays within 255 bytes.
std::string TempNamePrefix(std::string_view element);

}  // namespace quorl::shared::atomicfile
