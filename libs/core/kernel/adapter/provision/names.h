// Names of dependency folders and files, the switches read from the
// environment, and the ready marker that says a folder holds its file.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/context.h"
#include "base/result.h"
#include "core/kernel/domain/plugin/dependencies.h"

namespace quorl::core::kernel::adapter::provision {

using domain::plugin::DependencyRequirement;
using domain::plugin::ResolvedDependency;
using DependencySource = quorl::plugin::catalog::manifest::DependencySource;

// The variables provisioning reads: the process's own, or a test's.
class Environment {
 public:
  virtual ~Environment() = default;
  // The variable's value; empty when it is unset.
  virtual std::string Get(const std::string& name) const = 0;
};

// The system and processor a dependency is fetched for: "linux" and the
// build's architecture unless a test names another pair.
struct Platform {
  std::string os = quorl::plugin::catalog::manifest::kRunningOS;
  std::string arch = quorl::plugin::catalog::manifest::kRunningArch;
};

// "fetching is forbidden": offline and no copy at hand.
const base::Error& ErrFetchingForbidden();
// "no folder to keep dependencies in"
const base::Error& ErrNoFolder();

// Every character but ASCII letters, digits, ".", "_" and "-" becomes "_";
// an empty or all-dots result becomes "_".
std::string CleanName(std::string_view text);
// Not empty, ".", ".." and free of "/", "\", "*", "?", "[" and NUL.
bool IsPlainName(std::string_view text);
// Names that begin ".ready" or ".tmp." belong to the folder itself.
bool IsReserved(std::string_view name);
// The variable that names the dependency's file for the plugin.
std::string GetEnvName(const DependencyRequirement& requirement);

// root/kind/id/<version or "latest">-<os>-<arch>, every element cleaned.
std::string GetDependencyDir(std::string_view root, std::string_view kind, std::string_view id,
                             std::string_view version, const Platform& platform);
// The folder that holds a model file by its digest.
std::string GetModelContentDir(std::string_view root, std::string_view digest, const Platform& platform);

// QUORL_OFFLINE, trimmed and in any case, is "1", "on", "yes" or "true".
bool IsOffline(const Environment& env);
// QUORL_TEST_MOCK_ML is exactly "true".
bool IsMockML(const Environment& env);
// QUORL_MODELS_DIR when set and not empty, else the given folder.
std::string GetModelsDir(const Environment& env, std::string_view given);
// Where placeholder files go: the user's cache folder, else a new temporary one.
std::string GetPlaceholderDir();
// The process environment; it lasts as long as the program.
const Environment& ProcessEnvironment();

ResolvedDependency NewResolvedDependency(const DependencyRequirement& requirement, std::string root, std::string file);

// The name the download is stored under: the "fileName" metadata (unless the
// source names an archive member), else the address's last path element,
// else the id; all cleaned. A reserved name is refused.
base::Result<std::string> GetFileName(const DependencyRequirement& requirement, const DependencySource& source);
// The checksum the ready marker carries: the member's for an archive.
std::string GetReadySum(const DependencySource& source);

// ".ready": the file's name and its checksum, one per line.
base::Result<void> WriteReadyMarker(const base::Context& ctx, const std::string& folder, std::string_view name,
                                    std::string_view checksum);
base::Result<std::pair<std::string, std::string>> ReadReadyMarker(const std::string& folder);
bool IsReady(const std::string& folder);

// The copy a valid marker names; none when the marker is missing, unreadable,
// names no plain file, carries another checksum, or its file is gone.
std::optional<ResolvedDependency> ReadCachedDependency(const std::string& folder, std::string_view expected,
                                                       const DependencyRequirement& requirement);

}  // namespace quorl::core::kernel::adapter::provision
