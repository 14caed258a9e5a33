// Text versions the test sets, for the users of the text-version ports.
#pragma once

#include <string>
#include <vector>

#include "core/kernel/port/textversion/textversion.h"

namespace quorl::core::kernel::port::textversion::testing {

// Answers every path with found, counting the finds; deletes nothing and
// keeps the ids it was asked to delete. One thread at a time.
class HeldVersions final : public LiveVersionFinder, public VersionDeleter {
 public:
  LiveFound FindLive(const base::Context&, const shared::note::domain::Vault&, std::string_view) const override {
    ++finds;
    return found;
  }
  base::Result<void> DeleteVersion(const base::Context&, const shared::note::domain::Vault&, std::string_view,
                                   const TextVersionID& id) const override {
    deleted.push_back(id.str());
    return base::Ok();
  }

  LiveFound found;
  mutable int finds = 0;
  mutable std::vector<std::string> deleted;
};

}  // namespace quorl::core::kernel::port::textversion::testing
