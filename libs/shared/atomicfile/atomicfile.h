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
#include <functional>
#include <string>
#include <string_view>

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

// Replaces name below root, retrying the rename while the file is in use.
Replaced Replace(const base::Context& ctx, const platform::RootedFolder& root, std::string_view name,
                 base::Reader& content, mode_t mode);

// Renames below root, retrying after 10, 40 and 160 ms while the file is in use.
base::Result<void> Rename(const base::Context& ctx, const platform::RootedFolder& root, std::string_view from,
                          std::string_view to);

// The pieces that tests replace.
using RenameFunc = std::function<base::Result<void>(std::string_view from, std::string_view to)>;
using FlushFunc = std::function<base::Result<void>(platform::File&)>;
using SleepFunc = std::function<bool(const base::Context&, std::chrono::milliseconds)>;
using AttemptFunc = std::function<base::Result<void>()>;

Replaced ReplaceWith(const platform::RootedFolder& root, std::string_view name, base::Reader& content, mode_t mode,
                     const RenameFunc& rename, const FlushFunc& flush);

// The retry loop of Rename, over any rename attempt and sleeper (the sleeper
// returns false when the context ended during the wait).
base::Result<void> RetryRename(const base::Context& ctx, const AttemptFunc& attempt, const SleepFunc& sleep);

// True when the failure says another process holds the file (EBUSY, ETXTBSY).
bool IsFileInUse(const base::Error& err);

// "." + element + "." for the temporary name, the element cut by whole
// characters so that a full temporary name stays within 255 bytes.
std::string TempNamePrefix(std::string_view element);

}  // namespace quorl::shared::atomicfile
