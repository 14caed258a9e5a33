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

bool IsSuperscriptDigit(std::string_view s) { return s == "\u00b9" || s == "\u00b2" || s == "\u00b3"; }

bool AnyElement(std::string_view path, std::string_view separators, bool (*test)(std::string_view)) {
  size_t start = 0;
  for (;;) {
    const size_t end = path.find_first_of(separators, start);
    if (test(path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start))) return true;
    if (end == std::string_view::npos) return false;
    start = end + 1;
  }
}

base::Error Outside(std::string_view path) { return base::Errorf("%s: %w", path, vault::ErrOutside()); }

}  // namespace

bool IsReservedName(std::string_view element) {
  std::string_view stem = base::TrimRight(element, " .");
  const size_t dot = stem.find('.');
  if (dot != std::string_view::npos) stem = base::TrimRight(stem.substr(0, dot), " ");
  for (std::string_view device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
    if (EqualFoldASCII(stem, device)) return true;
  }
  if (stem.size() >= 4 && (EqualFoldASCII(stem.substr(0, 3), "COM") || EqualFoldASCII(stem.substr(0, 3), "LPT"))) {
    const std::string_view tail = stem.substr(3);
    if (tail.size() == 1 && tail[0] >= '1' && tail[0] <= '9') return true;
    if (IsSuperscriptDigit(tail)) return true;
  }
  return false;
}

bool IsPortableName(std::string_view name) {
  return name.find_first_of(std::string_view("\\:\0", 3)) == std::string_view::npos && !IsReservedName(name);
}

std::string CleanSlashes(std::string_view path) {
  const bool rooted = !path.empty() && path[0] == '/';
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (part.empty() || part == ".") {
      // nothing
    } else if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
    } else {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string out = rooted ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  if (out.empty()) out = ".";
  return out;
}

base::Result<std::string> CleanPath(std::string_view path) {
  if (path.empty()) return base::Fail(base::Errorf("%w: it is empty", vault::ErrOutside()));
  std::string slashed(path);
  for (char& c : slashed) {
    if (c == '\\') c = '/';
  }
  const std::string cleaned = CleanSlashes(slashed);
  const bool climbs = cleaned == ".." || cleaned.starts_with("../");
  if (path[0] == '/' || path[0] == '\\' || path.find(':') != std::string_view::npos ||
      path.find('\0') != std::string_view::npos || AnyElement(path, "/\\", IsReservedName) || climbs) {
    return base::Fail(Outside(path));
  }
  if (cleaned == "." || AnyElement(cleaned, "/", IsReservedName)) return base::Fail(Outside(path));
  return cleaned;
}

bool InServiceFolder(std::string_view cleaned, std::string_view service) {
  if (cleaned.size() < service.size()) return false;
  if (!EqualFoldASCII(cleaned.substr(0, service.size()), service)) return false;
  return cleaned.size() == service.size() || cleaned[service.size()] == '/';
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
