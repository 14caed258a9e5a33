// Plugin storage: each plugin's private cache and data folders, the folders
// all plugins share, the models folder, and the host's small per-plugin cache
// files (tool listing, search-source description, detected connections,
// option lists). Folders are owner-only (0700), files 0600 and written
// atomically; a plugin's private cache is wiped when its version changes.
#pragma once

#include <functional>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "core/kernel/domain/plugin/records.h"
#include "core/kernel/domain/connection/option_list.h"
#include "core/kernel/port/plugin/cache_files.h"

namespace quorl::core::kernel::internal::adapter::plugin::storage {

using domain::connection::OptionList;

// Whether an id can name a storage folder: not empty, ".", "..", and without
// slashes, backslashes or NUL.
bool NamesStorageDir(const std::string& pluginID);

// The installed version of a plugin, whose change wipes its cache.
class PluginVersions {
 public:
  virtual ~PluginVersions() = default;
  // Empty for a plugin that is not known.
  virtual std::string GetVersion(const std::string& pluginID) const = 0;
};

// The tool catalog, the search-source client and connection detection read
// their files from it.
class Storage final : public port::plugin::ListingFiles,
                      public port::plugin::DescriptionFiles,
                      public port::plugin::DetectionReads,
                      public port::plugin::DetectionWrites,
                      public port::plugin::CacheFolders {
 public:
  // Either may be null (no reports; no version); both outlive the storage.
  Storage(const domain::plugin::ErrorReport* errors, const PluginVersions* versions)
      : errors_(errors), versions_(versions) {}

  void SetStorageRoots(std::string cache, std::string data);
  // The storage variables, preparing the folders they name.
  base::Result<std::vector<std::string>> GetVars(const std::string& pluginID) const;
  std::string GetSharedDir() const;
  std::string GetSharedDataDir() const;
  std::string GetModelsDir() const;
  // Removes the private cache folder and the cache files; data stays.
  void RemoveCacheDir(const std::string& pluginID) const override;

  std::optional<std::string> ReadToolListing(const std::string& pluginID) const override;
  void WriteToolListing(const std::string& pluginID, const std::string& bytes) const override;
  std::optional<std::string> ReadSourceDescription(const std::string& pluginID) const override;
  void WriteSourceDescription(const std::string& pluginID, const std::string& bytes) const override;
  std::optional<std::string> ReadDetectedConnections(const std::string& pluginID) const override;
  void WriteDetectedConnections(const std::string& pluginID, const std::string& bytes) const override;
  std::optional<std::vector<OptionList>> ReadOptionLists(const std::string& pluginID) const;
  void WriteOptionLists(const std::string& pluginID, const std::vector<OptionList>& lists) const;

 private:
  struct Roots {
    std::string cache;
    std::string data;
  };
  Roots GetRoots() const;
  void Report(const base::Error& err) const {
    if (errors_ != nullptr) errors_->Report(err);
  }
  std::optional<std::string> ReadCache(const std::string& kind, const std::string& pluginID) const;
  void WriteCache(const std::string& kind, const std::string& pluginID, const std::string& bytes) const;

  const domain::plugin::ErrorReport* errors_;
  const PluginVersions* versions_;
  mutable std::shared_mutex mu_;
  Roots roots_;
};

// The storage roots: "quorl/plugin-storage" in the user's cache folder and in
// the user's data folder; a root whose folder the platform does not name is
// empty.
std::pair<std::string, std::string> GetStorageRoots();

// The option-list file's text and back.
std::string EncodeOptionLists(const std::vector<OptionList>& lists);
base::Result<std::vector<OptionList>> DecodeOptionLists(const std::string& text);

}  // namespace quorl::core::kernel::internal::adapter::plugin::storage
