/*
 * Holds the plugin settings logic: it lists and formats values, changes them, generates missing
 * tokens and checks a value before it is written. The free functions only combine the values and
 * manifest they are given. The Settings methods work through the role pointers, with roles_.values
 * as the shared store that each change goes into. When a whole set of values arrives, it is
 * merged, then missing tokens are generated, then the listeners follow. mu_ guards only
 * persister_; the roles are fixed in the constructor and read without the lock.
 */
#include "core/kernel/internal/adapter/plugin/lifecycle/settings.h"

#include <sys/stat.h>

#include "base/format.h"
#include "base/random.h"
#include "base/unicode.h"

namespace quorl::core::kernel::internal::adapter::plugin::lifecycle {

// The errors are wrapped with %w below, so base::Is still recognises the kind once a path stands
// in front of it.
QUORL_DEFINE_ERROR(ErrFileNotFound, kNotFound, "not found")

QUORL_DEFINE_ERROR(ErrNotAFile, kInvalidArgument, "not a file")

QUORL_DEFINE_ERROR(ErrWrongFileType, kInvalidArgument, "wrong type of file")

std::map<std::string, std::string> Performance::GetConfigValues() const {
  // Without a profile the thread count and nice value are left out too, even when they are set.
  if (Profile.empty()) return {};
  return {{"host.performanceProfile", Profile},
          {"host.performanceThreads", std::to_string(Threads)},
          {"host.performanceNice", std::to_string(Nice)}};
}

namespace {

// The JSON text of a value; empty when it cannot be encoded.
std::string EncodeOrEmpty(const nlohmann::json& value) {
  // dump() throws on text that is not valid UTF-8; catching it here keeps one bad value from
  // ending the whole listing.
  try {
    return value.dump();
  } catch (const std::exception&) {
    return "";
  }
}

// 32 bytes of the kernel's secure source as 64 hexadecimal digits.
class KernelTokens final : public TokenSource {
 public:
  base::Result<std::string> NewToken() override {
    auto token = base::SecureRandomHex(32);
    if (!token) return base::Fail(base::Errorf("read random bytes: %w", token.error()));
    return token;
  }
};

// Checks existence first, then folder, then extension, so a missing path with a wrong extension is
// reported as not found. Any failure of stat counts as not found, also a folder on the way that
// may not be entered. stat follows symbolic links, so a link to a folder is refused as a folder.
base::Result<void> CheckPath(const std::string& path, const manifest::Setting& setting) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return base::Fail(base::Errorf("%s: %w", path, ErrFileNotFound()));
  if (S_ISDIR(st.st_mode)) return base::Fail(base::Errorf("%s: %w", path, ErrNotAFile()));
  if (setting.Accept.empty()) return base::Ok();
  std::string ext;
  const size_t dot = path.rfind('.');
  const size_t sep = path.find_last_of("/\\");
  // A dot counts only after the last separator: "/a.b/notes" has no extension, while
  // "/a.b/book.PDF" gives ".pdf".
  if (dot != std::string::npos && (sep == std::string::npos || dot > sep)) ext = base::ToLowerASCII(path.substr(dot));
  std::string accepted;
  // Entries are compared with their dot and without regard to case; the error lists them as the
  // manifest spells them.
  for (const auto& entry : setting.Accept) {
    if (base::ToLowerASCII(entry) == ext) return base::Ok();
    accepted += (accepted.empty() ? "" : ", ") + entry;
  }
  return base::Fail(base::Errorf("%s: %w, expected %s", path, ErrWrongFileType(), accepted));
}

}  // namespace

