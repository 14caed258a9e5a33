// What the window, the theme service and the plugin host do with the
// settings: check and write batches, list the flattened values, read and
// write the appearance, choose a file for a plugin setting, apply one
// changed plugin setting and retry a plugin. No use case keeps state
// between calls.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "core/kernel/domain/plugin/failure.h"
#include "core/kernel/domain/settings/setting.h"
#include "core/kernel/domain/theme/theme.h"
#include "core/kernel/port/settings/settings.h"
#include "core/kernel/port/settings/settings_page.h"
#include "core/kernel/port/theme/theme.h"

namespace quorl::core::kernel::usecase::settings {

using domain::settings::Setting;
using domain::settings::Values;
using port::settings::Value;

// "the plugin declares no setting of type file under that key"
using port::settings::ErrNoFileSetting;

class CheckSettings {
 public:
  struct Options {
    const port::settings::ValueCodec* codec = nullptr;
    domain::settings::Declarations declared;
    domain::settings::Registries registries;
    port::settings::PluginSettings* plugins = nullptr;  // null: no host check
  };
  explicit CheckSettings(Options options) : o_(std::move(options)) {}
  // The first refused setting fails with ErrSettingsUnreadable around why.
  base::Result<void> Execute(const std::vector<Setting>& settings) const;

 private:
  Options o_;
};

class WriteSettings final : public port::settings::SettingsWriting {
 public:
  WriteSettings(const CheckSettings* check, port::settings::SettingsFile* file,
                port::settings::SettingRefresher* refresher)
      : check_(check), file_(file), refresher_(refresher) {}
  // Nothing is written unless every setting passes; subscribers of the
  // setting events are refreshed before this returns.
  base::Result<port::settings::Written> Write(const std::vector<Setting>& settings) const override;
  base::Result<void> Execute(const std::vector<Setting>& settings) const;

 private:
  const CheckSettings* check_;
  port::settings::SettingsFile* file_;
  port::settings::SettingRefresher* refresher_;
};

class ListSettingValues {
 public:
  struct Options {
    const port::settings::ValueCodec* codec = nullptr;
    port::settings::SettingsFile* file = nullptr;
    std::function<std::shared_ptr<const port::settings::Stored>()> defaults;
    std::function<std::vector<domain::settings::Declared>()> app;
    std::function<std::vector<port::settings::PluginInfo>()> plugins;
  };
  explicit ListSettingValues(Options options) : o_(std::move(options)) {}
  // The values of the checked file; with values that could not be encoded,
  // the rest and one error naming them all.
  base::Result<Values> Execute() const;
  struct Listed {
    Values values;
    base::Error error;
  };
  Listed ListDefaults() const;
  Listed List(const port::settings::Stored& stored) const;

 private:
  Options o_;
};

// The appearance in the settings file, as the theme use cases read and
// write it. A reader alone may go without codec and write.
class StoredAppearance final : public port::theme::AppearanceReader, public port::theme::AppearanceWriter {
 public:
  StoredAppearance(port::settings::SettingsFile* file, const port::settings::ValueCodec* codec,
                   const WriteSettings* write)
      : file_(file), codec_(codec), write_(write) {}
  base::Result<domain::theme::Appearance> ReadAppearance() override;
  base::Result<void> WriteAppearance(const domain::theme::Appearance& appearance) override;

 private:
  port::settings::SettingsFile* file_;
  const port::settings::ValueCodec* codec_;
  const WriteSettings* write_;
};

using Choice = port::settings::PathChoice;

class ChoosePluginPath final : public port::settings::PluginPathChoosing {
 public:
  struct Options {
    port::settings::PathDialog* dialog = nullptr;
    std::function<std::vector<port::settings::PluginInfo>()> plugins;
    std::function<base::Result<void>(const std::vector<Setting>&)> write;
  };
  explicit ChoosePluginPath(Options options) : o_(std::move(options)) {}
  // Fails when the dialog fails; choosing nothing writes nothing.
  base::Result<Choice> Execute(const base::Context& ctx, std::string_view plugin_id,
                               std::string_view key) const override;

