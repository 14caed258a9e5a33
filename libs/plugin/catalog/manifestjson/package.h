// The files of a plugin folder beyond its manifest: theme stylesheets and the
// parts a package must hold.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "plugin/catalog/manifest/manifest.h"

namespace quorl::plugin::catalog::manifestjson {

// The largest theme stylesheet, in bytes.
inline constexpr size_t kMaxThemeBytes = 262144;

// The stylesheet file of a theme the plugin in plugin_dir contributes. The
// name must pass manifest::CheckThemeFile; the file must lie inside the
// plugin folder once every link is resolved (links that stay inside are
// followed), be a regular file and hold at most kMaxThemeBytes. It is opened
// beneath the resolved folder, so a link swapped in after the check cannot
// lead out either. A missing file gives the system's not-found error.
base::Result<std::string> ReadThemeFile(const std::string& plugin_dir, std::string_view file);

// What the package in dir lacks, in the order backend, front-end, themes;
// empty when it is complete. Files are looked up beneath dir only.
std::vector<std::string> ListPackageIssues(const std::string& dir, const manifest::Manifest& m);

// The sources a package may carry instead of its built parts.
inline constexpr char kBackendSource[] = "backend/main.cpp";
inline constexpr char kFrontendSource[] = "frontend/index.ts";
inline constexpr char kFrontendBundle[] = "dist/index.js";

namespace internal {
// Runs between the containment check of a theme file and its open; tests use
// it to swap the file. Null when unset.
void SetThemeOpenHook(std::function<void()> hook);
}  // namespace internal

}  // namespace quorl::plugin::catalog::manifestjson
