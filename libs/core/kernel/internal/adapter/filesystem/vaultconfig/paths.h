// The path rules every reader and writer of a vault folder agrees on: the
// lexical ones of shared/vaultpath (which the SDK's fake host keeps too),
// with the vault's errors, and those that look at the disk.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "shared/vaultpath/vaultpath.h"

namespace quorl::core::kernel::internal::adapter::filesystem::vaultconfig {

// The cleaned path (relative, "/", never "." or beginning with "../"), or an
// error wrapping the outside error.
base::Result<std::string> CleanPath(std::string_view path);

using shared::vaultpath::IsReservedName;

// True when one name read from a folder may appear in a vault: no "\", no
// colon, no device name. Other names are left out of walks and listings.
bool IsPortableName(std::string_view name);

// True when the cleaned path is the service folder or lies in it (case ignored).
bool InServiceFolder(std::string_view cleaned, std::string_view service);

struct ResolvedPath {
  std::string joined;  // the vault folder joined with the cleaned path
  std::string real;    // joined, with the links of its deepest existing ancestor resolved
  std::string cleaned;
};

// Cleans path and checks that it stays inside root (absolute, links resolved)
// and out of the service folder, also through links.
base::Result<ResolvedPath> ResolveVaultPath(const std::string& root, std::string_view path, std::string_view service);

// The same answer and error as ResolveVaultPath, for a root the caller
// resolved when it opened the vault (a reader asks for many files of one
// root): the root is resolved again only when the path is missing or not
// below it, since a whole path resolved below a resolved root shows the
// root's own links unchanged.
base::Result<ResolvedPath> ResolveBelowResolvedRoot(const std::string& real_root, std::string_view path,
                                                    std::string_view service);

// path (absolute) with the links of its deepest existing ancestor resolved and
// the missing rest joined back.
base::Result<std::string> GetDeepestExisting(const std::string& path);

// path with every link resolved (realpath), as an error value on failure.
base::Result<std::string> ResolveLinks(const std::string& path);
// path made absolute against the working folder, lexically cleaned.
base::Result<std::string> MakeAbsolute(const std::string& path);

// The text of real after root and one "/", "" for root itself; nothing when
// real is not root or below it.
bool RelativeTo(std::string_view root, std::string_view real, std::string* rel);

// err itself, or, when a rooted handle refused a name that leads out of its
// folder (a link swapped in after the check), "%s: %w" with path and the
// outside error, so that callers see one condition however it was found.
base::Error OutsideIfEscaped(std::string_view path, base::Error err);

using shared::vaultpath::CleanSlashes;

}  // namespace quorl::core::kernel::internal::adapter::filesystem::vaultconfig
