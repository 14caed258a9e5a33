// The catalog's source of the plugins on this machine: the plugins found in
// the plugin folders, "installed" or "disabled" as the enabled answer says.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "plugin/catalog/catalog/catalog.h"

namespace quorl::plugin::catalog::localsource {

// Which plugins are enabled; the plugin host answers for its own.
class EnabledPlugins {
 public:
  virtual ~EnabledPlugins() = default;
  virtual bool IsPluginEnabled(const std::string& id) const = 0;
};

class Source final : public catalog::Source {
 public:
  // Without enabled, every plugin found counts as enabled; enabled is
  // borrowed and outlives the source.
  Source(std::vector<std::string> dirs, const EnabledPlugins* enabled)
      : dirs_(std::move(dirs)), enabled_(enabled) {}

  std::string Name() const override { return "local"; }
  // Discovers afresh on every call; each refused folder is one line
  // "<folder>: <error>" of the joined error.
  catalog::SourceListing List(const base::Context& ctx) const override;

 private:
  std::vector<std::string> dirs_;
  const EnabledPlugins* enabled_;
};

}  // namespace quorl::plugin::catalog::localsource
