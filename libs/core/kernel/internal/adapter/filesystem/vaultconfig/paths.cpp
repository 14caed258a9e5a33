/*
 * Gives the path rules of shared::vaultpath and its disk part the vault's errors. CleanPath judges
 * the text alone; the two resolving functions hand the path to the disk rules and pass what comes
 * back through Answer, which turns a refusal into an error. No state is kept between calls, so a
 * resolved path tells how the disk stood at that moment.
 */
#include "core/kernel/internal/adapter/filesystem/vaultconfig/paths.h"

#include <expected>

#include "base/format.h"
#include "base/unicode.h"
#include "core/kernel/domain/vault/errors.h"
#include "core/kernel/internal/adapter/filesystem/vaultconfig/options.h"
#include "platform/syserror.h"
#include "shared/vaultpath/disk/disk.h"

namespace quorl::core::kernel::internal::adapter::filesystem::vaultconfig {
namespace {

namespace vault = domain::vault;

namespace disk = shared::vaultpath::disk;

// The %w keeps ErrOutside findable with base::Is behind the path's text.
base::Error Outside(std::string_view path) { return base::Errorf("%s: %w", path, vault::ErrOutside()); }

base::Error BelongsTo(std::string_view path) { return base::Errorf("%s %w", path, vault::ErrServiceFolder()); }

// The shared rules' answer with the vault's errors.
base::Result<ResolvedPath> Answer(std::expected<disk::Resolved, disk::Failure> resolved, std::string_view path) {
  // The order must follow the fields of ResolvedPath: three strings swapped here would still
  // compile.
  if (resolved) return ResolvedPath{std::move(resolved->joined), std::move(resolved->real), std::move(resolved->cleaned)};
  disk::Failure& failure = resolved.error();
  switch (failure.refusal) {
    case disk::Refusal::kEmpty: return base::Fail(base::Errorf("%w: it is empty", vault::ErrOutside()));
    case disk::Refusal::kNotClean: return base::Fail(Outside(path));
    // Names the cleaned path, while the cases around it repeat the caller's spelling.
    case disk::Refusal::kOutside: return base::Fail(Outside(failure.cleaned));
    case disk::Refusal::kServiceFolder: return base::Fail(BelongsTo(path));
    case disk::Refusal::kSystem: break;
  }
  return base::Fail(std::move(failure.err));
}

}  // namespace

bool IsPortableName(std::string_view name) {
  // The length 3 is given because the literal holds a NUL, at which a plain conversion would stop,
  // leaving that byte unchecked.
  return name.find_first_of(std::string_view("\\:\0", 3)) == std::string_view::npos && !IsReservedName(name);
}

base::Result<std::string> CleanPath(std::string_view path) {
  // Caught first, since Outside(path) would have no name to print before its colon.
  if (path.empty()) return base::Fail(base::Errorf("%w: it is empty", vault::ErrOutside()));
  auto cleaned = shared::vaultpath::Clean(path);
  if (!cleaned) return base::Fail(Outside(path));
  return std::move(*cleaned);
}

bool InServiceFolder(std::string_view cleaned, std::string_view service) {
  return shared::vaultpath::InFolder(cleaned, service);
}


base::Result<std::string> MakeAbsolute(const std::string& path) { return disk::MakeAbsolute(path); }

base::Result<std::string> ResolveLinks(const std::string& path) { return disk::ResolveLinks(path); }

base::Result<std::string> GetDeepestExisting(const std::string& path) { return disk::GetDeepestExisting(path); }

base::Error OutsideIfEscaped(std::string_view path, base::Error err) {
  // Builds a new error around ErrOutside, so err's own text is dropped. Other errors, and an empty
  // one, pass through as they are.
  if (err && base::Is(err, platform::ErrOutsideRoot())) return base::Errorf("%s: %w", path, vault::ErrOutside());
  return err;
}

bool RelativeTo(std::string_view root, std::string_view real, std::string* rel) {
  return disk::RelativeTo(root, real, rel);
}

base::Result<ResolvedPath> ResolveVaultPath(const std::string& root, std::string_view path, std::string_view service) {
  return Answer(disk::Resolve(root, path, service), path);
}

base::Result<ResolvedPath> ResolveBelowResolvedRoot(const std::string& real_root, std::string_view path,
                                                    std::string_view service) {
  return Answer(disk::ResolveBelowResolvedRoot(real_root, path, service), path);
}

}  // namespace quorl::core::kernel::internal::adapter::filesystem::vaultconfig
