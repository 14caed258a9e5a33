// The style elements that give the page's first paint its colours, theme
// and sizes.
#pragma once

#include <string>
#include <string_view>

#include "core/kernel/domain/theme/theme.h"

namespace quorl::core::kernel::internal::adapter::appearance {

using domain::theme::Appearance;
using domain::theme::ColorScheme;

// What the style elements are made of.
struct PageSettings {
  ColorScheme Mode = ColorScheme::kSystem;
  std::string ThemeText;
  double InterfaceScale = 0;  // 0 or less: not given
  double TextScale = 0;
};

// The mode element, the theme element (when there is a theme text) and the
// sizes element (when a scale is given), each closed by a line feed. No
// text can close its element early: "</style" in any case gets a "\"
// after its "<".
std::string Styles(const PageSettings& settings);

// The page with the styles right before its last "</head>"; the page as it
// is when the styles are empty or it has no "</head>".
std::string AddStyles(std::string_view page, std::string_view styles);

// A number in the shortest decimal form that reads back the same, with
// neither exponent nor trailing zeros: 1, 1.25.
std::string FormatScale(double value);

}  // namespace quorl::core::kernel::internal::adapter::appearance
