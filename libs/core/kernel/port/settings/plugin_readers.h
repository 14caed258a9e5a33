// The readers a plugin's manifest offers, as the settings page lists them.
// The plugin host implements it.
#pragma once

#include <vector>

#include "core/kernel/port/settings/settings.h"
#include "plugin/catalog/manifest/manifest.h"

namespace quorl::core::kernel::port::settings {

class PluginReaderList {
 public:
  virtual ~PluginReaderList() = default;
  // Not const: the host keeps what it read of the plugins' content types.
  virtual std::vector<PluginReader> ListPluginReaders(const ::quorl::plugin::catalog::manifest::Manifest& manifest) = 0;
};

}  // namespace quorl::core::kernel::port::settings
