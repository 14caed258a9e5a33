// The rules of a vault path that look at the disk, after the lexical ones
// of shared/vaultpath: a path's links are followed as far as it exists, and
// what it leads to must stay in the vault's folder and out of the
// application's; then the file is reached through a folder handle that the
// kernel keeps beneath the vault (platform/rooted.h), which refuses a link
// that leads out or goes round. The host's vault access and the SDK's fake
// host both take a plugin's path through here.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"

namespace quorl::shared::vaultpath::disk {

struct Resolved {
  std::string joined;   // the vault folder joined with the cleaned path
  std::string real;     // joined, with the links of its deepest existing ancestor resolved
  std::string cleaned;  // the path cleaned by the lexical rules
};

enum class Refusal {
  kEmpty,          // no path at all
  kNotClean,       // the lexical rules refuse it (absolute, climbing out, NUL, ...)
  kOutside,        // it leads out of the vault's folder (cleaned names it)
  kServiceFolder,  // it is, or leads into, the application's folder
  kSystem,         // the disk could not be asked (err says why)
};

struct Failure {
  Refusal refusal = Refusal::kSystem;
  std::string cleaned;  // for kOutside
  base::Error err;      // for kSystem
};

// Cleans path and checks that it stays inside root (absolute, links
// resolved) and out of the service folder, also through links.
std::expected<Resolved, Failure> Resolve(const std::string& root, std::string_view path, std::string_view service);

// The same answer, for a root the caller resolved when it opened the vault
// (a reader asks for many files of one root): the root is resolved again
// only when the path is missing or not below it, since a whole path
// resolved below a resolved root shows the root's own links unchanged.
std::expected<Resolved, Failure> ResolveBelowResolvedRoot(const std::string& real_root, std::string_view path,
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

// The name below real_root (the vault's folder, resolved) of the entry that
// joined (a path Resolve answered) names: its folders taken through their
// links, its last element as it is, a link included, as a move or a removal
// takes it; kOutside when the folders lead out of the vault.
std::expected<std::string, Failure> EntryName(const std::string& real_root, const std::string& joined);

// What the vault's folder handle finds at rel (a path below root, links
// followed only while they stay beneath it; the last element's own link
// too unless follow_last is false).
enum class Beneath {
  kFound,
  kMissing,
  kNotFolder,  // a file stands where the path wants a folder
  kOutside,    // a link on the way leads out of the folder
  kLoop,        // links that go round
  kTooLong,     // a name, or the whole path, longer than the file system takes
  kOther,       // anything else the system refused
};
Beneath LookBeneath(const std::string& root, std::string_view rel, bool follow_last = true);

}  // namespace quorl::shared::vaultpath::disk
