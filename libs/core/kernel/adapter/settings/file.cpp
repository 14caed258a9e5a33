/*
 * Turns the text of the settings file into a File and back, and answers single values from it.
 * UnmarshalJSON writes over the File it is given, so a value that is missing or refused stays as
 * it was set before, for instance by DefaultFile. Refused values become notices, while broken JSON
 * ends the read with an error. The application's declaration is passed in throughout and supplies
 * the keys, checks, bounds and defaults. MarshalJSON writes the whole File, and GetValue looks up
 * application values in that same output.
 */
#include "core/kernel/adapter/settings/file.h"

#include <charconv>
#include <cmath>
#include <functional>
#include <set>

#include "base/format.h"
#include "base/json.h"
#include "plugin/catalog/manifest/manifest.h"

namespace quorl::core::kernel::adapter::settings {
namespace {

namespace dsettings = domain::settings;

// "appearance.mode" gives "appearance" and "mode"; a key without a dot gives itself. The result
// has at least one name even for an empty key, which PutAt relies on.
std::vector<std::string> SplitKey(std::string_view key) {
  std::vector<std::string> out;
  for (;;) {
    const size_t dot = key.find('.');
    out.emplace_back(key.substr(0, dot));
    if (dot == std::string_view::npos) return out;
    key.remove_prefix(dot + 1);
  }
}

// The value at the names below root, walking through objects; none when a
// name is missing or a value on the way is no object.
const Value* Walk(const Value& root, const std::vector<std::string>& names, size_t first = 0) {
  const Value* at = &root;
  // Starting at first lets a caller skip leading names: GetValue passes 1 to step over the owner
  // in its path.
  for (size_t i = first; i < names.size(); ++i) {
    if (!at->is_object()) return nullptr;
    const auto found = at->find(names[i]);
    if (found == at->end()) return nullptr;
    at = &*found;
  }
  return at;
}

// Creates the objects on the way to the last name and replaces a value there that is no object.
// names must not be empty.
void PutAt(Value& root, const std::vector<std::string>& names, Value value) {
  Value* at = &root;
  for (size_t i = 0; i + 1 < names.size(); ++i) {
    // Indexing a missing name inserts a null, which the next line turns into an object.
    Value& next = (*at)[names[i]];
    if (!next.is_object()) next = Value::object();
    at = &next;
  }
  (*at)[names.back()] = std::move(value);
}

// Gives none for an unknown key, a missing default or a default that is no number. The callers
// here then use 0.
std::optional<double> DefaultNumber(const AppSettings& app, std::string_view key) {
  const Declared* s = FindAppSetting(app, key);
  const std::optional<Value> def = s ? dsettings::DefaultValue(*s) : std::nullopt;
  if (def && def->is_number()) return def->get<double>();
  return std::nullopt;
}

std::string DefaultText(const AppSettings& app, std::string_view key) {
  const Declared* s = FindAppSetting(app, key);
  const std::optional<Value> def = s ? dsettings::DefaultValue(*s) : std::nullopt;
  if (def && def->is_string()) return def->get<std::string>();
  return {};
}

base::Error WrongType(std::string_view name, size_t offset, const base::Error& cause) {
  if (name.empty()) return base::Errorf("a value has the wrong type at byte %d: %w", static_cast<int64_t>(offset), cause);
  return base::Errorf("%s has the wrong type at byte %d: %w", name, static_cast<int64_t>(offset), cause);
}

// Only a syntax error is reworded with its byte position; other errors pass through unchanged.
base::Error Located(const base::Error& err) {
  if (const auto* syntax = base::As<base::JsonSyntaxError>(err)) {
    return base::Errorf("invalid JSON at byte %d: %s", static_cast<int64_t>(syntax->Offset), syntax->What);
  }
  return err;
}

// A whole number written without fraction or exponent.
std::optional<int64_t> ParseWhole(std::string_view literal) {
  // "12" is taken, but "1.0" and "1e3" are refused although their values are whole. A number
  // beyond int64_t gives none as well.
  if (literal.empty() || literal.find_first_of(".eE") != std::string_view::npos) return std::nullopt;
  int64_t out = 0;
  const auto [end, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), out);
  if (ec != std::errc() || end != literal.data() + literal.size()) return std::nullopt;
  return out;
}

base::Result<void> ReadVersion(File& file, std::string_view raw) {
  const std::string_view text = raw;
  // A null version leaves the one already in the File.
  if (text == "null") return base::Ok();
  if (auto whole = ParseWhole(text)) {
    file.Version = *whole;
    return base::Ok();
  }
  return base::Fail(WrongType("v", text.size(), base::Errorf("%s is not a whole number", std::string(text))));
}

// The declared keys and every proper prefix of them.
struct KeySets {
  std::set<std::string> declared;
  std::set<std::string> prefixes;
};

KeySets ListKeySets(const AppSettings& app) {
  KeySets sets;
  for (const Declared& s : app) {
    sets.declared.insert(s.Key);
    // Each dot adds the part before it: "a.b.c" gives "a" and "a.b", while the full key goes into
    // declared only.
    for (size_t dot = s.Key.find('.'); dot != std::string::npos; dot = s.Key.find('.', dot + 1)) {
      sets.prefixes.insert(s.Key.substr(0, dot));
    }
  }
  return sets;
}

void ListUndeclared(const Value& object, const std::string& prefix, const KeySets& sets,
                    std::vector<std::string>& out) {
  for (const auto& [name, member] : object.items()) {
    const std::string path = prefix.empty() ? name : prefix + "." + name;
    // A declared path is not entered, so the members of a value that is itself an object are not
    // reported as unknown settings.
    if (sets.declared.contains(path)) continue;
    // Only an object is searched further. If "appearance" held the number 3, "appearance" itself
    // would be listed.
    if (sets.prefixes.contains(path) && member.is_object()) {
      ListUndeclared(member, path, sets, out);
      continue;
    }
    out.push_back(path);
  }
}

// Puts the accepted application values into the file's sections.
base::Result<void> ApplyAccepted(File& file, const Value& accepted) {
  // The values have already passed their declared checks. A mismatch here means that the
  // declaration and the field differ in type, so it ends the read with an error instead of adding
  // a notice.
  const auto text = [](const Value& v, std::string& to) -> base::Result<void> {
    if (!v.is_string()) return base::Fail(WrongType("", 0, base::NewError("expected a string")));
    to = v.get<std::string>();
    return base::Ok();
  };
  const auto number = [](const Value& v, double& to) -> base::Result<void> {
    if (!v.is_number()) return base::Fail(WrongType("", 0, base::NewError("expected a number")));
    to = v.get<double>();
    return base::Ok();
  };
  // A name that was not accepted is missing from the tree, Walk gives null, and the field keeps
  // its earlier value.
  if (const Value* a = Walk(accepted, {"appearance"})) {
    if (const Value* v = Walk(*a, {"interfaceScale"})) QUORL_RETURN_IF_ERROR(number(*v, file.Appearance.InterfaceScale));
    if (const Value* v = Walk(*a, {"textScale"})) QUORL_RETURN_IF_ERROR(number(*v, file.Appearance.TextScale));
    if (const Value* v = Walk(*a, {"mode"})) QUORL_RETURN_IF_ERROR(text(*v, file.Appearance.Mode));
    if (const Value* v = Walk(*a, {"theme"})) QUORL_RETURN_IF_ERROR(text(*v, file.Appearance.Theme));
  }
  if (const Value* v = Walk(accepted, {"naming", "syncTitleAndFilename"})) {
    if (!v->is_boolean()) return base::Fail(WrongType("", 0, base::NewError("expected true or false")));
    file.Titles.SyncTitleAndFilename = v->get<bool>();
  }
  if (const Value* e = Walk(accepted, {"editor"}); e && e->is_object()) {
    // Editor values are copied under whatever name was accepted, so a further declared editor key
    // needs no line here, unlike the keys of "appearance".
    for (const auto& [name, v] : e->items()) file.Editor[name] = v;
  }
  if (const Value* v = Walk(accepted, {"performance", "profile"})) QUORL_RETURN_IF_ERROR(text(*v, file.Performance.Profile));
  if (const Value* s = Walk(accepted, {"search"}); s && s->is_object()) {
    if (const Value* rows = Walk(*s, {"reranking"})) {
      if (!rows->is_array()) return base::Fail(WrongType("reranking", 0, base::NewError("expected a list")));
      // The rows read replace the earlier ones instead of being added to them.
      file.Search.Reranking.assign(rows->begin(), rows->end());
    }
    for (std::string_view name : kSearchNumbers) {
      if (const Value* v = Walk(*s, {std::string(name)})) {
        double n = 0;
        QUORL_RETURN_IF_ERROR(number(*v, n));
        file.Search.Numbers[std::string(name)] = n;
      }
    }
  }
  if (const Value* v = Walk(accepted, {"logging", "level"})) QUORL_RETURN_IF_ERROR(text(*v, file.Logging.Level));
  return base::Ok();
}

// The "app" member: declared values that pass their checks are kept, each
// other value is a notice. Gives whether the interface scale was accepted.
base::Result<bool> ReadApp(File& file, std::string_view raw, const AppSettings& app) {
  QUORL_ASSIGN_OR_RETURN(Value decoded, DecodeValue(raw));
  // A null "app" is treated like an empty object and gives no notice.
  if (decoded.is_null()) decoded = Value::object();
  if (!decoded.is_object()) {
    file.AddNotice("quorl.json: app is not a JSON object; its settings are ignored");
    return false;
  }
  // Accepted values are gathered in a tree of their own, which keeps refused and undeclared ones
  // away from ApplyAccepted.
  Value accepted = Value::object();
  bool has_interface_scale = false;
  for (const Declared& setting : app) {
    const std::vector<std::string> names = SplitKey(setting.Key);
    const Value* value = Walk(decoded, names);
    // Null means not set: it causes no notice, and the value already in the File remains.
    if (value == nullptr || value->is_null()) continue;
    if (base::Error err = dsettings::CheckDeclared(nullptr, *value, setting)) {
      file.AddNotice(base::Sprintf("quorl.json: %q: %v; the value is ignored", "app." + setting.Key, err));
      continue;
    }
    PutAt(accepted, names, *value);
    // Set only after the check has passed, so a refused scale counts as missing and UnmarshalJSON
    // falls back on the desktop's scale.
    if (setting.Key == "appearance.interfaceScale") has_interface_scale = true;
  }
  std::vector<std::string> undeclared;
  // The loop above goes by declared keys and cannot notice extra names, so the decoded object is
  // walked a second time for them.
  ListUndeclared(decoded, "", ListKeySets(app), undeclared);
  for (const std::string& path : undeclared) {
    file.AddNotice(base::Sprintf("quorl.json: %q: no such setting; the value is ignored", "app." + path));
  }
  QUORL_RETURN_IF_ERROR(ApplyAccepted(file, accepted));
  return has_interface_scale;
}

// Checks only the id and that the value is an object; the members are stored without being held
// against the plugin's declaration. A null value is no object and gives a notice too.
void ReadPlugin(File& file, const std::string& name, std::string_view raw) {
  if (!plugin::catalog::manifest::IsPluginID(name)) {
    file.AddNotice(base::Sprintf("quorl.json: %s is not a valid plugin id; its settings are ignored", name));
    return;
  }
  auto decoded = DecodeValue(raw);
  if (!decoded || !decoded->is_object()) {
    file.AddNotice(base::Sprintf("quorl.json: %s is not a JSON object; its settings are ignored", name));
    return;
  }
  file.Plugins[name] = std::move(*decoded);
}

// The caller keeps one first flag for each object it writes; the flag puts commas between members
// and none before the first.
void AppendMember(std::string& out, std::string_view name, bool& first) {
  if (!first) out += ',';
  first = false;
  base::AppendJsonString(out, name);
  out += ':';
}

base::Result<void> AppendNumber(std::string& out, double number) { return AppendValue(out, Value(number)); }

base::Result<void> AppendApp(std::string& out, const File& file) {
  out += "{\"appearance\":{\"interfaceScale\":";
  QUORL_RETURN_IF_ERROR(AppendNumber(out, file.Appearance.InterfaceScale));
  out += ",\"textScale\":";
  QUORL_RETURN_IF_ERROR(AppendNumber(out, file.Appearance.TextScale));
  out += ",\"mode\":";
  base::AppendJsonString(out, file.Appearance.Mode);
  out += ",\"theme\":";
  base::AppendJsonString(out, file.Appearance.Theme);
  out += "},\"naming\":{\"syncTitleAndFilename\":";
  // An undecided value is written as null, which reading treats as not set, so the third state
  // survives writing and reading back.
  out += !file.Titles.SyncTitleAndFilename ? "null" : *file.Titles.SyncTitleAndFilename ? "true" : "false";
  out += "},\"editor\":{";
  bool first = true;
  for (const auto& [name, value] : file.Editor) {
    AppendMember(out, name, first);
    QUORL_RETURN_IF_ERROR(AppendValue(out, value));
  }
  out += "},\"performance\":{\"profile\":";
  base::AppendJsonString(out, file.Performance.Profile);
  out += "},\"search\":{";
  // Rows are written only when there are some. The comma can follow at once because the numbers
  // come next, which relies on kSearchNumbers having at least one name.
  if (!file.Search.Reranking.empty()) {
    out += "\"reranking\":";
    QUORL_RETURN_IF_ERROR(AppendValue(out, Value(file.Search.Reranking)));
    out += ',';
  }
  first = true;
  for (std::string_view name : kSearchNumbers) {
    AppendMember(out, name, first);
    const auto found = file.Search.Numbers.find(std::string(name));
    // Each listed name is written even when the File has no number for it; it then appears as 0.
    QUORL_RETURN_IF_ERROR(AppendNumber(out, found == file.Search.Numbers.end() ? 0 : found->second));
  }
  out += "},\"logging\":{\"level\":";
  base::AppendJsonString(out, file.Logging.Level);
  out += "}}";
  return base::Ok();
}

}  // namespace

