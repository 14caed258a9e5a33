// Rules that keep the list of registered vaults sound, and two error shapes
// several parts of the system share.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "shared/note/domain/note.h"

namespace quorl::shared::note::domain {

// "a vault cannot contain or be inside another vault": every OverlapError wraps it.
const base::Error& ErrVaultOverlap();

// The refusal of a vault folder that overlaps a registered vault.
class OverlapError : public base::ErrorNode {
 public:
  OverlapError(std::string path, domain::Vault vault, bool is_inside)
      : Path(std::move(path)), Vault(std::move(vault)), IsInside(is_inside) {}

  std::string Message() const override;
  std::vector<base::Error> Unwrap() const override;

  std::string Path;     // the folder asked for
  domain::Vault Vault;  // the registered vault it overlaps
  bool IsInside;        // Path lies inside Vault's folder; false: it contains it
};

// An error with a summary and its reasons: its message is Text alone, and it
// unwraps to every reason so that each stays testable.
class DetailError : public base::ErrorNode {
 public:
  DetailError(std::string text, std::vector<base::Error> reasons)
      : Text(std::move(text)), Reasons(std::move(reasons)) {}

  std::string Message() const override { return Text; }
  std::vector<base::Error> Unwrap() const override { return Reasons; }

  std::string Text;
  std::vector<base::Error> Reasons;
};

// The registered vaults in their kept order.
class Vaults : public std::vector<Vault> {
 public:
  using std::vector<Vault>::vector;

  // Fails with an OverlapError when folder lies inside, or contains, the
  // folder of another vault; a vault at exactly that path is the same vault.
  base::Result<void> CheckOverlap(std::string_view folder) const;
  // The first vault, other than the one with exclude_id, whose name folds
  // like name.
  std::pair<Vault, bool> FindByName(std::string_view name, const VaultID& exclude_id) const;
  // name when it is free, else "name 2", "name 3", … whichever is free first.
  std::string FreeName(std::string_view name, const VaultID& exclude_id) const;
};

// True when a lies strictly inside b, by the platform's path rules on
// cleaned paths.
bool IsBelow(std::string_view a, std::string_view b);

}  // namespace quorl::shared::note::domain
