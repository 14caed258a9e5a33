// The manifest library over its records (records/records.h): the checks of
// a manifest, the resolution of setting values (decoded JSON) and what needs
// RE2. The records are named here as well, so a reader of manifests names one
// namespace.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/result.h"
#include "plugin/catalog/manifest/records/records.h"
#include "shared/note/domain/chunk.h"
#include "shared/note/domain/handlers.h"
#include "shared/note/domain/note.h"
#include "shared/note/domain/words.h"

namespace quorl::plugin::catalog::manifest {

// The services the host defines for plugins to serve (tools, connection
// providers, the search source): any plugin may list them beside its own,
// though every other service name under "quorl." is the host's.
inline constexpr std::string_view kPluginServedServices[] = {
    "quorl.v1.PluginToolService", "quorl.v1.ProviderService", "quorl.v1.SearchSourceService"};

// Setting values by key, as decoded from JSON.
using SettingValues = std::map<std::string, nlohmann::json>;

// The text by which a value is compared with option and condition values;
// the empty text for an absent value.
std::string FormatSettingValue(const nlohmann::json* value);

// A default as the records keep it (JSON text) and back: the decoded value
// of the text, none for no text.
std::optional<std::string> EncodeDefault(const std::optional<nlohmann::json>& value);
std::optional<nlohmann::json> DecodeDefault(const std::optional<std::string>& text);

// Every issue of the manifest, in a fixed order; empty when it is valid.
std::vector<base::Error> ListIssues(const Manifest& m);
// The issues joined into one error (one per line); none when valid.
base::Error Validate(const Manifest& m);
// The same over the permission issues alone.
base::Error ValidatePermissions(const Manifest& m);
// The operation of every valid "connections:use:" permission, in order.
std::vector<std::string> ListConnectionsUse(const Manifest& m);

// The options in force for the setting under the values.
SettingOptions GetSettingOptions(const Manifest& m, const SettingValues& values, const Setting& setting);
// The stored values resolved against the declarations (a new map).
SettingValues ResolveSettings(const Manifest& m, const SettingValues* stored);
bool IsSettingShown(const Manifest& m, const SettingValues& values, const Setting& setting);

// Dependencies in effect: optional ones only while a setting's chosen
// option names them; each carries the plugin folder.
std::vector<DependencyRequirement> GetDependencyRequirements(const Manifest& m, const std::string& pluginDir,
                                                             const SettingValues& values);
// Environment names the dependencies in effect by default may pass.
std::vector<std::string> GetDependencyEnvironment(const Manifest& m);

// How the index cuts notes of this type; a pattern that does not compile
// gives no pattern.
shared::note::domain::NoteProfile GetProfile(const NoteType& type);

// Whether the text is a plugin id: two or more segments of ASCII letters,
// digits, "_" or "-" joined by single dots, at most kMaxPluginIDBytes long.
bool IsPluginID(std::string_view id);

// -1, 0 or 1 by semantic-version precedence; fails, wrapping
// ErrVersionNotSemver(), on the first argument that is no version.
base::Result<int> CompareVersions(std::string_view a, std::string_view b);

// The operation of a "connections:use:" permission and whether it is a
// valid operation name; another permission comes back unchanged with false.
std::pair<std::string, bool> ParseConnectionsUse(std::string_view permission);

// Issues of values passed to a command of this manifest: value names the
// command does not declare (plain issues, no sentinel).
std::vector<base::Error> ListDeclaredValueIssues(const std::string& command,
                                                 const std::map<std::string, std::string>& values,
                                                 const Command& declared);
// Issues of values passed to a built-in application command.
std::vector<base::Error> ListAppValueIssues(const std::string& command,
                                            const std::map<std::string, std::string>& values);

// The requirement of a model file fetched at run time; an empty checksum
// gives an id made from the address.
base::Result<DependencyRequirement> NewModelFile(std::string_view address, std::string_view sha256);

// A plain error when the theme file is no clean relative ".css" path.
base::Error CheckThemeFile(std::string_view file);
// The issue of one content type as written; none when it is normal.
base::Error CheckContentType(std::string_view text);

// A note type's identifier pattern compiled to match whole identifiers.
struct NotePattern {
  std::shared_ptr<const re2::RE2> pattern;  // null when empty or refused
  base::Error error;  // why it was refused
};
NotePattern CompileNotePattern(const std::string& pattern);

// Whether the text is a semantic version ("v" allowed in front).
bool IsSemver(std::string_view version);

}  // namespace quorl::plugin::catalog::manifest
