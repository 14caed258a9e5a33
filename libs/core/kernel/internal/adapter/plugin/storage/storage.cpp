/*
 * Turns a cache root and a data root into per-plugin folders and NAME=value strings, and keeps
 * small files per plugin under the cache root. SetStorageRoots has to come first: until then both
 * roots are empty, GetVars gives a valid id an empty list, and cache reads and writes do nothing.
 * Methods work on a copy of the roots taken under the lock, so file work runs without holding it.
 * GetVars returns folder failures to its caller, while the cache-file methods pass theirs to
 * Report and carry on. Option lists use the same cache files, with a JSON encoder and decoder in
 * between.
 */
#include "core/kernel/internal/adapter/plugin/storage/storage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/format.h"
#include "base/json.h"
#include "platform/rooted.h"
#include "platform/syserror.h"
#include "platform/user_dirs.h"
#include "shared/atomicfile/atomicfile.h"

namespace quorl::core::kernel::internal::adapter::plugin::storage {

namespace fs = std::filesystem;

namespace {

constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;

// An absolute second part would replace the first in fs::path, so plugin ids pass NamesStorageDir
// before they are joined.
std::string Join(const std::string& a, const std::string& b) { return (fs::path(a) / b).string(); }

// Makes the folder and its parents owner-only, and re-applies the mode.
base::Result<void> PrivateFolder(const std::string& path) {
  fs::path built;
  // Tries each prefix in turn: for "/a/b" that is "/", "/a" and "/a/b". EEXIST counts as success,
  // so repeated calls work, and parents that already existed keep the mode they had.
  for (const auto& part : fs::path(path)) {
    built /= part;
    if (::mkdir(built.c_str(), kFolderMode) != 0 && errno != EEXIST) {
      return base::Fail(platform::MakeSysError("mkdir", built.string(), errno));
    }
  }
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return base::Fail(platform::MakeSysError("stat", path, errno));
  // mkdir also gives EEXIST when a plain file holds the name, so only this check tells a folder
  // from a file.
  if (!S_ISDIR(st.st_mode)) return base::Fail(base::NewError("not a directory"));
  // The umask can narrow the mode given to mkdir, and a folder from earlier may have another one;
  // chmod settles the last folder on 0700 either way.
  if (::chmod(path.c_str(), kFolderMode) != 0) return base::Fail(platform::MakeSysError("chmod", path, errno));
  return base::Ok();
}

// The whole file; nullopt when it does not exist.
base::Result<std::optional<std::string>> ReadFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // A missing file is a success holding nullopt, so callers can tell "nothing kept yet" from a
    // real read failure.
    if (errno == ENOENT) return std::optional<std::string>();
    return base::Fail(platform::MakeSysError("open", path, errno));
  }
  platform::File file(fd, path);
  auto text = file.ReadCapped();
  if (!text) return base::Fail(text.error());
  return std::optional<std::string>(std::move(*text));
}

// The marker file inside the folder records the version the content belongs to. With marker
// "1.2.0" and version "1.3.0" the folder is removed, made again and marked "1.3.0"; with equal
// versions the content and marker stay. A missing or unreadable marker does not wipe anything: the
// content stays and a marker is written.
base::Result<void> PrivateCacheFolder(const std::string& folder, const std::string& version) {
  const std::string marker = Join(folder, ".plugin-version");
  auto read = ReadFile(marker);
  const bool hasMarker = read && read->has_value();
  if (hasMarker && **read != version) {
    std::error_code ec;
    // Has to run before PrivateFolder, which then makes the folder afresh. The old marker goes
    // with the content, but its text is still held in read for the comparison below.
    fs::remove_all(folder, ec);
    if (ec) return base::Fail(platform::MakeSysError("remove", folder, ec.value()));
  }
  QUORL_RETURN_IF_ERROR(PrivateFolder(folder));
  if (hasMarker && **read == version) return base::Ok();
  // Written last, so a new marker appears only once the wipe and the folder have succeeded.
  return shared::atomicfile::WriteFile(marker, version, kFileMode);
}

