/*
 * Sums up the store files of one plugin and deletes its data. Errors of listing and of deleting
 * the folder get the plugin's name in front, while those of OpenReader and deleteVersions pass
 * through as they are.
 */
#include "core/kernel/usecase/plugindata/plugindata.h"

namespace quorl::core::kernel::usecase::plugindata {

base::Result<DataSize> PluginData::GetPluginData(const base::Context& ctx, const Vault& vault,
                                                 const std::string& plugin) const {
  auto store = p_.stores->OpenReader(vault, plugin);
  if (!store) return base::Fail(store.error());
  auto files = (*store)->List(ctx);
  if (!files) return base::Fail(base::Errorf("list the folder of %s: %w", plugin, files.error()));
  // An empty list skips the loop and gives zero files and zero bytes, which is a success.
  DataSize size;
  for (const auto& file : *files) {
    ++size.FileCount;
    size.ByteCount += file.Size;
  }
  return size;
}

base::Result<void> PluginData::DeletePluginData(const base::Context& ctx, const Vault& vault,
                                                const std::string& plugin) const {
  if (auto deleted = p_.stores->DeleteFolder(ctx, vault, plugin); !deleted) {
    return base::Fail(base::Errorf("delete the folder of %s: %w", plugin, deleted.error()));
  }
  return p_.deleteVersions(ctx, vault, plugin);
}

}  // namespace quorl::core::kernel::usecase::plugindata
