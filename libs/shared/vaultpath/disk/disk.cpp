/*
 * Turns a vault path into a place on disk, or says why it is refused. Resolve first applies the
 * lexical rules, then follows links as far as the path exists, and compares the result with the
 * resolved root, so that a link cannot lead out of the vault or into the service folder unnoticed.
 * ResolveBelowResolvedRoot is a shorter way to the same answer and falls back on Resolve.
 * EntryName and LookBeneath serve callers that go on to touch the entry itself.
 */
#include "shared/vaultpath/disk/disk.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/rooted.h"
#include "platform/syserror.h"
#include "shared/vaultpath/vaultpath.h"

namespace quorl::shared::vaultpath::disk {
namespace {

std::unexpected<Failure> Refuse(Refusal refusal, std::string cleaned = {}) {
  return std::unexpected(Failure{refusal, std::move(cleaned), {}});
}

std::unexpected<Failure> SystemFailure(base::Error err) {
  return std::unexpected(Failure{Refusal::kSystem, {}, std::move(err)});
}

// Runs before the disk is asked. The service folder is caught here when the path spells it out; a
// link that leads there shows up only after resolving, so the callers test again.
std::expected<std::string, Failure> Cleaned(std::string_view path, std::string_view service) {
  if (path.empty()) return Refuse(Refusal::kEmpty);
  auto cleaned = Clean(path);
  if (!cleaned) return Refuse(Refusal::kNotClean);
  if (InFolder(*cleaned, service)) return Refuse(Refusal::kServiceFolder);
  return std::move(*cleaned);
}

}  // namespace

// An empty path gives the working folder itself. ".." is removed by text alone, without following
// links.
base::Result<std::string> MakeAbsolute(const std::string& path) {
  if (!path.empty() && path[0] == '/') return CleanSlashes(path);
  char buffer[PATH_MAX];
  if (::getcwd(buffer, sizeof buffer) == nullptr) return base::Fail(platform::MakeSysError("getwd", "", errno));
  return CleanSlashes(std::string(buffer) + "/" + path);
}

base::Result<std::string> ResolveLinks(const std::string& path) {
  // With a null buffer realpath allocates the result, which has to be freed once it is copied.
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return base::Fail(platform::MakeSysError("resolve", path, errno));
  std::string out(resolved);
  ::free(resolved);
  return out;
}

// Climbs one element at a time until realpath succeeds, then puts the set-aside names back. For
// /v/gone/deeper.md it sets aside deeper.md and gone, resolves /v and answers /v/gone/deeper.md.
// Every failure makes it climb, not just a missing entry, so a dangling or looping link stays in
// the answer as written.
base::Result<std::string> GetDeepestExisting(const std::string& path) {
  std::string current = path;
  std::vector<std::string> rest;  // set-aside elements, innermost first
  base::Error first;
  for (;;) {
    auto resolved = ResolveLinks(current);
    if (resolved) {
      std::string out = *resolved;
      for (auto it = rest.rbegin(); it != rest.rend(); ++it) {
        if (out.empty() || out.back() != '/') out += '/';
        out += *it;
      }
      return out;
    }
    // The first error is about the whole path; later ones speak of its parents.
    if (!first) first = resolved.error();
    const size_t slash = current.rfind('/');
    std::string parent = slash == std::string::npos ? "." : (slash == 0 ? "/" : current.substr(0, slash));
    // "/" and "." are their own parents, which ends the climb.
    if (parent == current) return base::Fail(first);
    rest.push_back(current.substr(slash == std::string::npos ? 0 : slash + 1));
    current = std::move(parent);
  }
}

bool RelativeTo(std::string_view root, std::string_view real, std::string* rel) {
  if (real == root) {
    rel->clear();
    return true;
  }
  // "/" already ends in the separator, so the general test below would look for a second slash in
  // "/a".
  if (root == "/") {
    if (real.empty() || real[0] != '/') return false;
    *rel = std::string(real.substr(1));
    return true;
  }
  // The slash after the prefix keeps /vault/a from counting as below /v.
  if (real.size() > root.size() && real.starts_with(root) && real[root.size()] == '/') {
    *rel = std::string(real.substr(root.size() + 1));
    return true;
  }
  return false;
}

std::expected<Resolved, Failure> Resolve(const std::string& root, std::string_view path, std::string_view service) {
  auto cleaned = Cleaned(path, service);
  if (!cleaned) return std::unexpected(std::move(cleaned).error());
  std::string joined = root == "/" ? "/" + *cleaned : root + "/" + *cleaned;
  auto real = GetDeepestExisting(joined);
  if (!real) return SystemFailure(real.error());
  // The root is resolved as well, since the comparison is by text and needs both sides free of
  // links.
  auto real_root = ResolveLinks(root);
  if (!real_root) return SystemFailure(real_root.error());
  std::string rel;
  if (!RelativeTo(*real_root, *real, &rel)) return Refuse(Refusal::kOutside, std::move(*cleaned));
  // Catches a link inside the vault: applink/x.json becomes .quorl/x.json here.
  if (InFolder(rel, service)) return Refuse(Refusal::kServiceFolder);
  return Resolved{std::move(joined), std::move(*real), std::move(*cleaned)};
}

std::expected<Resolved, Failure> ResolveBelowResolvedRoot(const std::string& real_root, std::string_view path,
                                                          std::string_view service) {
  auto cleaned = Cleaned(path, service);
  if (!cleaned) return std::unexpected(std::move(cleaned).error());
  std::string joined = real_root == "/" ? "/" + *cleaned : real_root + "/" + *cleaned;
  // A resolved path has no link in it: when it lies below real_root, none of
  // real_root's folders became a link or went away since it was resolved.
  // A missing path keeps its missing rest as written, so it proves nothing.
  auto real = ResolveLinks(joined);
  std::string rel;
  // Resolve starts over and also words the refusal, so a link that leads out is still answered
  // with kOutside.
  if (!real || !RelativeTo(real_root, *real, &rel)) return Resolve(real_root, path, service);
  if (InFolder(rel, service)) return Refuse(Refusal::kServiceFolder);
  return Resolved{std::move(joined), std::move(*real), std::move(*cleaned)};
}

std::expected<std::string, Failure> EntryName(const std::string& real_root, const std::string& joined) {
  // Only the parent is resolved: with sublink pointing to sub, sublink/x.md is named sub/x.md, and
  // a link as the last element keeps its own name.
  const std::string parent = joined.substr(0, joined.rfind('/'));
  auto real_parent = GetDeepestExisting(parent);
  if (!real_parent) return SystemFailure(real_parent.error());
  std::string rel;
  if (!RelativeTo(real_root, *real_parent, &rel)) return Refuse(Refusal::kOutside);
  const std::string last = joined.substr(joined.rfind('/') + 1);
  return rel.empty() ? last : rel + "/" + last;
}

Beneath LookBeneath(const std::string& root, std::string_view rel, bool follow_last) {
  auto folder = platform::RootedFolder::Open(root);
  if (!folder) return Beneath::kOther;
  auto st = follow_last ? folder->Stat(rel) : folder->Lstat(rel);
  (void)folder->Close();
  if (st) return Beneath::kFound;
  // A way out has an error of its own, so it is asked for before the errno is looked at.
  if (base::Is(st.error(), platform::ErrOutsideRoot())) return Beneath::kOutside;
  switch (platform::ErrnoOf(st.error())) {
    case ENOENT: return Beneath::kMissing;
    case ENOTDIR: return Beneath::kNotFolder;
    case ELOOP: return Beneath::kLoop;
    case ENAMETOOLONG: return Beneath::kTooLong;
    default: return Beneath::kOther;
  }
}

}  // namespace quorl::shared::vaultpath::disk
