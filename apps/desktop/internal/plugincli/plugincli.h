// The plugin developer command, `quorl plugin ...`: it checks a plugin
// folder and packs it into a ZIP archive for distribution. No window,
// settings, index or plugin host is involved.
#pragma once

#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "desktop/internal/plugincli/archive.h"

namespace quorl::desktop::internal::plugincli {

// Runs the command with the arguments after "plugin"; returns the exit
// status, 0 or 1.
int Run(std::span<const std::string> args, std::ostream& out, std::ostream& err);

// The issues of a plugin folder or manifest file; empty when it is valid.
// A manifest that is not JSON is an issue, not a failure.
base::Result<std::vector<std::string>> Validate(const std::string& path);

// Validates and writes the archive; an empty destination means
// "<id>-<version>.zip" in the current folder. Returns the archive's path.
base::Result<std::string> Package(const std::string& path, const std::string& destination, std::ostream& out,
                                  const ArchiveOptions& options = {});

}  // namespace quorl::desktop::internal::plugincli
