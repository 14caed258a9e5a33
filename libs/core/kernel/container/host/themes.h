// The theme side of the host: the theme files in the themes folder the
// configuration names, the presets built in and the themes plugins bring,
// listed in one catalogue that the window's theme service and the settings'
// "themes" option list both read, so both show the same themes in the same
// order.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "core/kernel/container/host/host.h"
#include "core/kernel/usecase/theme/theme.h"

namespace quorl::core::kernel::container::host {

class ThemeSources {
 public:
  virtual ~ThemeSources() = default;
  virtual const usecase::theme::Catalog& catalog() const = 0;
  // The themes folder in use; empty when none could be found.
  virtual const std::string& Dir() const = 0;
};

struct OpenedThemes {
  std::unique_ptr<ThemeSources> sources;  // always set
  // A themes folder that could not be made or found; the presets and the
  // plugin themes serve all the same.
  base::Error error;
};

// The plugin themes come from the plugins the host has enabled; none from
// the absent host.
OpenedThemes OpenThemes(const Config& config, Plugins& plugins);

// The "themes" option list of the settings: every theme's name, in the
// catalogue's order.
std::vector<std::string> ThemeNames(const usecase::theme::Catalog& catalog);

}  // namespace quorl::core::kernel::container::host