std::map<std::string, std::string> FormatSettingValues(const manifest::SettingValues& values) {
  std::map<std::string, std::string> texts;
  for (const auto& [key, value] : values) {
    // A text skips dump(), which would put quotes around it.
    if (value.is_string()) {
      texts[key] = value.get<std::string>();
      continue;
    }
    try {
      texts[key] = value.dump();
    } catch (const std::exception&) {
      // The strict dump throws on invalid UTF-8 inside a list or object. Here the bad bytes become
      // the Unicode replacement character, so the key still gets a text.
      texts[key] = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
  }
  return texts;
}

std::vector<Setting> ListSettings(const manifest::SettingValues& values, const manifest::Manifest& manifest) {
  std::vector<Setting> settings;
  for (const auto& d : manifest.Settings) {
    Setting s;
    s.Key = d.Key;
    s.Type = d.Type;
    s.Title = d.Title;
    s.Description = d.Description;
    s.Details = d.Details;
    s.Palette = d.Palette;
    s.Icon = d.Icon;
    s.Options = d.Options;
    s.Min = d.Min;
    s.Max = d.Max;
    s.Step = d.Step;
    s.OptionsBy = d.OptionsBy;
    s.When = d.When;
    s.Accept = d.Accept;
    s.Multiple = d.Multiple;
    s.Preview = d.Preview;
    s.OptionsFrom = d.OptionsFrom;
    s.Operations = d.Operations;
    s.Discover = d.Discover;
    // DefaultJSON stays empty when the default cannot be decoded.
    if (const auto def = manifest::DecodeDefault(d.Default)) s.DefaultJSON = EncodeOrEmpty(*def);
    s.ActiveOptions = d.Options;
    // Another setting's value may pick the options: if OptionsBy names "fast" and has an entry for
    // "true", that entry applies while fast is true. Without a matching entry, or with an empty
    // one, the setting's own options set above remain.
    if (d.OptionsBy) {
      auto other = values.find(d.OptionsBy->Setting);
      const std::string text = manifest::FormatSettingValue(other == values.end() ? nullptr : &other->second);
      if (auto found = d.OptionsBy->Options.find(text); found != d.OptionsBy->Options.end() && !found->second.empty()) {
        s.ActiveOptions = found->second;
      }
    }
    s.IsShown = manifest::IsSettingShown(manifest, values, d);
    // Discovery is on unless the values hold a boolean for this key under "discover": {"discover":
    // {"path": false}} turns it off for path. Anything of another type there is ignored.
    if (d.Discover) {
      s.IsDiscovering = true;
      if (auto discover = values.find("discover"); discover != values.end() && discover->second.is_object()) {
        if (auto entry = discover->second.find(d.Key); entry != discover->second.end() && entry->is_boolean()) {
          s.IsDiscovering = entry->get<bool>();
        }
      }
    }
    // An absent value leaves ValueJSON empty, while a stored empty text gives a pair of quotes.
    if (auto value = values.find(d.Key); value != values.end()) s.ValueJSON = EncodeOrEmpty(value->second);
    settings.push_back(std::move(s));
  }
  return settings;
}

// values and set must not be null, since the methods use them without a check. All instances that
// bring no token source share the one static source.
Settings::Settings(SettingsRoles roles) : roles_(std::move(roles)) {
  static KernelTokens kernel;  // stateless
  if (roles_.tokens == nullptr) roles_.tokens = &kernel;
}

void Settings::SetPersister(SettingPersister* persister) {
  {
    std::unique_lock lock(mu_);
    persister_ = persister;
  }
  // Called after the lock is released, because FillGeneratedSettings locks mu_ itself and a
  // std::shared_mutex must not be locked twice by one thread.
  FillGeneratedSettings();
}

// The merge comes first so that a token already among the new values is kept, and SyncAll last so
// that the listeners see the generated values too.
void Settings::SetSettings(const std::map<std::string, manifest::SettingValues>& values) {
  roles_.values->Merge(values);
  FillGeneratedSettings();
  if (roles_.listeners != nullptr) roles_.listeners->SyncAll(base::Context::Background());
}

void Settings::SetPerformance(const base::Context& ctx, const Performance& performance) {
  if (roles_.performance != nullptr) roles_.performance->SetPerformance(ctx, performance);
}

// Reads the plugin's requirement IDs before and after the write, because a chosen option can
// select other dependencies. The value is stored as given: it is neither checked nor persisted
// here. The previous value in the result is what RestoreSetting takes to undo the change.
ReplaceResult Settings::ReplaceSetting(std::string_view plugin_id, std::string_view key_text,
                                       const std::optional<nlohmann::json>& value) {
  const std::string pluginID(plugin_id), key(key_text);
  const auto before = roles_.set->GetRequirementIDs(pluginID);
  auto previous = value ? roles_.values->Replace(pluginID, key, *value) : roles_.values->Remove(pluginID, key);
  const auto after = roles_.set->GetRequirementIDs(pluginID);
  return ReplaceResult{std::move(previous), before != after};
}

void Settings::RestoreSetting(std::string_view plugin_id, std::string_view key,
                              const std::optional<nlohmann::json>& previous) {
  roles_.values->Restore(std::string(plugin_id), std::string(key), previous);
}

// Works in two passes: new tokens go into the values first, then those that were stored are
// persisted. Errors are collected and reported after both passes, those of generation before those
// of persisting; one failing setting does not keep the others from being handled.
void Settings::FillGeneratedSettings() {
  SettingPersister* persister = nullptr;
  {
    // Only the pointer is read under the lock, so slow writes by the persister do not hold up
    // SetPersister.
    std::shared_lock lock(mu_);
    persister = persister_;
  }
  if (persister == nullptr) return;
  struct Generated {
    std::string pluginID, key, value;
  };
  std::vector<Generated> generated;
  std::vector<base::Error> generateErrs, persistErrs;
  for (const auto& plugin : roles_.set->ListEnabledPlugins()) {
    for (const auto& setting : plugin.Manifest.Settings) {
      if (setting.Generate != "token") continue;
      auto token = roles_.tokens->NewToken();
      if (!token) {
        generateErrs.push_back(base::Errorf("generate setting %s of plugin %s: %w", setting.Key, plugin.Manifest.ID,
                                            token.error()));
        continue;
      }
      // The token is drawn before it is known whether the setting needs one. Fill tells whether it
      // was stored; a token that was not is dropped and never reaches the persister.
      if (roles_.values->Fill(plugin.Manifest.ID, setting.Key, *token)) {
        generated.push_back({plugin.Manifest.ID, setting.Key, std::move(*token)});
      }
    }
  }
  for (const auto& g : generated) {
    // The value never appears in an error: only the key and the plugin.
    if (auto persisted = persister->PersistSetting(g.pluginID, g.key, nlohmann::json(g.value)); !persisted) {
      // A token that could not be saved is taken out again, so the setting is empty and a later
      // fill can try anew.
      roles_.values->Forget(g.pluginID, g.key, g.value);
      persistErrs.push_back(
          base::Errorf("persist generated setting %s of plugin %s: %w", g.key, g.pluginID, persisted.error()));
    }
  }
  for (const auto& err : generateErrs) Report(err);
  for (const auto& err : persistErrs) Report(err);
}

// The port check comes first and sees every key; the path check applies only to a declared setting
// of type "file". An unknown plugin or an undeclared key passes once the port check has.
base::Result<void> Settings::CheckPluginSetting(const std::string& pluginID, const std::string& key,
                                                const nlohmann::json& value) const {
  if (roles_.listeners != nullptr) {
    if (auto checked = roles_.listeners->CheckPort(base::Context::Background(), pluginID, key, value); !checked) {
      return checked;
    }
  }
  auto plugin = roles_.set->GetKnownPlugin(pluginID);
  if (!plugin) return base::Ok();
  auto declared = plugin->Manifest.GetSetting(key);
  if (!declared || declared->Type != "file") return base::Ok();
  // There is no path to name here, so the key takes its place: the number 3 for "book" gives
  // "book: not found".
  if (!value.is_string()) return base::Fail(base::Errorf("%s: %w", key, ErrFileNotFound()));
  const std::string text = value.get<std::string>();
  // Takes one path per line and stops at the first bad one. For "a\nb", of size 3, start goes 0,
  // 2, 4 and the loop ends. start moves on before blank lines are skipped, otherwise such a line
  // would repeat forever. An empty text has only a blank line and passes.
  for (size_t start = 0; start <= text.size();) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    const std::string_view line = base::TrimSpace(std::string_view(text).substr(start, nl - start));
    start = nl + 1;
    if (line.empty()) continue;
    if (auto checked = CheckPath(std::string(line), *declared); !checked) return checked;
  }
  return base::Ok();
}

manifest::SettingValues Settings::GetPluginSettings(const std::string& pluginID) const {
  return roles_.set->GetPluginSettings(pluginID);
}

base::Result<std::string> Settings::GetPluginConfigJSON(const std::string& pluginID) const {
  try {
    // A default json value is null, so without this a plugin that has no settings would give
    // "null" instead of "{}".
    nlohmann::json object = nlohmann::json::object();
    for (const auto& [key, value] : GetPluginSettings(pluginID)) object[key] = value;
    return object.dump();
  } catch (const std::exception& e) {
    return base::Fail(base::Errorf("marshal plugin %s settings: %w", pluginID, base::NewError(e.what())));
  }
}

}  // namespace quorl::core::kernel::internal::adapter::plugin::lifecycle
