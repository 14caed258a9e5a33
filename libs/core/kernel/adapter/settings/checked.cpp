/*
 * Checks a settings File against the declarations and flattens shown settings into one nested
 * object. DropInvalid edits the File in place: it first filters the rows of connection lists, then
 * checks whole values, resetting a refused application setting to its default and removing a
 * refused plugin value, with a notice for each. BuildWhenConfig is independent of that and works
 * from the JSON text of settings, placing each one under its dotted path.
 */
#include "base/format.h"
#include "core/kernel/adapter/settings/file.h"

namespace quorl::core::kernel::adapter::settings {
namespace {

namespace dsettings = domain::settings;

// Turns "appearance.textScale" into {"app", "appearance", "textScale"}; a key without a dot gives
// two elements.
std::vector<std::string> AppPath(std::string_view key) {
  std::vector<std::string> path{"app"};
  for (;;) {
    const size_t dot = key.find('.');
    path.emplace_back(key.substr(0, dot));
    if (dot == std::string_view::npos) return path;
    key.remove_prefix(dot + 1);
  }
}

// Text for a notice only: a string default appears without JSON quotes.
std::string FormatDefault(const Declared& setting) {
  const std::optional<Value> def = dsettings::DefaultValue(setting);
  if (!def) return "<nil>";
  if (def->is_string()) return def->get<std::string>();
  if (def->is_number()) return base::FormatFloat(def->get<double>());
  return EncodeValue(*def).value_or("");
}

// Returns an application setting to its declared default.
void Reset(File& file, const Declared& setting, const File& defaults) {
  const std::string& key = setting.Key;
  // Without a default this is null, which fails the type tests below, so text fields become empty
  // and numbers 0.
  const Value def = dsettings::DefaultValue(setting).value_or(Value(nullptr));
  // The profile, naming and logging keys take over their whole section from the defaults.
  // "search.reranking" must be tested before the "search." prefix, or it would end up among the
  // numbers. Both "editor." and "search." are 7 characters long, hence the substr(7).
  if (key == "appearance.mode") file.Appearance.Mode = def.is_string() ? def.get<std::string>() : "";
  else if (key == "appearance.theme") file.Appearance.Theme = def.is_string() ? def.get<std::string>() : "";
  else if (key == "appearance.textScale") file.Appearance.TextScale = def.is_number() ? def.get<double>() : 0;
  else if (key == "appearance.interfaceScale") file.Appearance.InterfaceScale = def.is_number() ? def.get<double>() : 0;
  else if (key == "performance.profile") file.Performance = defaults.Performance;
  else if (key == "naming.syncTitleAndFilename") file.Titles = defaults.Titles;
  else if (key == "logging.level") file.Logging = defaults.Logging;
  else if (key.starts_with("editor.")) file.Editor[key.substr(7)] = def;
  else if (key == "search.reranking") file.Search.Reranking.clear();
  else if (key.starts_with("search.")) file.Search.Numbers[key.substr(7)] = def.is_number() ? def.get<double>() : 0;
}

void FilterPluginRows(File& file, const std::string& owner, const std::string& key, std::vector<Value>& rows,
                      const Declared& setting, const dsettings::Registries& registries) {
  // Each dropped row leaves a notice with its index, and the caller's list is replaced by the rows
  // that were kept.
  auto filtered = dsettings::FilterRows(registries, rows, setting);
  for (const auto& issue : filtered.Issues) {
    file.AddNotice(base::Sprintf("quorl.json: %s.%s row %d: %s; the row is ignored", owner, key,
                                 static_cast<int64_t>(issue.Index), issue.Reason));
  }
  rows = std::move(filtered.Kept);
}

}  // namespace

// Connection rows are filtered before their setting is checked as a whole, so one bad row costs
// only itself and not the entire list.
void DropInvalid(File& file, const AppSettings& app, const dsettings::Declarations& declarations,
                 const dsettings::Registries& registries) {
  std::vector<std::string> ids;
  for (const auto& c : file.Connections) ids.push_back(c.ID);
  // The list "connections" is answered from this File, so rows are judged against the connections
  // stored beside them. The lambda holds references to locals and must not outlive the call.
  const dsettings::Registries wrapped = [&](std::string_view list) -> std::optional<std::vector<std::string>> {
    if (list == "connections") return ids;
    if (!registries) return std::nullopt;
    return registries(list);
  };
  const File defaults = DefaultFile(app);
  if (const Declared* rows = FindAppSetting(app, "search.reranking");
      rows && rows->Type == "connections" && !file.Search.Reranking.empty()) {
    FilterPluginRows(file, "app", "search.reranking", file.Search.Reranking, *rows, wrapped);
  }
  // The "app" object as encoded, made again only after a reset changed it.
  std::optional<Value> encoded_app;
  for (const Declared& setting : app) {
    const std::vector<std::string> path = AppPath(setting.Key);
    if (!encoded_app) {
      // If encoding or decoding fails, the object stays empty; each setting then counts as unset
      // and none is reset.
      encoded_app = Value::object();
      if (auto text = MarshalJSON(file)) {
        if (auto decoded = DecodeValue(*text); decoded && decoded->contains("app")) encoded_app = (*decoded)["app"];
      }
    }
    std::optional<Value> value;
    // Starts at index 1 because the "app" level is already stripped. A missing member, or a parent
    // that is no object, ends the walk with a null pointer.
    const Value* at = &*encoded_app;
    for (size_t i = 1; i < path.size() && at; ++i) {
      const auto found = at->is_object() ? at->find(path[i]) : at->end();
      at = at->is_object() && found != at->end() ? &*found : nullptr;
    }
    const std::optional<Value> def = dsettings::DefaultValue(setting);
    // A missing or null value stands for the default.
    if (at && !at->is_null()) value = *at;
    else if (def) value = *def;
    if (!value) continue;
    // A value equal to its default is accepted without a check, so a default is never replaced by
    // itself.
    if (def && *value == *def) continue;
    if (base::Error err = dsettings::CheckValue(declarations, wrapped, path, *value)) {
      Reset(file, setting, defaults);
      // The reset changed the File, so the next setting must see a fresh encoding.
      encoded_app.reset();
      file.AddNotice(base::Sprintf("quorl.json: %v; the default %s applies", err, FormatDefault(setting)));
    }
  }
  for (auto it = file.Plugins.begin(); it != file.Plugins.end();) {
    const std::string& id = it->first;
    const auto declared = declarations ? declarations(id) : std::nullopt;
    if (!declared) {
      // The notice has to come before the erase, because id refers to the key inside the map
      // entry.
      file.AddNotice(base::Sprintf("quorl.json: no installed plugin %s; its settings are ignored", id));
      it = file.Plugins.erase(it);
      continue;
    }
    Value& object = it->second;
    for (const Declared& setting : *declared) {
      if (setting.Type != "connections" || !object.is_object()) continue;
      const auto member = object.find(setting.Key);
      if (member == object.end() || !member->is_array()) continue;
      // Filtering works on a copy of the rows, which is then written back, so the check of whole
      // values below sees only the kept ones.
      std::vector<Value> rows(member->begin(), member->end());
      FilterPluginRows(file, id, setting.Key, rows, setting, wrapped);
      *member = Value(rows);
    }
    std::vector<std::string> refused;
    for (const auto& [name, value] : object.items()) {
      // The name is passed as one path element, dots included, unlike an application key, which
      // AppPath splits.
      if (base::Error err = dsettings::CheckValue(declarations, wrapped, {id, name}, value)) {
        file.AddNotice(base::Sprintf("quorl.json: %v; the value is ignored", err));
        refused.push_back(name);
      }
    }
    // Erasing waits until the loop is over, since removing members during the iteration would
    // invalidate it.
    for (const std::string& name : refused) object.erase(name);
    ++it;
  }
}

// A setting "appearance.mode" of the application ends up at app, appearance, mode; a setting "c.d"
// of a plugin "a.b" at a, b, c, d. Settings with neither a value nor a default, or with text that
// does not decode, are left out.
Value BuildWhenConfig(const std::vector<ShownSetting>& app, const std::vector<PluginShownSettings>& plugins) {
  Value config = Value::object();
  const auto add = [&](const std::vector<std::string>& prefix, const ShownSetting& s) {
    const std::string& text = !s.ValueJSON.empty() ? s.ValueJSON : s.DefaultJSON;
    if (text.empty()) return;
    auto value = DecodeValue(text);
    if (!value) return;
    std::vector<std::string> path = prefix;
    std::string_view key = s.Key;
    for (;;) {
      const size_t dot = key.find('.');
      path.emplace_back(key.substr(0, dot));
      if (dot == std::string_view::npos) break;
      key.remove_prefix(dot + 1);
    }
    Value* at = &config;
    for (size_t i = 0; i + 1 < path.size(); ++i) {
      Value& next = (*at)[path[i]];
      // Anything on the way that is not an object is replaced. If "x" was set to 1 and "x.y"
      // follows, the 1 is lost and x becomes an object; the later setting wins.
      if (!next.is_object()) next = Value::object();
      at = &next;
    }
    (*at)[path.back()] = std::move(*value);
  };
  for (const ShownSetting& s : app) add({"app"}, s);
  for (const PluginShownSettings& p : plugins) {
    std::vector<std::string> prefix;
    std::string_view id = p.ID;
    for (;;) {
      const size_t dot = id.find('.');
      prefix.emplace_back(id.substr(0, dot));
      if (dot == std::string_view::npos) break;
      id.remove_prefix(dot + 1);
    }
    for (const ShownSetting& s : p.Settings) add(prefix, s);
  }
  return config;
}

}  // namespace quorl::core::kernel::adapter::settings
