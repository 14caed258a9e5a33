// Theme warnings for tests: each warning kept in the order given.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/kernel/port/theme/theme.h"

namespace quorl::core::kernel::port::theme::testing {

class RecordedWarnings final : public ThemeWarnings {
 public:
  void WarnTheme(std::string_view text) override { warnings.emplace_back(text); }
  std::vector<std::string> warnings;
};

}  // namespace quorl::core::kernel::port::theme::testing