// The kind is also the folder name under the cache root; "models", the one kind not tested here,
// falls through to the option lists.
std::string Wording(const std::string& kind) {
  if (kind == "tools") return "the tools";
  if (kind == "sources") return "the search source description";
  if (kind == "connections") return "the detected connections";
  return "the option lists";
}

}  // namespace

bool NamesStorageDir(const std::string& id) {
  if (id.empty() || id == "." || id == "..") return false;
  // The explicit length 3 keeps the NUL in the search set; a plain literal would end before it.
  // With separators refused, an id stays a single path component below its parent folder.
  return id.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

void Storage::SetStorageRoots(std::string cache, std::string data) {
  // Both roots change under one exclusive lock, so GetRoots cannot return a new cache root paired
  // with an old data root.
  std::unique_lock lock(mu_);
  roots_ = Roots{std::move(cache), std::move(data)};
}

Storage::Roots Storage::GetRoots() const {
  std::shared_lock lock(mu_);
  return roots_;
}

std::string Storage::GetSharedDir() const {
  const Roots r = GetRoots();
  return r.cache.empty() ? "" : Join(r.cache, "shared");
}

std::string Storage::GetSharedDataDir() const {
  const Roots r = GetRoots();
  return r.data.empty() ? "" : Join(r.data, "shared");
}

std::string Storage::GetModelsDir() const {
  // The environment variable wins even when no data root is set. An empty value counts as unset.
  if (const char* env = std::getenv("QUORL_MODELS_DIR"); env != nullptr && *env != '\0') return env;
  const std::string shared = GetSharedDataDir();
  return shared.empty() ? "" : Join(shared, "models");
}

// Builds the list in a fixed order: shared cache, shared data, models, plugin cache, plugin data.
// Both roots give five entries, a data root alone gives three. The first folder that fails ends
// the call with an error and no list, though folders prepared before it remain.
base::Result<std::vector<std::string>> Storage::GetVars(const std::string& pluginID) const {
  const Roots r = GetRoots();
  const std::string version = versions_ != nullptr ? versions_->GetVersion(pluginID) : "";
  // Checked before any folder is made, so a refused id leaves the disk untouched.
  if (!NamesStorageDir(pluginID)) {
    return base::Fail(base::Errorf("plugin id %q does not name a storage directory", pluginID));
  }
  std::vector<std::string> vars;
  if (!r.cache.empty()) {
    const std::string shared = Join(r.cache, "shared");
    if (auto ok = PrivateFolder(shared); !ok) return base::Fail(base::Errorf("prepare shared cache directory: %w", ok.error()));
    vars.push_back("QUORL_SHARED_CACHE_DIR=" + shared);
  }
  if (!r.data.empty()) {
    const std::string shared = Join(r.data, "shared");
    if (auto ok = PrivateFolder(shared); !ok) return base::Fail(base::Errorf("prepare shared data directory: %w", ok.error()));
    vars.push_back("QUORL_SHARED_DATA_DIR=" + shared);
    // Names the models folder without creating it, unlike the other folders in the list.
    vars.push_back("QUORL_MODELS_DIR=" + GetModelsDir());
  }
  if (!r.cache.empty()) {
    const std::string folder = Join(Join(r.cache, "plugins"), pluginID);
    // Only the cache folder is tied to the version; the data folder below uses plain PrivateFolder
    // and so survives a version change.
    if (auto ok = PrivateCacheFolder(folder, version); !ok) {
      return base::Fail(base::Errorf("prepare cache directory of plugin %s: %w", pluginID, ok.error()));
    }
    vars.push_back("QUORL_PLUGIN_CACHE_DIR=" + folder);
  }
  if (!r.data.empty()) {
    const std::string folder = Join(Join(r.data, "plugins"), pluginID);
    if (auto ok = PrivateFolder(folder); !ok) {
      return base::Fail(base::Errorf("prepare data directory of plugin %s: %w", pluginID, ok.error()));
    }
    vars.push_back("QUORL_PLUGIN_DATA_DIR=" + folder);
  }
  return vars;
}

void Storage::RemoveCacheDir(const std::string& pluginID) const {
  const Roots r = GetRoots();
  if (r.cache.empty() || !NamesStorageDir(pluginID)) return;
  std::error_code ec;
  // The version marker lies inside this folder and goes too. A folder that does not exist is no
  // error for remove_all.
  fs::remove_all(Join(Join(r.cache, "plugins"), pluginID), ec);
  if (ec) {
    Report(base::Errorf("remove cache directory of plugin %s: %w",
                        pluginID, platform::MakeSysError("remove", pluginID, ec.value())));
  }
  // Must list the same kinds the read and write wrappers use, or a file would outlive its plugin.
  // A failed unlink is reported and the loop goes on to the next kind.
  for (const char* kind : {"tools", "sources", "connections", "models"}) {
    const std::string path = Join(Join(r.cache, kind), pluginID + ".json");
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      Report(base::Errorf("remove the %s file of plugin %s: %w", kind, pluginID,
                          platform::MakeSysError("remove", path, errno)));
    }
  }
}