const base::Error& ErrSettingsUnreadable() { return domain::settings::ErrSettingsUnreadable(); }

QUORL_DEFINE_ERROR(ErrNoFilesValue, kFailedPrecondition, "settings: no Files value was given")

const base::Error& ErrWrittenNotAnswered() { return domain::settings::ErrWrittenNotAnswered(); }

// The pointer leads into app and is valid only while that list lives unchanged, so keep the list
// in a variable for as long as the result is used.
const Declared* FindAppSetting(const AppSettings& app, std::string_view key) {
  for (const Declared& s : app) {
    if (s.Key == key) return &s;
  }
  return nullptr;
}

// An unknown key gives 0 for both bounds, and a bound that is not declared gives 0 as well.
std::pair<double, double> GetAppBounds(const AppSettings& app, std::string_view key) {
  const Declared* s = FindAppSetting(app, key);
  if (!s) return {0, 0};
  return {s->Min.value_or(0), s->Max.value_or(0)};
}

double DesktopScale(const AppSettings& app, const dsettings::LookupEnv& lookup) {
  const auto [min, max] = GetAppBounds(app, "appearance.interfaceScale");
  return dsettings::ResolveDesktopScale(lookup, min, max, DefaultNumber(app, "appearance.interfaceScale").value_or(0));
}

