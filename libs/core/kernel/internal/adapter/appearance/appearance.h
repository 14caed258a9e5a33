// The appearance as the theme use cases reach it (read, write and the theme
// warning, each an operation given by the composition), and the style
// elements that give the page's first paint its colours, theme and sizes.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "core/kernel/domain/theme/theme.h"
#include "core/kernel/port/theme/theme.h"

namespace quorl::core::kernel::internal::adapter::appearance {

using domain::theme::Appearance;
using domain::theme::ColorScheme;

class AppearanceStore final : public port::theme::AppearanceReader,
                              public port::theme::AppearanceWriter,
                              public port::theme::ThemeWarnings {
 public:
  using Read = std::function<base::Result<Appearance>()>;
  using Write = std::function<base::Result<void>(const Appearance&)>;
  using Warn = std::function<void(std::string_view)>;

  AppearanceStore(Read read, Write write, Warn warn)
      : read_(std::move(read)), write_(std::move(write)), warn_(std::move(warn)) {}

  base::Result<Appearance> ReadAppearance() override { return read_(); }
  base::Result<void> WriteAppearance(const Appearance& appearance) override { return write_(appearance); }
  // Does nothing without a warn operation.
  void WarnTheme(std::string_view text) override {
    if (warn_) warn_(text);
  }

 private:
  Read read_;
  Write write_;
  Warn warn_;
};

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