std::optional<std::string> Storage::ReadCache(const std::string& kind, const std::string& pluginID) const {
  const Roots r = GetRoots();
  if (r.cache.empty() || !NamesStorageDir(pluginID)) return std::nullopt;
  auto read = ReadFile(Join(Join(r.cache, kind), pluginID + ".json"));
  if (!read) {
    Report(base::Errorf("read %s of plugin %s: %w", Wording(kind), pluginID, read.error()));
    return std::nullopt;
  }
  // May still be nullopt: a file that does not exist comes back without a report.
  return *read;
}

void Storage::WriteCache(const std::string& kind, const std::string& pluginID, const std::string& bytes) const {
  const Roots r = GetRoots();
  if (r.cache.empty() || !NamesStorageDir(pluginID)) return;
  const std::string folder = Join(r.cache, kind);
  if (auto ok = PrivateFolder(folder); !ok) {
    Report(base::Errorf("prepare the %s directory: %w", kind, ok.error()));
    return;
  }
  // A failed write is only reported; the caller gets no result and continues without the kept
  // copy.
  if (auto ok = shared::atomicfile::WriteFile(Join(folder, pluginID + ".json"), bytes, kFileMode); !ok) {
    Report(base::Errorf("keep %s of plugin %s: %w", Wording(kind), pluginID, ok.error()));
  }
}

std::optional<std::string> Storage::ReadToolListing(const std::string& id) const { return ReadCache("tools", id); }
void Storage::WriteToolListing(const std::string& id, const std::string& b) const { WriteCache("tools", id, b); }
std::optional<std::string> Storage::ReadSourceDescription(const std::string& id) const { return ReadCache("sources", id); }
void Storage::WriteSourceDescription(const std::string& id, const std::string& b) const { WriteCache("sources", id, b); }
std::optional<std::string> Storage::ReadDetectedConnections(const std::string& id) const {
  return ReadCache("connections", id);
}
void Storage::WriteDetectedConnections(const std::string& id, const std::string& b) const {
  WriteCache("connections", id, b);
}

std::optional<std::vector<OptionList>> Storage::ReadOptionLists(const std::string& pluginID) const {
  auto text = ReadCache("models", pluginID);
  if (!text) return std::nullopt;
  // Text that does not decode is reported and treated like a missing file. The file itself stays
  // until it is written again or removed.
  auto lists = DecodeOptionLists(*text);
  if (!lists) {
    Report(base::Errorf("read the option lists of plugin %s: %w", pluginID, lists.error()));
    return std::nullopt;
  }
  return *lists;
}

void Storage::WriteOptionLists(const std::string& pluginID, const std::vector<OptionList>& lists) const {
  WriteCache("models", pluginID, EncodeOptionLists(lists));
}

std::pair<std::string, std::string> GetStorageRoots() {
  auto root = [](base::Result<std::string> base) {
    // A failed lookup and an empty answer both become an empty root, which the methods above take
    // as "not available".
    return base && !base->empty() ? Join(Join(*base, "quorl"), "plugin-storage") : std::string();
  };
  return {root(platform::UserCacheDir()), root(platform::UserDataDir())};
}

