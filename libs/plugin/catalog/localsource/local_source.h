// The catalog's source of the plugins on this machine: the plugins found in
// the plugin folders, "installed" or "disabled" as the enabled answer says.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "plugin/catalog/catalog/catalog.h"

namespace quorl::plugin::catalog::localsource {

// Whether the plugin with the id is enabled; the plugin host gives its own.
using IsEnabled = std::function<bool(std::string_view id)>;

class Source final : public catalog::Source {
 public:
  Source(std::vector<std::string> dirs, IsEnabled enabled) : dirs_(std::move(dirs)), enabled_(std::move(enabled)) {}

  std::string Name() const override { return "local"; }
  // Discovers afresh on every call; each refused folder is one line
  // "<folder>: <error>" of the joined error.
  catalog::SourceListing List(const base::Context& ctx) const override;

 private:
  std::vector<std::string> dirs_;
  IsEnabled enabled_;
};

}  // namespace quorl::plugin::catalog::localsource
