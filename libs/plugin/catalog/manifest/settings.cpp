// Setting resolution: options in force, accepted values and visibility.
#include <charconv>
#include <set>

#include "base/json.h"
#include "plugin/catalog/manifest/manifest.h"

namespace quorl::plugin::catalog::manifest {
namespace {

// Turns stored values and a manifest's declarations into the settings in force, and derives from
// them which settings are shown and which dependencies are needed. Values are compared with
// options and conditions as text, through one formatting function, so JSON types need no special
// cases elsewhere. Resolution runs in declaration order over a single map, where each setting sees
// the resolved values of those before it; hidden settings are removed in a second pass.
const nlohmann::json* Lookup(const SettingValues& values, const std::string& key) {
  auto it = values.find(key);
  return it == values.end() ? nullptr : &it->second;
}

bool HasOptionValue(const SettingOptions& options, std::string_view value) {
  return Find(options, value).has_value();
}

}  // namespace

// Missing and null values both give empty text. Strings come back without quotes, while integers,
// arrays and objects use their JSON form.
std::string FormatSettingValue(const nlohmann::json* value) {
  if (!value || value->is_null()) return "";
  if (value->is_boolean()) return value->get<bool>() ? "true" : "false";
  if (value->is_string()) return value->get<std::string>();
  if (value->is_number_float()) {
    // The shortest digits that read back to the same double, never an exponent.
    char buf[400];
    // The float 1.0 becomes "1" and so matches an option "1", where a JSON dump would give "1.0".
    // The buffer holds the longest fixed form of a double, which runs to over 300 characters.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value->get<double>(), std::chars_format::fixed);
    if (ec == std::errc()) return std::string(buf, end);
  }
  return value->dump();
}

std::optional<std::string> EncodeDefault(const std::optional<nlohmann::json>& value) {
  if (!value) return std::nullopt;
  // Compact output; the replace handler substitutes invalid UTF-8, where the default one would
  // throw.
  return value->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<nlohmann::json> DecodeDefault(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  // The text is what EncodeDefault wrote; anything else reads as no default.
  auto value = base::ParseJson(*text);
  if (!value) return std::nullopt;
  return std::move(*value);
}

// With OptionsBy, the selector's value picks the list. A selector that is unset reads as empty
// text, and a selection without a list gives no options.
SettingOptions GetSettingOptions(const Manifest&, const SettingValues& values, const Setting& setting) {
  if (!setting.OptionsBy) return setting.Options;
  std::string selector = FormatSettingValue(Lookup(values, setting.OptionsBy->Setting));
  auto it = setting.OptionsBy->Options.find(selector);
  return it == setting.OptionsBy->Options.end() ? SettingOptions{} : it->second;
}

namespace {

// Suppose selection a offers x and selection b offers y. With a selected, a string setting keeps x
// and free text such as "custom", but refuses y as a leftover from b. An enum keeps only x.
bool IsAcceptedOptionValue(const Setting& s, const SettingOptions& inForce, const nlohmann::json& value) {
  if (HasOptionValue(inForce, FormatSettingValue(&value))) return true;
  if (s.Type != "string" || !value.is_string() || value.get_ref<const std::string&>().empty()) return false;
  if (!s.OptionsBy) return true;
  // Free text is kept unless it is a choice that belongs to another selection.
  const std::string& text = value.get_ref<const std::string&>();
  for (const auto& [key, options] : s.OptionsBy->Options) {
    if (HasOptionValue(options, text)) return false;
  }
  return true;
}

// With OptionsBy, a refused or missing value becomes the first option in force, and the declared
// default is read only when no options are in force. Without it, a stored value is returned
// unchecked.
std::optional<nlohmann::json> ResolveValue(const Manifest& m, const SettingValues& values, const Setting& s) {
  const nlohmann::json* stored = Lookup(values, s.Key);
  if (s.OptionsBy) {
    SettingOptions inForce = GetSettingOptions(m, values, s);
    if (stored && IsAcceptedOptionValue(s, inForce, *stored)) return *stored;
    if (!inForce.empty()) return nlohmann::json(inForce.front().Value);
    return DecodeDefault(s.Default);
  }
  if (stored) return *stored;
  return DecodeDefault(s.Default);
}

// A chain of conditions is followed no deeper than there are settings, so a
// cycle ends as hidden without cutting any chain that has none.
bool IsActive(const Manifest& m, const std::optional<Condition>& when, const SettingValues& values, size_t depth) {
  // A setting counts as active only if its condition holds and the setting it names is active too,
  // so hiding one setting hides those that depend on it. A condition on an undeclared key is
  // false.
  if (!when) return true;
  if (depth > m.Settings.size()) return false;
  std::string text = FormatSettingValue(Lookup(values, when->Setting));
  if (std::find(when->Is.begin(), when->Is.end(), text) == when->Is.end()) return false;
  for (const Setting& s : m.Settings) {
    if (s.Key == when->Setting) return IsActive(m, s.When, values, depth + 1);
  }
  return false;
}

}  // namespace

// Works on a copy of the stored values, and a null pointer means none are stored. Keys that the
// manifest does not declare are carried through.
SettingValues ResolveSettings(const Manifest& m, const SettingValues* stored) {
  SettingValues out = stored ? *stored : SettingValues{};
  for (const Setting& s : m.Settings) {
    // Reads from the map being filled, so a selector must be declared before the settings that
    // take their options from it.
    if (auto value = ResolveValue(m, out, s)) {
      out[s.Key] = std::move(*value);
    } else {
      out.erase(s.Key);
    }
  }
  // Waits until every value is resolved, since conditions are judged on resolved values and not on
  // stored ones.
  for (const Setting& s : m.Settings) {
    if (!IsActive(m, s.When, out, 0)) out.erase(s.Key);
  }
  return out;
}

bool IsSettingShown(const Manifest& m, const SettingValues& values, const Setting& setting) {
  return IsActive(m, setting.When, values, 0);
}

namespace {

std::vector<const SettingOptions*> AllOptions(const Setting& s) {
  std::vector<const SettingOptions*> out = {&s.Options};
  if (s.OptionsBy) {
    for (const auto& [key, options] : s.OptionsBy->Options) out.push_back(&options);  // byte order of keys
  }
  return out;
}

}  // namespace

// A dependency that no option mentions is always required; one that options offer is required only
// when a chosen option names it. If option x offers d1 and y offers d2, choosing x drops d2 and
// keeps d1. The result follows the manifest's order.
std::vector<DependencyRequirement> GetDependencyRequirements(const Manifest& m, const std::string& pluginDir,
                                                             const SettingValues& values) {
  std::set<std::string> offered, chosen;
  for (const Setting& s : m.Settings) {
    // Lists under other selections count as offers too; otherwise their dependencies would look
    // unconditional.
    for (const SettingOptions* options : AllOptions(s)) {
      for (const SettingOption& o : *options) offered.insert(o.Dependencies.begin(), o.Dependencies.end());
    }
    const nlohmann::json* value = Lookup(values, s.Key);
    if (!value) continue;  // the default chooses nothing
    if (auto option = Find(GetSettingOptions(m, values, s), FormatSettingValue(value))) {
      chosen.insert(option->Dependencies.begin(), option->Dependencies.end());
    }
  }
  std::vector<DependencyRequirement> out;
  for (const DependencyRequirement& d : m.Dependencies) {
    if (offered.contains(d.ID) && !chosen.contains(d.ID)) continue;
    out.push_back(d);
    // Set on the copy in the result, so the manifest's own record stays unchanged.
    out.back().PluginDir = pluginDir;
  }
  return out;
}

// With no values nothing is chosen, so only dependencies that no option offers contribute. Names
// keep the order of first appearance, without repeats.
std::vector<std::string> GetDependencyEnvironment(const Manifest& m) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const DependencyRequirement& d : GetDependencyRequirements(m, "", {})) {
    for (const std::string& name : d.Environment) {
      if (seen.insert(name).second) out.push_back(name);
    }
  }
  return out;
}

}  // namespace quorl::plugin::catalog::manifest
