// A note mover that records its calls and answers what the test set.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "core/kernel/port/vault/note_mover.h"

namespace quorl::core::kernel::port::vault::testing {

class RecordingNoteMover final : public NoteMover {
 public:
  struct Repair {
    std::string From;
    std::string To;
    std::vector<shared::note::domain::ResolvedLink> Backlinks;
  };

  // Each repair lists the holders of the backlinks it was given in Repaired
  // (in order, once each), except those named in dangling, which go to
  // Dangling. fail_at, when set, is the old path whose repair fails with err.
  RepairedLinks RepairLinks(
      const base::Context& ctx, const shared::note::domain::Vault& vault, const std::string& from,
      const std::string& to, const std::vector<shared::note::domain::ResolvedLink>& backlinks) override;
  base::Result<void> WriteFilenameAsTitle(const base::Context& ctx, const shared::note::domain::Vault& vault,
                                          const std::string& path) override;

  std::vector<Repair> repairs() const;
  std::vector<std::string> titles() const;

  std::vector<std::string> dangling;
  std::string fail_at;
  base::Error repair_err;
  base::Error title_err;

 private:
  mutable std::mutex mu_;
  std::vector<Repair> repairs_;
  std::vector<std::string> titles_;
};

}  // namespace quorl::core::kernel::port::vault::testing
