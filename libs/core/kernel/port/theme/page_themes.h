// What the window asks of the theme use cases: the list with the applied
// theme, one theme's style sheet, writing the appearance, and the names of
// themes that change. The use cases implement these; the theme service
// takes them by reference.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "core/kernel/domain/theme/theme.h"

namespace quorl::core::kernel::port::theme {

class ThemeList {
 public:
  virtual ~ThemeList() = default;
  // Never fails.
  virtual domain::theme::Themes Execute() const = 0;
};

class ThemeSheets {
 public:
  virtual ~ThemeSheets() = default;
  virtual base::Result<std::string> Execute(std::string_view name) const = 0;
};

class AppearanceChange {
 public:
  virtual ~AppearanceChange() = default;
  // A scale of 0 leaves the stored one.
  virtual base::Result<void> Execute(const domain::theme::Appearance& appearance) const = 0;
};

class ThemeChanges {
 public:
  virtual ~ThemeChanges() = default;
  // Sends the names of themes that changed; fails once the page is gone.
  using Send = std::function<base::Result<void>(const std::vector<std::string>& names)>;
  // Runs until ctx ends or send fails.
  virtual base::Result<void> Execute(const base::Context& ctx, const Send& send) const = 0;
};

}  // namespace quorl::core::kernel::port::theme
