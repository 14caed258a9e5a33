// The settings file's connections as the connection use cases see them, for
// the tests that keep their secrets in a real keyring.
#pragma once

#include "core/kernel/adapter/settings/connection_rows.h"
#include "core/kernel/adapter/settings/testing/fixture.h"

namespace quorl::desktop::internal::keychain::testing {

// The folder's store and the repository that borrows it, in that order.
struct SettingsRepository {
  explicit SettingsRepository(core::kernel::adapter::settings::testing::SettingsFolder& folder)
      : store(folder.MakeStore()), connections(store, nullptr) {}

  core::kernel::adapter::settings::Store store;
  core::kernel::adapter::settings::ConnectionRepository connections;
};

}  // namespace quorl::desktop::internal::keychain::testing
