// The settings file's connections as the connection use cases see them, for
// the tests that keep their secrets in a real keyring.
#pragma once

#include <string>
#include <vector>

#include "core/kernel/adapter/settings/connections.h"
#include "core/kernel/adapter/settings/testing/fixture.h"
#include "core/kernel/usecase/connection/operation.h"

namespace quorl::desktop::internal::keychain::testing {

class SettingsRepository final : public core::kernel::usecase::connection::Repository {
 public:
  explicit SettingsRepository(core::kernel::adapter::settings::testing::SettingsFolder& folder)
      : store_(folder.MakeStore()), repo_(store_, nullptr) {}
  base::Result<std::vector<core::kernel::domain::connection::Connection>> ListConnections(
      const base::Context& ctx) override {
    return repo_.ListConnections(ctx);
  }
  base::Result<void> ChangeConnections(const base::Context& ctx,
                                       const core::kernel::usecase::connection::ConnectionsChange& change) override {
    return repo_.ChangeConnections(ctx, change);
  }

 private:
  core::kernel::adapter::settings::Store store_;
  core::kernel::adapter::settings::ConnectionRepository repo_;
};

}  // namespace quorl::desktop::internal::keychain::testing