// ordered_json keeps insertion order, so the order of assignments below is the key order in the
// file.
std::string EncodeOptionLists(const std::vector<OptionList>& lists) {
  using nlohmann::ordered_json;
  auto map = [](const std::optional<std::map<std::string, std::string>>& m) -> ordered_json {
    // Null stands for an unset map and {} for a set but empty one, so decoding restores the
    // difference.
    if (!m) return nullptr;
    ordered_json out = ordered_json::object();
    for (const auto& [k, v] : *m) out[k] = v;  // a std::map: ascending keys
    return out;
  };
  ordered_json out = ordered_json::array();
  for (const auto& list : lists) {
    ordered_json item = ordered_json::object();
    item["connectionId"] = list.ConnectionID;
    item["field"] = list.Field;
    item["rowOptions"] = map(list.RowOptions);
    item["operations"] = list.Operations ? ordered_json(*list.Operations) : ordered_json(nullptr);
    item["revision"] = list.Revision;
    item["pluginVersion"] = list.PluginVersion;
    item["configRevision"] = list.ConfigRevision;
    item["grantRevision"] = list.GrantRevision;
    item["fields"] = map(list.Fields);
    ordered_json options = ordered_json::array();
    for (const auto& option : list.Options) {
      ordered_json o = ordered_json::object();
      o["value"] = option.Value;
      // Empty titles and groups are left out; the decoder reads a missing key as an empty string,
      // so the round trip loses nothing.
      if (!option.Title.empty()) o["title"] = option.Title;
      if (!option.Group.empty()) o["group"] = option.Group;
      options.push_back(std::move(o));
    }
    item["options"] = std::move(options);
    out.push_back(std::move(item));
  }
  return out.dump();
}

base::Result<std::vector<OptionList>> DecodeOptionLists(const std::string& text) {
  QUORL_ASSIGN_OR_RETURN(const nlohmann::json doc, base::ParseJson(text));
  // The typed get calls throw on a value of the wrong type. The catch turns that into an error for
  // the whole text, so no partly filled vector is returned.
  try {
    if (!doc.is_array()) return base::Fail(base::NewError("the option lists are not an array"));
    std::vector<OptionList> lists;
    auto text_of = [](const nlohmann::json& item, const char* key) {
      // The contains test comes first because indexing a const json object with a missing key is
      // undefined. Missing and null both give an empty string.
      return item.contains(key) && !item[key].is_null() ? item[key].get<std::string>() : std::string();
    };
    auto map_of = [](const nlohmann::json& item, const char* key) -> std::optional<std::map<std::string, std::string>> {
      if (!item.contains(key) || item[key].is_null()) return std::nullopt;
      return item[key].get<std::map<std::string, std::string>>();
    };
    for (const auto& item : doc) {
      OptionList list;
      list.ConnectionID = text_of(item, "connectionId");
      list.Field = text_of(item, "field");
      list.RowOptions = map_of(item, "rowOptions");
      if (item.contains("operations") && !item["operations"].is_null()) {
        // Reached for [] too, which yields a set but empty vector, while null or a missing key
        // leaves Operations unset.
        list.Operations = item["operations"].get<std::vector<std::string>>();
      }
      list.Revision = item.contains("revision") && !item["revision"].is_null() ? item["revision"].get<int64_t>() : 0;
      list.PluginVersion = text_of(item, "pluginVersion");
      list.ConfigRevision = text_of(item, "configRevision");
      list.GrantRevision = text_of(item, "grantRevision");
      list.Fields = map_of(item, "fields");
      if (item.contains("options") && !item["options"].is_null()) {
        for (const auto& o : item["options"]) {
          list.Options.push_back({text_of(o, "value"), text_of(o, "title"), text_of(o, "group")});
        }
      }
      lists.push_back(std::move(list));
    }
    return lists;
  } catch (const std::exception& e) {
    return base::Fail(base::NewError(e.what()));
  }
}

}  // namespace quorl::core::kernel::internal::adapter::plugin::storage
