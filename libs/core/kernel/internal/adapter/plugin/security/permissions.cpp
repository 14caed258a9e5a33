/*
 * Keeps the names granted to a plugin and opens vault paths on its behalf. A path is judged twice:
 * first as text, joined to the root, cleaned and compared, then while it is opened through a
 * handle on the root folder, where links count. Both stages answer with ErrPathTraversal. The
 * mutex guards the list of names alone and is released before any file is touched.
 */
#include "core/kernel/internal/adapter/plugin/security/permissions.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "base/format.h"
#include "platform/syserror.h"

namespace quorl::core::kernel::internal::adapter::plugin::security {

namespace fs = std::filesystem;

// Both errors carry kPermissionDenied, so that code alone does not tell a missing grant from a
// path outside the vault.
QUORL_DEFINE_ERROR(ErrPermissionDenied, kPermissionDenied, "plugin permission denied")

QUORL_DEFINE_ERROR(ErrPathTraversal, kPermissionDenied, "path traversal outside active vault is prohibited")

namespace {

// Applied both when names are set and when they are asked for, so either spelling finds the other.
// The result may view the argument and must not outlive it.
std::string_view Canonical(std::string_view name) { return name == "network" ? "link:open" : name; }

bool IsBlank(const std::string& s) { return s.find_first_not_of(" \t\r\n") == std::string::npos; }

// Works on the text alone and follows no link. Normalizing keeps a trailing slash, which would
// make "/v/notes/" differ from "/v/notes", so it is cut; "/" itself stays.
std::string Clean(const fs::path& p) {
  std::string s = p.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// Compares whole elements: from "/v", the target "/v/a.md" gives "a.md" and "/v" gives ".", both
// inside, while "/v2" gives "../v2", which a plain prefix test would accept. The slash in "../"
// keeps a file named "..a" inside.
bool IsInside(const std::string& root, const std::string& target) {
  const fs::path rel = fs::path(target).lexically_relative(root);
  if (rel.empty()) return false;
  const std::string r = rel.string();
  return r != ".." && !r.starts_with("../");
}

}  // namespace

base::Result<VaultPath> ValidateVaultPath(const std::string& vaultRoot, const std::string& path, int flags,
                                          mode_t mode) {
  if (IsBlank(path)) return base::Fail(base::NewError("path cannot be empty"));
  if (IsBlank(vaultRoot)) return base::Fail(base::NewError("vault root cannot be empty"));
  std::error_code ec;
  const fs::path absRoot = fs::absolute(vaultRoot, ec);
  if (ec) return base::Fail(base::Errorf("resolve vault root: %w", platform::MakeSysError("resolve", vaultRoot, ec.value())));
  const std::string root = Clean(absRoot);
  // An absolute path is not joined to the root but must still lie within it.
  const fs::path candidate = fs::path(path).is_absolute() ? fs::path(path) : fs::path(root) / path;
  const fs::path absTarget = fs::absolute(candidate, ec);
  if (ec) return base::Fail(base::Errorf("resolve target path: %w", platform::MakeSysError("resolve", path, ec.value())));
  const std::string target = Clean(absTarget);
  // Under "/v", "notes/../../x" has been cleaned to "/x" and is refused here, before anything is
  // opened.
  if (!IsInside(root, target)) return base::Fail(ErrPathTraversal());
  // The root's own links are followed once, here; everything below it is
  // resolved by the kernel beneath the folder this handle is on.
  auto folder = platform::RootedFolder::Open(root);
  if (!folder) return base::Fail(base::Errorf("resolve vault root symlinks: %w", folder.error()));
  const std::string rel = fs::path(target).lexically_relative(root).string();
  auto opened = folder->OpenFile(rel, flags, mode);
  if (!opened) {
    // A link that leads out gets the same error as a path that does; other failures, such as a
    // missing file, pass unchanged.
    if (base::Is(opened.error(), platform::ErrOutsideRoot())) return base::Fail(ErrPathTraversal());
    return base::Fail(opened.error());
  }
  return VaultPath{std::move(*opened), target};
}

// The new list is built before the lock is taken, so readers wait for no more than a move. An
// empty list withdraws every grant.
void Permissions::Set(const std::vector<std::string>& names) {
  std::vector<std::string> granted;
  granted.reserve(names.size());
  for (const auto& name : names) granted.emplace_back(Canonical(name));
  std::lock_guard lock(mu_);
  granted_ = std::move(granted);
}

bool Permissions::Has(std::string_view name) const {
  const std::string_view wanted = Canonical(name);
  std::lock_guard lock(mu_);
  return std::find(granted_.begin(), granted_.end(), wanted) != granted_.end();
}

base::Result<void> Permissions::Check(std::string_view name) const {
  if (Has(name)) return base::Ok();
  return base::Fail(ErrPermissionDenied());
}

base::Result<VaultPath> Permissions::ValidatePath(const std::string& vaultRoot, const std::string& path, int flags,
                                                  mode_t mode) const {
  QUORL_RETURN_IF_ERROR(Check("vault:read"));
  return ValidateVaultPath(vaultRoot, path, flags, mode);
}

}  // namespace quorl::core::kernel::internal::adapter::plugin::security
