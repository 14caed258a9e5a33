// What one plugin keeps in a vault, as the plugin's settings page shows it:
// the number and size of its store files, and deleting them together with
// the plugin's text versions.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/context.h"
#include "base/result.h"
#include "core/kernel/port/plugindata/plugindata.h"

namespace quorl::core::kernel::usecase::plugindata {

using shared::note::domain::Vault;

using port::plugindata::DataSize;

struct PluginDataPorts {
  std::shared_ptr<const port::plugindata::PluginStores> stores;
  // Deletes every text version of the plugin in the vault and reports each
  // affected path once (DeletePluginVersions of the text versions).
  std::function<base::Result<void>(const base::Context&, const Vault&, std::string_view)> deleteVersions;
};

class PluginData final : public port::plugindata::PluginDataUse {
 public:
  explicit PluginData(PluginDataPorts ports) : p_(std::move(ports)) {}

  base::Result<DataSize> GetPluginData(const base::Context& ctx, const Vault& vault,
                                       const std::string& plugin) const override;
  // The folder first: when it cannot go, the versions stay.
  base::Result<void> DeletePluginData(const base::Context& ctx, const Vault& vault,
                                      const std::string& plugin) const override;

 private:
  PluginDataPorts p_;
};

}  // namespace quorl::core::kernel::usecase::plugindata
