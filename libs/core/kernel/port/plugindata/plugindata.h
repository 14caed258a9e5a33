// What one plugin stores in a vault: its store folder's files; and what the
// settings page asks of the plugin data use case, which implements it.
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

// One file of a store folder: its plain name and size.
struct StoreFile {
  std::string Name;
  int64_t Size = 0;

  friend bool operator==(const StoreFile&, const StoreFile&) = default;
};

class PluginStoreReader {
 public:
  virtual ~PluginStoreReader() = default;
  virtual base::Result<std::vector<StoreFile>> List(const base::Context& ctx) const = 0;
};

class PluginStores {
 public:
  virtual ~PluginStores() = default;
  virtual base::Result<std::shared_ptr<const PluginStoreReader>> OpenReader(const shared::note::domain::Vault& vault,
                                                                            std::string_view plugin) const = 0;
  // Removes the plugin's whole store folder of the vault.
  virtual base::Result<void> DeleteFolder(const base::Context& ctx, const shared::note::domain::Vault& vault,
                                          std::string_view plugin) const = 0;
};

struct DataSize {
  int FileCount = 0;
  int64_t ByteCount = 0;

  friend bool operator==(const DataSize&, const DataSize&) = default;
};

class PluginDataUse {
 public:
  virtual ~PluginDataUse() = default;
  virtual base::Result<DataSize> GetPluginData(const base::Context& ctx, const shared::note::domain::Vault& vault,
                                               const std::string& plugin) const = 0;
  // The folder first: when it cannot go, the versions stay.
  virtual base::Result<void> DeletePluginData(const base::Context& ctx, const shared::note::domain::Vault& vault,
                                              const std::string& plugin) const = 0;
};

}  // namespace quorl::core::kernel::port::plugindata
