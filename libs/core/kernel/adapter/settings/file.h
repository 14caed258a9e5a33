// The settings file "quorl.json": the record a read produces, its defaults
// (the application declaration's), reading it without failing on a bad value
// (each becomes a notice and its default applies) and encoding it.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "core/kernel/adapter/settings/json_value.h"
#include "core/kernel/domain/connection/connection.h"
#include "core/kernel/domain/logs/entry.h"
#include "core/kernel/domain/searchquery/records.h"
#include "core/kernel/domain/settings/setting.h"

namespace quorl::core::kernel::adapter::settings {

using Declared = ::quorl::plugin::catalog::manifest::Setting;
// The application's own declared settings, in declaration order.
using AppSettings = std::vector<Declared>;

// "the settings cannot be read out of that value"
const base::Error& ErrSettingsUnreadable();
// "settings: no Files value was given"
const base::Error& ErrNoFilesValue();
// "the settings are written and cannot be answered"
const base::Error& ErrWrittenNotAnswered();

// The largest settings file read or written, in bytes.
inline constexpr size_t kMaxFileBytes = 16 << 20;

// The first declared setting of the key; none when no key matches.
const Declared* FindAppSetting(const AppSettings& app, std::string_view key);
// The declared bounds of the key, each 0 when absent.
std::pair<double, double> GetAppBounds(const AppSettings& app, std::string_view key);
// The interface scale the desktop asks for, within the declared bounds of
// "appearance.interfaceScale", else its declared default.
double DesktopScale(const AppSettings& app, const domain::settings::LookupEnv& lookup);

struct Appearance {
  double InterfaceScale = 0;
  double TextScale = 0;
  std::string Mode;
  std::string Theme;

  friend bool operator==(const Appearance&, const Appearance&) = default;
};

struct Titles {
  std::optional<bool> SyncTitleAndFilename;

  bool Sync() const { return SyncTitleAndFilename.value_or(true); }
  friend bool operator==(const Titles&, const Titles&) = default;
};

struct Performance {
  std::string Profile;
  friend bool operator==(const Performance&, const Performance&) = default;
};

// The ten numbers of the "search" section, in written order.
inline constexpr std::array<std::string_view, 10> kSearchNumbers = {
    "rerankWindow",  "maxReranked",   "maxRerankedBytes", "defaultLimit",    "maxLimit",
    "candidatesPerCondition", "maxCandidates", "maxPathPrefixes", "mergeGapBytes", "maxQueryBytes"};

struct SearchLimits {
  domain::searchquery::Limits Query;
  domain::searchquery::StageLimits Stage;
};

struct Search {
  std::vector<Value> Reranking;
  std::map<std::string, double> Numbers;

  // The query language's default limits with the file's numbers, each cut
  // toward zero; a missing number counts as 0.
  SearchLimits GetLimits() const;
  friend bool operator==(const Search&, const Search&) = default;
};

struct Logging {
  std::string Level;
  friend bool operator==(const Logging&, const Logging&) = default;
};

struct File {
  int64_t Version = 1;
  settings::Appearance Appearance;
  settings::Titles Titles;
  std::map<std::string, Value> Editor;
  settings::Performance Performance;
  settings::Search Search;
  settings::Logging Logging;
  std::map<std::string, Value> Plugins;  // plugin id to its object
  std::vector<domain::connection::Connection> Connections;
  std::vector<std::string> Notices;  // never written

  void AddNotice(std::string notice) { Notices.push_back(std::move(notice)); }
  bool Sync() const { return Titles.Sync(); }
  // The level that Logging names; info when it names none.
  domain::logs::Level LogLevel() const;
};

// The starting point of every read: the declared defaults.
File DefaultFile(const AppSettings& app);

// Decodes the file's text into file (which holds the defaults). Problems of
// single values become notices; a text that is not a JSON object, a "v"
// that is not a whole number or an unreadable "app" fails, the error led by
// where ("invalid JSON at byte 0: ..."). An interface scale the text does
// not supply validly becomes desktop_scale.
base::Result<void> UnmarshalJSON(File& file, std::string_view text, const AppSettings& app, double desktop_scale);
// One compact object: "v", "app", "connections" when there are any, then the
// plugins by id.
base::Result<std::string> MarshalJSON(const File& file);

// The value stored at a key path, else the application default; none for a
// path of fewer than two names or a plugin with no value there.
std::optional<Value> GetValue(const File& file, const std::vector<std::string>& path, const AppSettings& app);
// The "app" section as JSON, made once for many lookups in one file, and
// GetValue over it.
Value AppObject(const File& file);
std::optional<Value> GetValue(const File& file, const Value& app_object, const std::vector<std::string>& path,
                              const AppSettings& app);
// The JSON list of the connections, or the empty text when there are none.
base::Result<std::string> GetConnectionsJSON(const File& file);

// Connections: the member's raw text read into file.Connections with notices;
// the invalid ones set aside with notices; the list written as JSON.
void ReadConnections(File& file, std::string_view raw);
void DropInvalidConnections(File& file);
base::Result<std::string> WriteConnectionsJSON(const std::vector<domain::connection::Connection>& connections);

// The checked read's second pass: refused rows, values and the objects of
// plugins no one declares are dropped from the record, each with a notice.
void DropInvalid(File& file, const AppSettings& app, const domain::settings::Declarations& declarations,
                 const domain::settings::Registries& registries);

// What "when" conditions read as "config": each setting's current value,
// else its default, under "app" and under each plugin id split at its dots.
struct ShownSetting {
  std::string Key;
  std::string ValueJSON;    // empty: none stored
  std::string DefaultJSON;  // empty: none declared
};
struct PluginShownSettings {
  std::string ID;
  std::vector<ShownSetting> Settings;
};
Value BuildWhenConfig(const std::vector<ShownSetting>& app, const std::vector<PluginShownSettings>& plugins);

}  // namespace quorl::core::kernel::adapter::settings