domain::logs::Level File::LogLevel() const {
  // A level text that cannot be parsed, including an empty one, counts as info.
  return domain::logs::ParseLevel(Logging.Level).value_or(domain::logs::Level::kInfo);
}

SearchLimits Search::GetLimits() const {
  // Fractions are cut off, so 12.9 gives 12. A missing number gives 0, and so does an infinite or
  // NaN one, which has no int value.
  const auto number = [&](std::string_view name) -> int {
    const auto found = Numbers.find(std::string(name));
    if (found == Numbers.end() || !std::isfinite(found->second)) return 0;
    return static_cast<int>(std::trunc(found->second));
  };
  SearchLimits out;
  out.Query.DefaultLimit = number("defaultLimit");
  out.Query.MaxLimit = number("maxLimit");
  out.Query.CandidatesPerCondition = number("candidatesPerCondition");
  out.Query.MaxCandidates = number("maxCandidates");
  out.Query.MaxPathPrefixes = number("maxPathPrefixes");
  out.Query.MergeGapBytes = number("mergeGapBytes");
  out.Query.MaxQueryBytes = number("maxQueryBytes");
  out.Stage.RerankWindow = number("rerankWindow");
  out.Stage.MaxReranked = number("maxReranked");
  out.Stage.MaxRerankedBytes = number("maxRerankedBytes");
  return out;
}

