#include "core/kernel/internal/adapter/filesystem/vaultconfig/paths.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "base/format.h"
#include "base/unicode.h"
#include "core/kernel/domain/vault/errors.h"
#include "core/kernel/internal/adapter/filesystem/vaultconfig/options.h"
#include "platform/syserror.h"

namespace quorl::core::kernel::internal::adapter::filesystem::vaultconfig {
namespace {

namespace vault = domain::vault;

base::Error Outside(std::string_view path) { return base::Errorf("%s: %w", path, vault::ErrOutside()); }

}  // namespace

bool IsPortableName(std::string_view name) {
  return name.find_first_of(std::string_view("\\:\0", 3)) == std::string_view::npos && !IsReservedName(name);
}

base::Result<std::string> CleanPath(std::string_view path) {
  if (path.empty()) return base::Fail(base::Errorf("%w: it is empty", vault::ErrOutside()));
  auto cleaned = shared::vaultpath::Clean(path);
  if (!cleaned) return base::Fail(Outside(path));
  return std::move(*cleaned);
}

bool InServiceFolder(std::string_view cleaned, std::string_view service) {
  return shared::vaultpath::InFolder(cleaned, service);
}

base::Error BelongsToApplication(std::string_view path) {
  return base::Errorf("%s %w", path, vault::ErrServiceFolder());
}

base::Result<std::string> MakeAbsolute(const std::string& path) {
  if (!path.empty() && path[0] == '/') return CleanSlashes(path);
  char buffer[PATH_MAX];
  if (::getcwd(buffer, sizeof buffer) == nullptr) return base::Fail(platform::MakeSysError("getwd", "", errno));
  return CleanSlashes(std::string(buffer) + "/" + path);
}

base::Result<std::string> ResolveLinks(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return base::Fail(platform::MakeSysError("resolve", path, errno));
  std::string out(resolved);
  ::free(resolved);
  return out;
}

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
    if (!first) first = resolved.error();
    const size_t slash = current.rfind('/');
    std::string parent = slash == std::string::npos ? "." : (slash == 0 ? "/" : current.substr(0, slash));
    if (parent == current) return base::Fail(first);
    rest.push_back(current.substr(slash == std::string::npos ? 0 : slash + 1));
    current = std::move(parent);
  }
}

base::Error OutsideIfEscaped(std::string_view path, base::Error err) {
  if (err && base::Is(err, platform::ErrOutsideRoot())) return base::Errorf("%s: %w", path, vault::ErrOutside());
  return err;
}

bool RelativeTo(std::string_view root, std::string_view real, std::string* rel) {
  if (real == root) {
    rel->clear();
    return true;
  }
  if (root == "/") {
    if (real.empty() || real[0] != '/') return false;
    *rel = std::string(real.substr(1));
    return true;
  }
  if (real.size() > root.size() && real.starts_with(root) && real[root.size()] == '/') {
    *rel = std::string(real.substr(root.size() + 1));
    return true;
  }
  return false;
}

base::Result<ResolvedPath> ResolveVaultPath(const std::string& root, std::string_view path, std::string_view service) {
  QUORL_ASSIGN_OR_RETURN(std::string cleaned, CleanPath(path));
  if (InServiceFolder(cleaned, service)) return base::Fail(BelongsToApplication(path));
  std::string joined = root == "/" ? "/" + cleaned : root + "/" + cleaned;
  QUORL_ASSIGN_OR_RETURN(std::string real, GetDeepestExisting(joined));
  QUORL_ASSIGN_OR_RETURN(std::string real_root, ResolveLinks(root));
  std::string rel;
  if (!RelativeTo(real_root, real, &rel)) return base::Fail(Outside(cleaned));
  if (InServiceFolder(rel, service)) return base::Fail(BelongsToApplication(path));
  return ResolvedPath{std::move(joined), std::move(real), std::move(cleaned)};
}

base::Result<ResolvedPath> ResolveBelowResolvedRoot(const std::string& real_root, std::string_view path,
                                                    std::string_view service) {
  QUORL_ASSIGN_OR_RETURN(std::string cleaned, CleanPath(path));
  if (InServiceFolder(cleaned, service)) return base::Fail(BelongsToApplication(path));
  std::string joined = real_root == "/" ? "/" + cleaned : real_root + "/" + cleaned;
  // A resolved path has no link in it: when it lies below real_root, none of
  // real_root's folders became a link or went away since it was resolved.
  // A missing path keeps its missing rest as written, so it proves nothing.
  auto real = ResolveLinks(joined);
  std::string rel;
  if (!real || !RelativeTo(real_root, *real, &rel)) return ResolveVaultPath(real_root, path, service);
  if (InServiceFolder(rel, service)) return base::Fail(BelongsToApplication(path));
  return ResolvedPath{std::move(joined), std::move(*real), std::move(cleaned)};
}

}  // namespace quorl::core::kernel::internal::adapter::filesystem::vaultconfig
