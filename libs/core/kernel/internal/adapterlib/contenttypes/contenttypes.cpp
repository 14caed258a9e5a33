/*
 * Answers which extensions belong to a content type and which of them each plugin reader opens by
 * default, from a replaceable type table and the enabled plugins. The public list calls take the
 * cache lock, let OpenCache discard results of another plugin set, and then fill the two caches on
 * demand, the per-plugin one being built from the per-type one. The table has a lock of its own,
 * which may be taken while the cache lock is held but not the other way round. Replacing the table
 * invalidates both caches.
 */
#include "core/kernel/internal/adapterlib/contenttypes/contenttypes.h"

#include <algorithm>

#include "shared/note/domain/handlers.h"

namespace quorl::core::kernel::internal::adapterlib::contenttypes {

using shared::note::domain::ContentHandler;

void Lookup::SetTable(std::shared_ptr<const domain::contenttype::Table> table) {
  {
    std::unique_lock lock(mu_);
    table_ = std::move(table);
  }
  // Taken only after mu_ is released, because the list calls hold cacheMu_ while they read the
  // table; nesting the two here could deadlock. The table is swapped first, so that anything
  // cached from the old one in between is discarded too.
  std::lock_guard cache(cacheMu_);
  key_.clear();
  built_ = false;
}

std::shared_ptr<const domain::contenttype::Table> Lookup::GetTable() const {
  std::shared_lock lock(mu_);
  // The copied pointer keeps the table alive for the caller even if SetTable replaces it
  // meanwhile.
  return table_;
}

ContentType Lookup::GetContentType(std::string_view name) const {
  auto table = GetTable();
  if (!table) return ContentType(domain::contenttype::kOctetStream);
  return table->GetContentType(name);
}

void Lookup::OpenCache(const std::vector<Discovered>& plugins) {
  std::string key;
  for (const auto& plugin : plugins) key += plugin.Manifest.ID + "@" + plugin.Manifest.Version + ",";
  if (built_ && key == key_) return;
  key_ = std::move(key);
  built_ = true;
  extensions_.clear();
  opened_.clear();
}

const std::vector<std::string>& Lookup::ListCachedTypes(const ContentType& type) {
  if (auto it = extensions_.find(type.str()); it != extensions_.end()) return it->second;
  std::vector<std::string> exts;
  if (auto table = GetTable()) exts = table->ListExtensions(type);
  std::sort(exts.begin(), exts.end());
  // Removes adjacent duplicates only, hence the sort before it.
  exts.erase(std::unique(exts.begin(), exts.end()), exts.end());
  // Asks the table back for each extension and keeps it only if a file so named really resolves to
  // a matching type.
  std::erase_if(exts, [&](const std::string& ext) { return !type.Matches(GetContentType("file." + ext)); });
  // The reference points into the map and lasts until OpenCache clears it, so callers must hold
  // cacheMu_ while using it.
  return extensions_[type.str()] = std::move(exts);
}

const std::map<std::string, std::vector<std::string>>& Lookup::ListOpenedTypes(const std::vector<Discovered>& plugins,
                                                                              const std::string& pluginID) {
  if (auto it = opened_.find(pluginID); it != opened_.end()) return it->second;
  // Gathers the readers of all the plugins, not just this one's, because ChooseHandler has to
  // weigh the rivals for each extension.
  std::vector<ContentHandler> handlers;
  for (const auto& plugin : plugins) {
    for (const auto& reader : plugin.Manifest.Contributes.Readers) {
      for (const auto& type : reader.ContentTypes) handlers.push_back({plugin.Manifest.ID, reader.ID, type, reader.Rank});
    }
  }
  std::vector<std::string> exts;
  for (const auto& handler : handlers) {
    if (handler.PluginID != pluginID) continue;
    const auto& cached = ListCachedTypes(handler.Type);
    exts.insert(exts.end(), cached.begin(), cached.end());
  }
  std::sort(exts.begin(), exts.end());
  exts.erase(std::unique(exts.begin(), exts.end()), exts.end());
  std::map<std::string, std::vector<std::string>> byReader;
  for (const auto& ext : exts) {
    auto [chosen, found] = shared::note::domain::ChooseHandler(GetContentType("file." + ext), handlers);
    // An extension won by another plugin is left out, so each one is listed under at most one
    // reader.
    if (found && chosen.PluginID == pluginID) byReader[chosen.ID].push_back(ext);
  }
  return opened_[pluginID] = std::move(byReader);
}

std::vector<std::string> Lookup::ListExtensions(const std::vector<Discovered>& plugins, const ContentType& pattern) {
  std::lock_guard cache(cacheMu_);
  OpenCache(plugins);
  // Returned by value: the copy is made before the lock is released.
  return ListCachedTypes(pattern);
}

std::vector<ReaderInfo> Lookup::ListReaderInfos(const std::vector<Discovered>& plugins, const Manifest& manifest) {
  const auto& readers = manifest.Contributes.Readers;
  if (readers.empty()) return {};
  std::lock_guard cache(cacheMu_);
  OpenCache(plugins);
  const auto& opened = ListOpenedTypes(plugins, manifest.ID);
  std::vector<ReaderInfo> infos;
  for (const auto& reader : readers) {
    // A reader that wins nothing still gets an entry, with an empty list, so the result follows
    // the manifest's order one to one.
    auto it = opened.find(reader.ID);
    infos.push_back({reader.ID, it == opened.end() ? std::vector<std::string>{} : it->second});
  }
  return infos;
}

bool ContentTypes::IsTakingFile(const std::string& pluginID, std::string_view path,
                                const std::vector<std::string>& noteTypes) const {
  for (const auto& plugin : enabled_()) {
    if (plugin.Manifest.ID != pluginID) continue;
    // One entry carries the file's content type and each further one a note type, with the other
    // half left empty.
    std::vector<quorl::plugin::catalog::manifest::FileType> types;
    types.push_back({GetContentType(path), {}});
    for (const auto& note : noteTypes) types.push_back({ContentType(""), shared::note::domain::NoteType(note)});
    return plugin.Manifest.IsTakingFileTypes(types);
  }
  return true;
}

}  // namespace quorl::core::kernel::internal::adapterlib::contenttypes