// Builds a complete File from the declaration alone. Where a default is missing or of another
// type, numbers become 0 and texts empty.
File DefaultFile(const AppSettings& app) {
  File file;
  file.Version = 1;
  file.Appearance.InterfaceScale = DefaultNumber(app, "appearance.interfaceScale").value_or(0);
  file.Appearance.TextScale = DefaultNumber(app, "appearance.textScale").value_or(0);
  file.Appearance.Mode = DefaultText(app, "appearance.mode");
  file.Appearance.Theme = DefaultText(app, "appearance.theme");
  const Declared* sync = FindAppSetting(app, "naming.syncTitleAndFilename");
  const std::optional<Value> sync_default = sync ? dsettings::DefaultValue(*sync) : std::nullopt;
  // The result is a definite true or false: a missing or non-boolean default gives false, not the
  // undecided state.
  file.Titles.SyncTitleAndFilename = sync_default && sync_default->is_boolean() && sync_default->get<bool>();
  for (const Declared& s : app) {
    // Dropping the 7 characters of "editor." leaves the name within the section. A setting without
    // a default is entered as null.
    if (s.Key.starts_with("editor.")) file.Editor[s.Key.substr(7)] = dsettings::DefaultValue(s).value_or(Value(nullptr));
  }
  file.Performance.Profile = DefaultText(app, "performance.profile");
  for (std::string_view name : kSearchNumbers) {
    file.Search.Numbers[std::string(name)] = DefaultNumber(app, "search." + std::string(name)).value_or(0);
  }
  file.Logging.Level = DefaultText(app, "logging.level");
  return file;
}

