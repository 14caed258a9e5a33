// What one plugin stores in a vault: its store folder's files.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "shared/note/domain/note.h"

namespace quorl::core::kernel::port::plugindata {

struct StoreFile {
  std::string Name;
  int64_t Size = 0;
};

class PluginStoreReader {
 public:
  virtual ~PluginStoreReader() = default;
  virtual base::Result<std::vector<StoreFile>> List(const base::Context& ctx) const = 0;
};

class PluginStores {
 public:
  virtual ~PluginStores() = default;
  virtual base::Result<std::shared_ptr<const PluginStoreReader>> Open(const shared::note::domain::Vault& vault,
                                                                      std::string_view plugin) const = 0;
  // Removes the plugin's whole store folder of the vault.
  virtual base::Result<void> DeleteFolder(const base::Context& ctx, const shared::note::domain::Vault& vault,
                                          std::string_view plugin) const = 0;
};

}  // namespace quorl::core::kernel::port::plugindata
