/*
 * Checks, writes, lists and applies settings of the app and of plugins, turning values into JSON
 * text and back through a codec. An app setting is addressed by the app's owner name and the parts
 * of its key, a plugin setting by plugin id and key. WriteSettings checks the whole batch before
 * it touches the file, and the listing classes read a stored snapshot or, in its place, the
 * defaults. ApplyPluginSetting carries a changed value on to the held values and the plugin's
 * processes.
 */
#include "core/kernel/usecase/settings/settings.h"

#include <sstream>

#include "base/format.h"
#include "base/json.h"
#include "base/unicode.h"

namespace quorl::core::kernel::usecase::settings {
namespace {

namespace ds = domain::settings;
namespace dt = domain::theme;

constexpr std::string_view kEnabled = "enabled";

// Splits the key at its dots: "appearance.textScale" gives the app's owner, "appearance" and
// "textScale", the same path that AppearancePath gives for "textScale". An empty key gives the
// owner alone.
std::vector<std::string> AppPath(std::string_view key) {
  std::vector<std::string> path{std::string(ds::kAppOwner)};
  std::stringstream parts{std::string(key)};
  for (std::string part; std::getline(parts, part, '.');) path.push_back(part);
  return path;
}

std::vector<std::string> AppearancePath(std::string_view name) {
  return {std::string(ds::kAppOwner), "appearance", std::string(name)};
}

}  // namespace


// Stops at the first setting that fails, so the error tells of one setting even when several are
// bad. An empty list passes.
base::Result<void> CheckSettings::Execute(const std::vector<Setting>& settings) const {
  for (const auto& setting : settings) {
    base::Error err;
    auto value = o_.codec->Decode(setting.JSON);
    if (!value) {
      err = value.error();
    } else {
      err = ds::CheckWrite(o_.declared, o_.registries, setting.Path, *value);
      // The plugin's own check comes after the declared rules have passed, and is skipped when no
      // checker is set. The path's two parts are read once IsPluginSetting has accepted it.
      if (!err && o_.plugins && ds::IsPluginSetting(setting.Path)) {
        err = base::ErrorOf(o_.plugins->CheckPluginSetting(setting.Path[0], setting.Path[1], *value));
      }
    }
    if (err) return base::Fail(base::Errorf("%w: %w", ds::ErrSettingsUnreadable(), err));
  }
  return base::Ok();
}

base::Result<port::settings::Written> WriteSettings::Write(const std::vector<Setting>& settings) const {
  QUORL_RETURN_IF_ERROR(check_->Execute(settings));
  auto written = file_->WriteJSON(settings);
  // ErrWrittenNotAnswered does not return here: the refresh still runs, and the caller gets the
  // error after it. Other errors return before the refresh.
  if (!written && !base::Is(written.error(), ds::ErrWrittenNotAnswered())) return base::Fail(written.error());
  if (refresher_) refresher_->Refresh();
  if (!written) return base::Fail(written.error());
  return written;
}

base::Result<void> WriteSettings::Execute(const std::vector<Setting>& settings) const {
  QUORL_RETURN_IF_ERROR(Write(settings));
  return base::Ok();
}

// Goes on past a value that cannot be encoded, gathering the errors, so the result can hold both
// values and an error. Execute turns such an error into a failure, while ListDefaults hands both
// to its caller.
ListSettingValues::Listed ListSettingValues::List(const port::settings::Stored& stored) const {
  Listed out;
  std::vector<base::Error> errors;
  auto put = [&](const std::vector<std::string>& path, const Value& value) {
    auto text = o_.codec->Encode(value);
    if (!text) {
      errors.push_back(base::Errorf("%s: %w", ds::DisplayPath(path), text.error()));
      return;
    }
    out.values[ds::JoinPath(path)] = *text;
  };
  if (o_.app) {
    for (const auto& declared : o_.app()) {
      const auto path = AppPath(declared.Key);
      // An app setting without a stored value is left out; for plugin settings the declared
      // default steps in below.
      if (auto value = stored.GetValue(path)) put(path, *value);
    }
  }
  if (o_.plugins) {
    for (const auto& plugin : o_.plugins()) {
      for (const auto& setting : plugin.Settings) {
        const std::vector<std::string> path{plugin.ID, setting.Key};
        if (auto value = stored.GetValue(path)) {
          put(path, *value);
        } else if (!setting.DefaultJSON.empty()) {
          // DefaultJSON is JSON text already, so it skips the encoding that put does.
          out.values[ds::JoinPath(path)] = setting.DefaultJSON;
        }
      }
      // The stored value counts if it is a boolean, else the plugin's default holds: for a plugin
      // off by default, a stored true gives "true", while a stored text or nothing gives "false".
      // Set after the loop above, this replaces what a declared setting with the same key put
      // there.
      bool enabled = !plugin.IsOffByDefault;
      if (auto value = stored.GetValue({plugin.ID, std::string(kEnabled)}); value && value->is_boolean()) {
        enabled = value->get<bool>();
      }
      out.values[ds::JoinPath({plugin.ID, std::string(kEnabled)})] = enabled ? "true" : "false";
      const std::vector<std::string> discover{plugin.ID, "discover"};
      if (auto value = stored.GetValue(discover)) put(discover, *value);
    }
  }
  if (auto connections = stored.GetConnectionsJSON(); !connections) {
    errors.push_back(connections.error());
  } else if (!connections->empty()) {
    // The connections come as JSON text too; when that text is empty the key is left out.
    out.values["connections"] = *connections;
  }
  out.error = base::Join(std::move(errors));
  return out;
}

base::Result<Values> ListSettingValues::Execute() const {
  QUORL_ASSIGN_OR_RETURN(auto stored, o_.file->ReadChecked());
  auto listed = List(*stored);
  if (listed.error) return base::Fail(listed.error);
  return std::move(listed.values);
}

ListSettingValues::Listed ListSettingValues::ListDefaults() const {
  auto defaults = o_.defaults ? o_.defaults() : nullptr;
  // Without defaults the answer is empty and carries no error.
  if (!defaults) return {};
  return List(*defaults);
}

// A missing value or one of the wrong type is passed over and leaves the field as dt::Appearance
// sets it, so one bad entry does not cost the others.
base::Result<dt::Appearance> StoredAppearance::ReadAppearance() {
  QUORL_ASSIGN_OR_RETURN(auto stored, file_->ReadUnchecked());
  dt::Appearance appearance;
  if (auto theme = stored->GetValue(AppearancePath("theme")); theme && theme->is_string()) {
    appearance.ThemeName = theme->get<std::string>();
  }
  if (auto mode = stored->GetValue(AppearancePath("mode")); mode && mode->is_string()) {
    const auto text = mode->get<std::string>();
    // Another text than these two keeps the initial mode.
    if (text == "dark") appearance.Mode = dt::ColorScheme::kDark;
    if (text == "light") appearance.Mode = dt::ColorScheme::kLight;
  }
  if (auto scale = stored->GetValue(AppearancePath("interfaceScale")); scale && scale->is_number()) {
    appearance.InterfaceScale = scale->get<double>();
  }
  if (auto scale = stored->GetValue(AppearancePath("textScale")); scale && scale->is_number()) {
    appearance.TextScale = scale->get<double>();
  }
  return appearance;
}

base::Result<void> StoredAppearance::WriteAppearance(const dt::Appearance& appearance) {
  std::vector<std::pair<std::vector<std::string>, Value>> values;
  values.emplace_back(AppearancePath("theme"), appearance.ThemeName);
  values.emplace_back(AppearancePath("mode"), std::string(dt::GetName(appearance.Mode)));
  // A scale of zero or less is left out of the write, as is the text scale below.
  if (appearance.InterfaceScale > 0) values.emplace_back(AppearancePath("interfaceScale"), appearance.InterfaceScale);
  if (appearance.TextScale > 0) values.emplace_back(AppearancePath("textScale"), appearance.TextScale);
  std::vector<Setting> settings;
  for (const auto& [path, value] : values) {
    auto text = codec_->Encode(value);
    // Encoding finishes for the whole list before the write, so a failure here writes nothing.
    if (!text) return base::Fail(base::Errorf("%s: %w", ds::DisplayPath(path), text.error()));
    settings.push_back({path, *text});
  }
  return write_->Execute(settings);
}

base::Result<std::string> PathJSON(std::string_view path) {
  // File names may hold bytes that are not UTF-8, while JSON text is Unicode; checking first turns
  // such a name into an error in place of a damaged path.
  if (!base::IsValidUTF8(path)) {
    return base::Fail(base::Errorf("the chosen path %q is not UTF-8 text, which a setting cannot hold", path));
  }
  return base::JsonString(path);
}

base::Result<Choice> ChoosePluginPath::Execute(const base::Context& ctx, std::string_view plugin_id,
                                               std::string_view key) const {
  const port::settings::ShownSetting* found = nullptr;
  // found points into this list and is used for the dialog below, so the list must be a local that
  // lives until the end of the call.
  const auto plugins = o_.plugins ? o_.plugins() : std::vector<port::settings::PluginInfo>{};
  for (const auto& plugin : plugins) {
    if (plugin.ID != plugin_id) continue;
    for (const auto& setting : plugin.Settings) {
      // A setting with the right key but another type counts as not found, and the call ends in
      // ErrNoFileSetting before a dialog opens.
      if (setting.Key == key && setting.Type == "file") {
        found = &setting;
        break;
      }
    }
    break;
  }
  if (!found) return base::Fail(base::Errorf("%w: %s %s", ErrNoFileSetting(), plugin_id, key));
  QUORL_ASSIGN_OR_RETURN(auto path, o_.dialog->ChooseFile(ctx, found->Title, "", found->Accept));
  // An empty path from the dialog answers an empty Choice, with nothing written and no error.
  if (path.empty()) return Choice{};
  Choice choice{{path, true}, {}};
  auto json = PathJSON(path);
  if (!json) {
    // From here on a failure travels inside the Choice and not as the call's error, so the caller
    // still learns which path was chosen.
    choice.WriteError = json.error();
    return choice;
  }
  choice.WriteError = base::ErrorOf(o_.write({{{std::string(plugin_id), std::string(key)}, *json}}));
  return choice;
}

base::Result<void> ApplyPluginSetting::ApplyEnabled(const base::Context& ctx, std::string_view plugin_id,
                                                    const std::optional<Value>& value) const {
  // A missing or non-boolean value starts and stops nothing here; Execute still notifies the
  // plugin afterwards.
  if (!value || !value->is_boolean()) return base::Ok();
  // Holds a failed stop until the end, so that the recorded failure is cleared and the listeners
  // are refreshed even then.
  base::Error stopped;
  if (value->get<bool>()) {
    o_.values->FillGeneratedSettings();
  } else {
    stopped = base::ErrorOf(o_.processes->StopPlugin(ctx, plugin_id));
    if (o_.health) o_.health->RemovePlugin(plugin_id);
  }
  o_.processes->ClearFailure(plugin_id);
  o_.processes->RefreshListeners(ctx, plugin_id);
  return base::ToResult(stopped);
}

base::Result<void> ApplyPluginSetting::Execute(const base::Context& ctx, std::string_view plugin_id,
                                               std::string_view key, const std::optional<Value>& value) const {
  // The new value goes in before the processes hear of it; replaced keeps the previous one for the
  // way back below.
  const auto replaced = o_.values->ReplaceSetting(plugin_id, key, value);
  if (key == kEnabled) {
    // An error from a failed stop returns here, before the plugin is notified.
    QUORL_RETURN_IF_ERROR(ApplyEnabled(ctx, plugin_id, value));
    return o_.processes->NotifyPluginConfig(ctx, plugin_id);
  }
  if (replaced.RequirementsChanged) QUORL_RETURN_IF_ERROR(o_.processes->StopPlugin(ctx, plugin_id));
  if (auto synced = o_.processes->SyncListeners(ctx, plugin_id); !synced) {
    // The old value must be back before the refresh, so that the listeners are not refreshed
    // against the rejected one. The caller gets the error of the sync, and the plugin is not
    // notified.
    o_.values->RestoreSetting(plugin_id, key, replaced.Previous);
    o_.processes->RefreshListeners(ctx, plugin_id);
    return synced;
  }
  return o_.processes->NotifyPluginConfig(ctx, plugin_id);
}

}  // namespace quorl::core::kernel::usecase::settings

