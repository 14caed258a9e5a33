#include "plugin/catalog/manifestjson/package.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <optional>

#include "base/format.h"
#include "base/unicode.h"
#include "platform/rooted.h"
#include "platform/syserror.h"

namespace quorl::plugin::catalog::manifestjson {
namespace {

std::function<void()>& ThemeOpenHook() {
  static std::function<void()> hook;
  return hook;
}

// Every link in path resolved; the system's error when that fails.
base::Result<std::string> Resolve(const std::string& path) {
  std::unique_ptr<char, decltype(&::free)> resolved(::realpath(path.c_str(), nullptr), &::free);
  if (!resolved) return base::Fail(platform::MakeSysError("resolve", path, errno));
  return std::string(resolved.get());
}

// The path of target below folder (both resolved), "." for the folder
// itself, or nothing when target lies elsewhere.
std::optional<std::string> Below(const std::string& folder, const std::string& target) {
  if (target == folder) return std::string(".");
  const std::string prefix = folder.ends_with('/') ? folder : folder + "/";
  if (!target.starts_with(prefix)) return std::nullopt;
  return target.substr(prefix.size());
}

// What is wrong with the backend entry point as the manifest writes it, if
// anything. A package that carries the backend's source instead of its
// program is complete; a program that is there must be one the host can
// start, and one outside the package (climbing out, absolute, or a link
// that leads out) is named as such rather than as missing.
std::optional<std::string> BackendIssue(const base::Result<platform::RootedFolder>& root,
                                        const std::string& entry, bool has_source) {
  auto missing = [&]() -> std::optional<std::string> {
    if (has_source) return std::nullopt;
    return base::Sprintf("backend entrypoint %q does not exist and no backend/main source found", entry);
  };
  if (!root) return missing();
  auto st = root->Stat(entry);
  if (!st) {
    if (base::Is(st.error(), platform::ErrOutsideRoot())) {
      return base::Sprintf("backend entrypoint %q leaves the plugin folder", entry);
    }
    return missing();
  }
  if (!S_ISREG(st->st_mode)) return base::Sprintf("backend entrypoint %q is not a regular file", entry);
  if ((st->st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) == 0) {
    return base::Sprintf("backend entrypoint %q is not executable", entry);
  }
  return std::nullopt;
}

}  // namespace

namespace internal {
void SetThemeOpenHook(std::function<void()> hook) { ThemeOpenHook() = std::move(hook); }
}  // namespace internal

base::Result<std::string> ReadThemeFile(const std::string& plugin_dir, std::string_view file) {
  if (base::Error bad = manifest::CheckThemeFile(file)) return base::Fail(bad);
  QUORL_ASSIGN_OR_RETURN(std::string folder, Resolve(plugin_dir));
  QUORL_ASSIGN_OR_RETURN(std::string target, Resolve(folder + "/" + std::string(file)));
  std::optional<std::string> inside = Below(folder, target);
  if (!inside) return base::Fail(base::Errorf("file %q leaves the plugin folder", file));

  if (ThemeOpenHook()) ThemeOpenHook()();
  // Beneath the resolved folder, and not waiting on a FIFO: what was checked
  // above cannot be swapped for a way out or a hang.
  QUORL_ASSIGN_OR_RETURN(platform::RootedFolder root, platform::RootedFolder::Open(folder));
  auto opened = root.OpenFile(*inside, O_RDONLY | O_NONBLOCK);
  if (!opened) {
    if (base::Is(opened.error(), platform::ErrOutsideRoot())) {
      return base::Fail(base::Errorf("file %q leaves the plugin folder", file));
    }
    return base::Fail(opened.error());
  }
  platform::File f = std::move(*opened);
  auto finish = [&](base::Result<std::string> result) -> base::Result<std::string> {
    auto closed = f.Close();
    if (closed) return result;
    if (!result) return base::Fail(base::Join({result.error(), closed.error()}));
    return base::Fail(closed.error());
  };
  auto st = f.Stat();
  if (!st) return finish(base::Fail(st.error()));
  if (!S_ISREG(st->st_mode)) return finish(base::Fail(base::Errorf("file %q is not a regular file", file)));
  auto bytes = f.ReadAtMost(kMaxThemeBytes, static_cast<size_t>(std::max<off_t>(st->st_size, 0)));
  if (!bytes) return finish(base::Fail(bytes.error()));
  if (bytes->size() > kMaxThemeBytes) {
    return finish(base::Fail(base::Errorf("file %q is larger than %d bytes", file, kMaxThemeBytes)));
  }
  return finish(std::move(*bytes));
}

std::vector<std::string> ListPackageIssues(const std::string& dir, const manifest::Manifest& m) {
  std::vector<std::string> out;
  // Looked up beneath the package only: an entry point that climbs out of it
  // or is absolute counts as missing.
  auto root = platform::RootedFolder::Open(dir);
  auto exists = [&](std::string_view name) { return root && root->Stat(name).has_value(); };

  const std::string_view entrypoint = base::TrimSpace(m.Backend.Entrypoint);
  if (!entrypoint.empty()) {
    if (auto issue = BackendIssue(root, m.Backend.Entrypoint, exists(kBackendSource))) out.push_back(*issue);
  }
  if (m.HasFrontend() && !exists(kFrontendBundle) && !exists(kFrontendSource)) {
    out.push_back("frontend bundle dist/index.js does not exist and no frontend/index source found");
  }
  for (const manifest::Theme& theme : m.Contributes.Themes) {
    auto read = ReadThemeFile(dir, theme.File);
    if (!read) out.push_back(base::Sprintf("theme %q: %v", theme.ID, read.error()));
  }
  return out;
}

}  // namespace quorl::plugin::catalog::manifestjson