base::Result<void> UnmarshalJSON(File& file, std::string_view text, const AppSettings& app, double desktop_scale) {
  // The whole text is scanned before anything is stored, so a syntax error leaves the File
  // untouched.
  auto end = base::ScanJsonValue(text);
  if (!end) return base::Fail(Located(end.error()));
  if (const size_t rest = base::SkipJsonSpace(text, *end); rest != text.size()) {
    return base::Fail(base::Errorf("invalid JSON at byte %d: unexpected data after the value", static_cast<int64_t>(rest)));
  }
  const size_t start = base::SkipJsonSpace(text, 0);
  // The values are views into text and need it to stay alive. A name that occurs twice keeps its
  // last value. The map also sorts the names, so members are handled, and their notices added, in
  // name order and not in file order.
  std::map<std::string, std::string_view> members;
  // Four characters are enough to compare, because the scan has already accepted the value. A file
  // holding just null counts as one without members.
  if (text.substr(start, 4) != "null") {
    if (text[start] != '{') {
      return base::Fail(WrongType("", *end, base::NewError("the settings must be a JSON object")));
    }
    auto walked = base::ForEachJsonMember(text, start, [&](std::string key, std::string_view value) {
      members[std::move(key)] = value;
      return base::Ok();
    });
    if (!walked) return base::Fail(Located(walked.error()));
  }
  bool has_interface_scale = false;
  for (const auto& [name, raw] : members) {
    if (name == "v") {
      QUORL_RETURN_IF_ERROR(ReadVersion(file, raw));
    } else if (name == "app") {
      auto accepted = ReadApp(file, raw, app);
      if (!accepted) return base::Fail(Located(accepted.error()));
      has_interface_scale = *accepted;
    } else if (name == "connections") {
      // Connections that are readable but invalid, such as two with one id, stay in the list here;
      // DropInvalidConnections removes them as a step of its own.
      ReadConnections(file, raw);
    } else {
      // Any name not handled above is taken for a plugin id.
      ReadPlugin(file, name, raw);
    }
  }
  // Also applies when there is no "app" member at all. The desktop's scale then replaces whatever
  // scale the File held before.
  if (!has_interface_scale) file.Appearance.InterfaceScale = desktop_scale;
  return base::Ok();
}

