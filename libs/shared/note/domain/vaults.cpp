/*
 * Decides whether a folder may be registered as a vault and whether a vault name is taken.
 * RelativePath walks two cleaned paths name by name, IsBelow reads its answer, and CheckOverlap
 * asks IsBelow in both directions, vault by vault. Names are compared in folded form, and FreeName
 * repeats FindByName until a numbered name is free.
 */
#include "shared/note/domain/vaults.h"

#include <optional>

#include "base/format.h"
#include "shared/note/domain/names.h"

namespace quorl::shared::note::domain {

QUORL_DEFINE_ERROR(ErrVaultOverlap, kInvalidArgument, "a vault cannot contain or be inside another vault")

std::string OverlapError::Message() const {
  if (IsInside) {
    return base::Sprintf("%s is inside the vault %s; a vault cannot be inside another vault", Path, Vault.Name);
  }
  return base::Sprintf("%s contains the vault %s; a vault cannot contain another vault", Path, Vault.Name);
}

// Lets base::Is find ErrVaultOverlap beneath the specific error.
std::vector<base::Error> OverlapError::Unwrap() const { return {ErrVaultOverlap()}; }

namespace {

// The relative path from base to target, both cleaned; none when one is
// absolute and the other not, or when the walk would need the name of the
// folder above a "..".
std::optional<std::string> RelativePath(std::string_view base_path, std::string_view target_path) {
  std::string base = CleanPath(base_path);
  const std::string target = CleanPath(target_path);
  // Equal paths must leave here, since the loop below ends only at a difference.
  if (target == base) return ".";
  if (base == ".") base.clear();
  const bool base_rooted = !base.empty() && base[0] == '/';
  const bool target_rooted = !target.empty() && target[0] == '/';
  if (base_rooted != target_rooted) return std::nullopt;
  const size_t bl = base.size();
  const size_t tl = target.size();
  size_t b0 = 0, bi = 0, t0 = 0, ti = 0;
  for (;;) {
    while (bi < bl && base[bi] != '/') ++bi;
    while (ti < tl && target[ti] != '/') ++ti;
    // Compares whole names, so "/ab" is not taken to be under "/a".
    if (target.compare(t0, ti - t0, base, b0, bi - b0) != 0) break;
    if (bi < bl) ++bi;
    if (ti < tl) ++ti;
    b0 = bi;
    t0 = ti;
  }
  if (base.compare(b0, bi - b0, "..") == 0) return std::nullopt;
  if (b0 != bl) {
    std::string out = "..";
    // One more ".." for each further name left in base: from "/a/b/c" to "/a/x" gives "../../x".
    for (size_t i = b0; i < bl; ++i) {
      if (base[i] == '/') out += "/..";
    }
    if (t0 != tl) {
      out += '/';
      out.append(target, t0);
    }
    return out;
  }
  return target.substr(t0);
}

}  // namespace

bool IsBelow(std::string_view a, std::string_view b) {
  const auto rel = RelativePath(b, a);
  if (!rel) return false;
  // The "../" is tested with its slash, because a folder may be named "..b".
  return *rel != "." && *rel != ".." && !rel->starts_with("../");
}

base::Result<void> Vaults::CheckOverlap(std::string_view folder) const {
  for (const Vault& vault : *this) {
    // An exact match is skipped, which lets a registered folder be checked again.
    if (vault.Path == folder) continue;
    if (IsBelow(folder, vault.Path)) {
      return base::Fail(base::MakeError<OverlapError>(std::string(folder), vault, true));
    }
    if (IsBelow(vault.Path, folder)) {
      return base::Fail(base::MakeError<OverlapError>(std::string(folder), vault, false));
    }
  }
  return base::Ok();
}

std::pair<Vault, bool> Vaults::FindByName(std::string_view name, const VaultID& exclude_id) const {
  const std::string folded = FoldName(name);
  for (const Vault& vault : *this) {
    // An empty exclude_id leaves no vault out.
    if (!exclude_id.empty() && vault.ID == exclude_id) continue;
    if (FoldName(vault.Name) == folded) return {vault, true};
  }
  return {Vault{}, false};
}

std::string Vaults::FreeName(std::string_view name, const VaultID& exclude_id) const {
  if (!FindByName(name, exclude_id).second) return std::string(name);
  // Numbering starts at 2: with "Work" and "Work 2" taken, "Work" gives "Work 3".
  for (int64_t n = 2;; ++n) {
    std::string candidate = base::Sprintf("%s %d", name, n);
    if (!FindByName(candidate, exclude_id).second) return candidate;
  }
}

}  // namespace quorl::shared::note::domain
