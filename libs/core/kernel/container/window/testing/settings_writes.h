// A checked settings write that keeps what it was given, or fails as the
// test sets it to.
#pragma once

#include <optional>
#include <vector>

#include "base/error.h"
#include "core/kernel/port/settings/settings_page.h"

namespace quorl::core::kernel::container::window::testing {

class WrittenSettings final : public port::settings::SettingsWriting {
 public:
  base::Result<port::settings::Written> Write(const std::vector<domain::settings::Setting>& settings) const override {
    if (fail) return base::Fail(*fail);
    written.push_back(settings);
    return port::settings::Written{};
  }

  mutable std::vector<std::vector<domain::settings::Setting>> written;
  std::optional<base::Error> fail;
};

}  // namespace quorl::core::kernel::container::window::testing
