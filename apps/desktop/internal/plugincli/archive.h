// The ZIP archive of a plugin folder: its manifest, README.md, bin/, dist/ and the
// theme files its manifest names, as files with their permission bits and
// UTC modification times, deflated.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "base/result.h"

namespace quorl::desktop::internal::plugincli {

struct ArchiveOptions {
  // Runs after the walk, before the archive is finished; tests use it to
  // make the finish fail.
  std::function<void()> before_finish;
};

struct ArchiveResult {
  size_t files = 0;  // counted even when the archive then fails
  base::Result<void> status;
};

// Writes the archive of plugin_dir at destination, truncating a file there.
// theme_files are "/"-separated names below plugin_dir; those under
// manifest.json, README.md, bin or dist are left to the walk of those. A failure leaves
// the partly written archive in place.
ArchiveResult CreateArchive(const std::string& plugin_dir, const std::string& destination,
                            const std::vector<std::string>& theme_files, const ArchiveOptions& options = {});

// Of theme_files, those that do not lie under "manifest.json", "README.md",
// "bin" or "dist" (by their first element, compared exactly).
std::vector<std::string> FilterOutsideShipped(const std::vector<std::string>& theme_files);

}  // namespace quorl::desktop::internal::plugincli