namespace quorl::core::kernel::usecase::settings {

Get::Get(Options options) : o_(std::move(options)) {
  if (!o_.plugins) o_.plugins = [] { return std::vector<port::settings::PluginInfo>{}; };
  if (!o_.app) o_.app = [] { return std::vector<port::settings::ShownSetting>{}; };
}

base::Result<Current> Get::Execute() const {
  QUORL_ASSIGN_OR_RETURN(auto read, o_.read());
  return Current{.Written = std::move(read.Written),
                 .Version = read.Version,
                 .Path = std::move(read.Path),
                 .Plugins = o_.plugins(),
                 .App = o_.app()};
}

// The options passed as active fill both Options and ActiveOptions; d.Options is not read here, so
// the caller decides which ones are shown. DefaultJSON keeps its initial value when there is no
// default or it cannot be encoded.
port::settings::ShownSetting ShowDeclared(const port::settings::ValueCodec& codec, const domain::settings::Declared& d,
                                          ::quorl::plugin::catalog::manifest::SettingOptions active) {
  port::settings::ShownSetting s{.Key = d.Key,
                                 .Type = d.Type,
                                 .Title = d.Title,
                                 .Accept = d.Accept,
                                 .Description = d.Description,
                                 .Details = d.Details,
                                 .Palette = d.Palette,
                                 .Icon = d.Icon,
                                 .Options = active,
                                 .Min = d.Min,
                                 .Max = d.Max,
                                 .Step = d.Step,
                                 .OptionsBy = d.OptionsBy,
                                 .When = d.When,
                                 .Multiple = d.Multiple,
                                 .Preview = d.Preview,
                                 .Operations = d.Operations,
                                 .Discover = d.Discover,
                                 .OptionsFrom = d.OptionsFrom,
                                 .ActiveOptions = active,
                                 .IsShown = true};
  if (const auto def = ds::DefaultValue(d)) {
    if (auto text = codec.Encode(*def)) s.DefaultJSON = std::move(*text);
  }
  return s;
}

std::vector<port::settings::ShownSetting> ListAppSettings::Execute() const {
  std::shared_ptr<const port::settings::Stored> stored;
  // A failed read is not reported: the defaults take the file's place, and without them stored
  // stays null and the settings are listed with no ValueJSON.
  if (auto checked = o_.file->ReadChecked(); checked) {
    stored = *checked;
  } else if (o_.defaults) {
    stored = o_.defaults();  // the page still shows every setting
  }
  std::vector<port::settings::ShownSetting> out;
  if (!o_.app) return out;
  for (const auto& d : o_.app()) {
    ::quorl::plugin::catalog::manifest::SettingOptions active = d.Options;
    if (!d.OptionsFrom.empty()) {
      // A setting that names a source takes its options from there; when the source has no answer
      // the list becomes empty and does not fall back to the declared options.
      auto listed = o_.options ? o_.options(d.OptionsFrom) : std::nullopt;
      active = listed ? std::move(*listed) : ::quorl::plugin::catalog::manifest::SettingOptions{};
    }
    port::settings::ShownSetting s = ShowDeclared(*o_.codec, d, std::move(active));
    if (stored) {
      if (auto value = stored->GetValue(AppPath(d.Key))) {
        // A value that cannot be encoded leaves ValueJSON unset, but the setting is still listed.
        if (auto text = o_.codec->Encode(*value)) s.ValueJSON = std::move(*text);
      }
    }
    out.push_back(std::move(s));
  }
  return out;
}

base::Result<std::optional<domain::plugin::Failure>> RetryPlugin::Execute(const base::Context& ctx,
                                                                          std::string_view plugin_id) const {
  return retry_(ctx, plugin_id);
}

port::settings::ChangeSubscription WatchSettingChanges::Execute() const { return subscriber_.SubscribeChanges(); }

}  // namespace quorl::core::kernel::usecase::settings