 private:
  Options o_;
};

class ApplyPluginSetting {
 public:
  struct Options {
    port::settings::PluginSettingValues* values = nullptr;
    port::settings::PluginProcesses* processes = nullptr;
    port::settings::PluginHealth* health = nullptr;
  };
  explicit ApplyPluginSetting(Options options) : o_(options) {}
  // value none: the setting was removed.
  base::Result<void> Execute(const base::Context& ctx, std::string_view plugin_id, std::string_view key,
                             const std::optional<Value>& value) const;

 private:
  base::Result<void> ApplyEnabled(const base::Context& ctx, std::string_view plugin_id,
                                  const std::optional<Value>& value) const;
  Options o_;
};

// The settings file as read and checked, for the settings page.
struct ReadDocument {
  std::string Written;  // JSON text
  std::string Path;
  uint64_t Version = 0;
};

using Current = port::settings::CurrentSettings;

class Get final : public port::settings::SettingsReading {
 public:
  struct Options {
    std::function<base::Result<ReadDocument>()> read;
    std::function<std::vector<port::settings::PluginInfo>()> plugins;  // null: none
    std::function<std::vector<port::settings::ShownSetting>()> app;    // null: none
  };
  explicit Get(Options options);
  // A read error comes back unchanged, with nothing else asked.
  base::Result<Current> Execute() const override;

 private:
  Options o_;
};

// An option source's list, or none for a source nobody knows.
using OptionSources =
    std::function<std::optional<::quorl::plugin::catalog::manifest::SettingOptions>(std::string_view source)>;

// A declaration as the settings page shows it: its own fields, its default
// as JSON text, active as the options it offers now; shown, with no value.
port::settings::ShownSetting ShowDeclared(const port::settings::ValueCodec& codec, const domain::settings::Declared& d,
                                          ::quorl::plugin::catalog::manifest::SettingOptions active);

class ListAppSettings {
 public:
  struct Options {
    const port::settings::ValueCodec* codec = nullptr;
    port::settings::SettingsFile* file = nullptr;
    std::function<std::shared_ptr<const port::settings::Stored>()> defaults;
    std::function<std::vector<domain::settings::Declared>()> app;
    OptionSources options;  // null: every source is unknown
  };
  explicit ListAppSettings(Options options) : o_(std::move(options)) {}
  // The application settings in declaration order with their values; a
  // file that cannot be read shows the defaults instead.
  std::vector<port::settings::ShownSetting> Execute() const;

 private:
  Options o_;
};

class RetryPlugin final : public port::settings::PluginRetry {
 public:
  using Retry =
      std::function<base::Result<std::optional<domain::plugin::Failure>>(const base::Context&, std::string_view)>;
  explicit RetryPlugin(Retry retry) : retry_(std::move(retry)) {}
  // The plugin host's answer as it stands: the failure of a start that
  // failed again, or none.
  base::Result<std::optional<domain::plugin::Failure>> Execute(const base::Context& ctx,
                                                               std::string_view plugin_id) const override;

 private:
  Retry retry_;
};

class WatchSettingChanges final : public port::settings::SettingChanges {
 public:
  // subscriber must outlive the use case.
  explicit WatchSettingChanges(const port::settings::ChangeSubscriber& subscriber) : subscriber_(subscriber) {}
  // A new subscription on every call, so each watch is its own subscriber.
  port::settings::ChangeSubscription Execute() const override;

 private:
  const port::settings::ChangeSubscriber& subscriber_;
};

// A path as a JSON string; fails for a path that is not UTF-8, which JSON
// text cannot carry unchanged.
base::Result<std::string> PathJSON(std::string_view path);

}  // namespace quorl::core::kernel::usecase::settings