base::Result<std::string> MarshalJSON(const File& file) {
  std::string out = "{\"v\":" + std::to_string(file.Version) + ",\"app\":";
  QUORL_RETURN_IF_ERROR(AppendApp(out, file));
  // The list is left out when it is empty, while the version and "app" are always written.
  if (!file.Connections.empty()) {
    out += ",\"connections\":";
    QUORL_ASSIGN_OR_RETURN(const std::string list, WriteConnectionsJSON(file.Connections));
    out += list;
  }
  for (const auto& [id, object] : file.Plugins) {
    out += ',';
    base::AppendJsonString(out, id);
    out += ':';
    QUORL_RETURN_IF_ERROR(AppendValue(out, object));
  }
  out += '}';
  return out;
}

// Goes through the written text, so the values have the form they would have in the file. Gives
// null when writing or decoding fails. Each call encodes the entire File; for several lookups,
// fetch the object once and pass it to the GetValue that takes it.
Value AppObject(const File& file) {
  if (auto encoded = MarshalJSON(file)) {
    if (auto decoded = DecodeValue(*encoded); decoded && decoded->contains("app")) return (*decoded)["app"];
  }
  return Value();
}

std::optional<Value> GetValue(const File& file, const std::vector<std::string>& path, const AppSettings& app) {
  if (path.size() < 2) return std::nullopt;
  // A plugin's value is read straight from the File, so the encoding is skipped and a null stands
  // in for the application's object.
  return GetValue(file, path[0] == dsettings::kAppOwner ? AppObject(file) : Value(), path, app);
}

std::optional<Value> GetValue(const File& file, const Value& app_object, const std::vector<std::string>& path,
                              const AppSettings& app) {
  if (path.size() < 2) return std::nullopt;
  const Value* owner = nullptr;
  if (path[0] == dsettings::kAppOwner) {
    owner = &app_object;
  } else if (const auto found = file.Plugins.find(path[0]); found != file.Plugins.end()) {
    owner = &found->second;
  }
  if (owner) {
    // A stored null is treated as not set and goes on to the declared default.
    if (const Value* value = Walk(*owner, path, 1); value && !value->is_null()) return *value;
  }
  // Only the application's declaration is at hand, so a plugin value that is not stored has no
  // default to fall back on.
  if (path[0] != dsettings::kAppOwner) return std::nullopt;
  std::string key;
  // Joins the names after the owner: "app", "appearance", "mode" gives "appearance.mode", the form
  // used by declared keys.
  for (size_t i = 1; i < path.size(); ++i) key += (i > 1 ? "." : "") + path[i];
  if (const Declared* s = FindAppSetting(app, key); s && s->Default) return dsettings::DefaultValue(*s);
  return std::nullopt;
}

base::Result<std::string> GetConnectionsJSON(const File& file) {
  // No connections give an empty text, not "[]", so a caller must not parse the result without
  // checking for that.
  if (file.Connections.empty()) return std::string();
  return WriteConnectionsJSON(file.Connections);
}

}  // namespace quorl::core::kernel::adapter::settings
