/*
 * Records each call under the lock before deciding its outcome, so failed calls show up in the
 * lists too. A repair touches no file: it sorts the backlink holders by the names the test put in
 * dangling.
 */
#include "core/kernel/port/vault/testing/note_mover.h"

#include <algorithm>

namespace quorl::core::kernel::port::vault::testing {

RepairedLinks RecordingNoteMover::RepairLinks(
    const base::Context&, const shared::note::domain::Vault&, const std::string& from, const std::string& to,
    const std::vector<shared::note::domain::ResolvedLink>& backlinks) {
  {
    std::lock_guard lock(mu_);
    repairs_.push_back(Repair{from, to, backlinks});
  }
  // The failure still reports the note as moved, with no holders listed. The check for empty keeps
  // an unset fail_at from matching an empty from.
  if (!fail_at.empty() && fail_at == from) return RepairedLinks{{from, to, true, {}, {}}, repair_err};
  shared::note::domain::MoveResult result;
  result.From = from;
  result.To = to;
  result.IsMoved = true;
  for (const auto& link : backlinks) {
    const bool lost = std::ranges::find(dangling, link.From) != dangling.end();
    auto& list = lost ? result.Dangling : result.Repaired;
    // Backlinks from a, b and a, with b in dangling, give Repaired {a} and Dangling {b}.
    if (std::ranges::find(list, link.From) == list.end()) list.push_back(link.From);
  }
  return RepairedLinks{std::move(result), {}};
}

base::Result<void> RecordingNoteMover::WriteFilenameAsTitle(const base::Context&, const shared::note::domain::Vault&,
                                                            const std::string& path) {
  std::lock_guard lock(mu_);
  titles_.push_back(path);
  if (title_err) return base::Fail(title_err);
  return base::Ok();
}

std::vector<RecordingNoteMover::Repair> RecordingNoteMover::repairs() const {
  std::lock_guard lock(mu_);
  return repairs_;
}

std::vector<std::string> RecordingNoteMover::titles() const {
  std::lock_guard lock(mu_);
  return titles_;
}

}  // namespace quorl::core::kernel::port::vault::testing
