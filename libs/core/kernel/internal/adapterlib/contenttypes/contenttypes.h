// The plugin host's content types: the table's answers for file names, the
// extensions of a content type, and which extensions each plugin reader
// opens by default, cached per set of plugins (ids and versions).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "core/kernel/domain/contenttype/table.h"
#include "core/kernel/port/plugin/file_takers.h"
#include "plugin/catalog/manifest/manifest.h"

namespace quorl::core::kernel::internal::adapterlib::contenttypes {

using domain::contenttype::ContentType;
using quorl::plugin::catalog::manifest::Discovered;
using quorl::plugin::catalog::manifest::Manifest;

// A reader of a plugin and the extensions it opens by default.
struct ReaderInfo {
  std::string ID;
  std::vector<std::string> Extensions;
  friend bool operator==(const ReaderInfo&, const ReaderInfo&) = default;
};

class Lookup {
 public:
  void SetTable(std::shared_ptr<const domain::contenttype::Table> table);
  // "application/octet-stream" while no table is set.
  ContentType GetContentType(std::string_view name) const;
  std::vector<std::string> ListExtensions(const std::vector<Discovered>& plugins, const ContentType& pattern);
  std::vector<ReaderInfo> ListReaderInfos(const std::vector<Discovered>& plugins, const Manifest& manifest);

 private:
  std::shared_ptr<const domain::contenttype::Table> GetTable() const;
  // Under cacheMu_.
  void OpenCache(const std::vector<Discovered>& plugins);
  const std::vector<std::string>& ListCachedTypes(const ContentType& type);
  const std::map<std::string, std::vector<std::string>>& ListOpenedTypes(const std::vector<Discovered>& plugins,
                                                                        const std::string& pluginID);

  mutable std::shared_mutex mu_;
  std::shared_ptr<const domain::contenttype::Table> table_;
  std::mutex cacheMu_;
  std::string key_;
  bool built_ = false;
  std::map<std::string, std::vector<std::string>> extensions_;
  std::map<std::string, std::map<std::string, std::vector<std::string>>> opened_;
};

// The content-types role: the lookup over the enabled plugins.
class ContentTypes final : public port::plugin::FileTakers {
 public:
  explicit ContentTypes(std::function<std::vector<Discovered>()> enabled) : enabled_(std::move(enabled)) {}

  void SetContentTypeTable(std::shared_ptr<const domain::contenttype::Table> table) {
    lookup_.SetTable(std::move(table));
  }
  ContentType GetContentType(std::string_view name) const { return lookup_.GetContentType(name); }
  std::vector<std::string> ListExtensions(const ContentType& pattern) {
    return lookup_.ListExtensions(enabled_(), pattern);
  }
  std::vector<ReaderInfo> ListReaderInfos(const Manifest& manifest) {
    return lookup_.ListReaderInfos(enabled_(), manifest);
  }
  // Whether the plugin wants changes of the file; true for a plugin that is
  // not enabled.
  bool IsTakingFile(const std::string& pluginID, std::string_view path,
                    const std::vector<std::string>& noteTypes) const override;

 private:
  std::function<std::vector<Discovered>()> enabled_;
  Lookup lookup_;
};

}  // namespace quorl::core::kernel::internal::adapterlib::contenttypes
