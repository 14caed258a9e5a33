#include "core/kernel/internal/adapter/plugin/security/permissions.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "base/format.h"
#include "platform/syserror.h"

namespace quorl::core::kernel::internal::adapter::plugin::security {

namespace fs = std::filesystem;

const base::Error& ErrPermissionDenied() {
  static const base::Error err = base::NewError("plugin permission denied");
  return err;
}

const base::Error& ErrPathTraversal() {
  static const base::Error err = base::NewError("path traversal outside active vault is prohibited");
  return err;
}

namespace {

std::string_view Canonical(std::string_view name) { return name == "network" ? "link:open" : name; }

bool IsBlank(const std::string& s) { return s.find_first_not_of(" \t\r\n") == std::string::npos; }

std::string Clean(const fs::path& p) {
  std::string s = p.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

bool IsInside(const std::string& root, const std::string& target) {
  const fs::path rel = fs::path(target).lexically_relative(root);
  if (rel.empty()) return false;
  const std::string r = rel.string();
  return r != ".." && !r.starts_with("../");
}

base::Result<std::string> RealPath(const std::string& path) {
  std::error_code ec;
  fs::path real = fs::canonical(path, ec);
  if (ec) return base::Fail(platform::MakeSysError("resolve", path, ec.value()));
  return real.string();
}

// The links on the way to a target that may not exist yet.
base::Result<void> CheckLinks(const std::string& realRoot, const std::string& target) {
  if (auto real = RealPath(target)) {
    if (!IsInside(realRoot, *real)) return base::Fail(ErrPathTraversal());
    return base::Ok();
  }
  // The target itself may be a (broken) link: follow it one step.
  std::string path = target;
  struct stat st{};
  if (::lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    std::error_code ec;
    fs::path link = fs::read_symlink(target, ec);
    if (ec) return base::Fail(ErrPathTraversal());
    if (link.is_relative()) link = fs::path(target).parent_path() / link;
    path = Clean(link);
  }
  // The deepest folder on the way that resolves decides.
  fs::path folder = fs::path(path).parent_path();
  for (;;) {
    if (auto real = RealPath(folder.string())) {
      if (!IsInside(realRoot, *real)) return base::Fail(ErrPathTraversal());
      return base::Ok();
    }
    const fs::path parent = folder.parent_path();
    if (parent == folder || parent.empty()) return base::Fail(ErrPathTraversal());
    folder = parent;
  }
}

}  // namespace

base::Result<std::string> ValidateVaultPath(const std::string& vaultRoot, const std::string& path) {
  if (IsBlank(path)) return base::Fail(base::NewError("path cannot be empty"));
  if (IsBlank(vaultRoot)) return base::Fail(base::NewError("vault root cannot be empty"));
  std::error_code ec;
  const fs::path absRoot = fs::absolute(vaultRoot, ec);
  if (ec) return base::Fail(base::Errorf("resolve vault root: %w", platform::MakeSysError("resolve", vaultRoot, ec.value())));
  const std::string root = Clean(absRoot);
  const fs::path candidate = fs::path(path).is_absolute() ? fs::path(path) : fs::path(root) / path;
  const fs::path absTarget = fs::absolute(candidate, ec);
  if (ec) return base::Fail(base::Errorf("resolve target path: %w", platform::MakeSysError("resolve", path, ec.value())));
  const std::string target = Clean(absTarget);
  if (!IsInside(root, target)) return base::Fail(ErrPathTraversal());
  auto realRoot = RealPath(root);
  if (!realRoot) return base::Fail(base::Errorf("resolve vault root symlinks: %w", realRoot.error()));
  QUORL_RETURN_IF_ERROR(CheckLinks(*realRoot, target));
  return target;
}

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

base::Result<std::string> Permissions::ValidatePath(const std::string& vaultRoot, const std::string& path) const {
  QUORL_RETURN_IF_ERROR(Check("vault:read"));
  return ValidateVaultPath(vaultRoot, path);
}

}  // namespace quorl::core::kernel::internal::adapter::plugin::security
