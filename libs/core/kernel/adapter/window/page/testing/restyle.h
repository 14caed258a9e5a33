// Restylers for the page tests: one that marks what it was given, and one
// over the appearance adapter's real style elements.
#pragma once

#include <string>
#include <string_view>

#include "core/kernel/adapter/window/page/page.h"
#include "core/kernel/internal/adapter/appearance/appearance.h"

namespace quorl::core::kernel::adapter::window::page::testing {

// Puts the mode ("dark" or "other") and the theme's text, unescaped, before
// the last "</head>".
class MarkedRestyle final : public Restyler {
 public:
  std::string Restyle(std::string_view page, const Appearance& look) const override {
    std::string styles = "<style data-appearance=\"mode\">" + std::string(look.Mode == Mode::kDark ? "dark" : "other") +
                         "</style><style>" + look.ThemeCSS + "</style>";
    std::string out(page);
    out.insert(out.rfind("</head>"), styles);
    return out;
  }
};

// The appearance adapter's style elements for the look.
class AppearanceRestyle final : public Restyler {
 public:
  std::string Restyle(std::string_view page, const Appearance& look) const override {
    namespace appearance = internal::adapter::appearance;
    appearance::PageSettings settings;
    settings.Mode = look.Mode == Mode::kDark    ? appearance::ColorScheme::kDark
                    : look.Mode == Mode::kLight ? appearance::ColorScheme::kLight
                                                : appearance::ColorScheme::kSystem;
    settings.ThemeText = look.ThemeCSS;
    settings.InterfaceScale = look.InterfaceScale;
    settings.TextScale = look.TextScale;
    return appearance::AddStyles(page, appearance::Styles(settings));
  }
};

}  // namespace quorl::core::kernel::adapter::window::page::testing
