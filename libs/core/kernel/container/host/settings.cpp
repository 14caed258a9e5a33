/*
 * Turns the settings file into what the plugin host runs on. Apply locates the file, reads it
 * checked, resolves the performance profile against the machine and returns a copy of the
 * configuration together with the plugins' values. Follow watches the same file through a hub and
 * a feed and runs Apply again when the feed reports a change. Reads and writes go through a Store
 * that StoreAt builds afresh for the operation, over one shared Files object. Declarations and
 * registries handed in are kept under a mutex and copied into each new Store, so a new set counts
 * from the next operation.
 */
#include "core/kernel/container/host/settings.h"

#include <cmath>

#include "core/kernel/adapter/settings/declaration/declaration.h"
#include "core/kernel/adapter/settings/files.h"
#include "core/kernel/adapter/settings/store.h"
#include "core/kernel/domain/machine/machine.h"
#include "core/kernel/domain/settings/setting.h"
#include "core/kernel/internal/adapter/machinespecs/machinespecs.h"
#include "core/kernel/internal/adapter/pluginnotify/pluginnotify.h"
#include "core/kernel/internal/adapter/settingevents/settingevents.h"
#include "core/kernel/internal/adapterlib/watchhub/watchhub.h"
#include "platform/watch/inotify.h"

namespace quorl::core::kernel::container::host {
namespace {

namespace settings = adapter::settings;
namespace ds = domain::settings;
namespace se = internal::adapter::settingevents;

// The file reads every number as a float; plugins are given whole numbers
// as the file writes them ("4", not "4.0").
void WholeNumbers(port::settings::Value& value) {
  // Integers, strings and booleans pass through unchanged. 4.0 becomes the integer 4, while 0.5
  // stays a float and so does 1e300, which lies above kExact; the bound also keeps the cast within
  // int64_t. NaN is not equal to itself and infinity exceeds the bound, so neither is cast.
  if (value.is_number_float()) {
    const double number = value.get<double>();
    constexpr double kExact = 9007199254740992.0;  // 2^53: every whole number below is exact
    if (std::trunc(number) == number && std::fabs(number) <= kExact) value = static_cast<int64_t>(number);
    return;
  }
  // Arrays and objects are converted in place at any depth: {"a": [1.0, 2.5]} becomes {"a": [1,
  // 2.5]}.
  if (value.is_structured()) {
    for (auto& member : value) WholeNumbers(member);
  }
}

// The plugins' members as the feed compares them: "<id>.<key>" to JSON.
void FlattenPlugins(const std::map<std::string, port::settings::Value>& plugins, ds::Values& out) {
  // A plugin whose member is not an object adds no entry. Apply makes the same test, so the feed
  // and the host leave out the same plugins.
  for (const auto& [id, object] : plugins) {
    if (!object.is_object()) continue;
    for (const auto& [key, value] : object.items()) {
      // The replace handler substitutes invalid UTF-8 inside a string, where the default one would
      // throw out of the read. WholeNumbers is not run here: a float 4.0 is compared as the text
      // "4.0".
      out[ds::JoinPath({id, key})] = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
  }
}

// The bounds come from appKey, while name is only handed on to the check. A caller can therefore
// test a scale under another name against the bounds of the app setting.
base::Result<void> CheckScale(const std::string& appKey, const std::string& name, double scale) {
  const auto [min, max] = settings::GetAppBounds(settings::declaration::GetAppDeclaration(), appKey);
  if (base::Error err = domain::settings::Bounds{min, max}.Check(name, scale)) return base::Fail(err);
  return base::Ok();
}

// The mutex guards the declarations and the registries alone, which may be replaced while a
// followed read fetches them. Follow replaces hub_, followed_ and feed_ without taking it, so two
// calls of Follow must not overlap.
class FileSettings final : public Settings {
 public:
  // A file that cannot be located or read returns the error and no settings at all. Lesser
  // findings do not stop it: they come back as problems beside the settings.
  base::Result<AppliedSettings> Apply(const base::Context& ctx, const Config& config) override {
    QUORL_ASSIGN_OR_RETURN(const std::string path, SettingsFile(config));
    settings::Store store = StoreAt(path);
    // A missing file is written with the defaults; the read also puts the
    // file's log level in force.
    QUORL_ASSIGN_OR_RETURN(auto file, store.ReadCheckedAt(ctx, path));
    AppliedSettings applied{.config = config, .problems = {}};
    // The machine is read again on each call. The resolved name, memory budget, cores and niceness
    // replace what the given configuration held; apart from them and settings_path, its fields
    // pass through unchanged.
    const auto compute = domain::machine::ResolveCompute(file.Performance.Profile, specs_.ReadSpecs());
    applied.config.paths.settings_path = path;
    applied.config.profile.name = compute.Profile;
    applied.config.profile.memory_budget_mib = compute.MemoryLimitMB;
    applied.config.profile.core_budget = compute.CoreBudget;
    applied.config.profile.nice = compute.Nice;
    for (auto& [id, object] : file.Plugins) {
      if (!object.is_object()) continue;
      // The entry is made before any key is copied, so a plugin with an empty object still
      // appears, with no values.
      auto& values = applied.plugins[id];
      for (auto& [key, value] : object.items()) {
        values[key] = value;
        WholeNumbers(values[key]);
      }
    }
    for (auto& notice : file.Notices) applied.problems.push_back({.key = path, .message = std::move(notice)});
    return applied;
  }

  void UsePluginDeclarations(ds::Declarations declarations) override {
    std::lock_guard lock(mu_);
    declared_ = std::move(declarations);
  }

  void UseRegistries(ds::Registries registries) override {
    std::lock_guard lock(mu_);
    registries_ = std::move(registries);
  }

  // Replaces an earlier following. When the path cannot be located, the error is reported and
  // nothing is followed. Either callback may be empty.
  void Follow(const Config& config, std::function<void(const AppliedSettings&)> changed,
              std::function<void(const base::Error&)> report) override {
    // Must come before anything is replaced: the feed holds raw pointers to followed_ and the hub,
    // and a live subscription would still be using them.
    StopFollowing();
    auto path = SettingsFile(config);
    if (!path) {
      if (report) report(path.error());
      return;
    }
    // Made at the first use and kept, so following again works on the same watcher.
    if (!hub_) hub_ = std::make_unique<internal::adapterlib::watchhub::Hub>(std::make_shared<platform::watch::Inotify>());
    // The feed compares only what the plugin host is given, so any change
    // it reports is one for the host.
    followed_ = std::make_unique<FollowedFile>(*this, *path, report);
    feed_ = std::make_unique<se::Feed>(
        se::FeedOptions{.events = &events_, .source = followed_.get(), .hub = hub_.get()});
    followers_.Subscribe(
        this, *feed_,
        [this, config, changed = std::move(changed), report](const std::vector<ds::Setting>&) {
          // The list of changed settings is ignored and the whole file is applied again, so the
          // receiver gets complete settings with whole numbers converted and the profile resolved.
          // If that read fails, only report is called and the receiver keeps what it was last
          // given.
          auto applied = Apply(base::Context::Background(), config);
          if (!applied) {
            if (report) report(applied.error());
            return;
          }
          if (changed) changed(*applied);
        });
  }

  // The pointer is the key under which Follow subscribed. Follow also calls this before the first
  // subscription exists.
  void StopFollowing() override { followers_.Unsubscribe(this); }
  base::Result<void> CheckInterfaceScale(const std::string& name, double scale) const override {
    return CheckScale("appearance.interfaceScale", name, scale);
  }
  base::Result<void> CheckTextScale(const std::string& name, double scale) const override {
    return CheckScale("appearance.textScale", name, scale);
  }
  domain::logs::Level LogLevel() const override { return files_->GetLogLevel(); }
  std::shared_ptr<settings::Files> Files() const override { return files_; }
  base::Result<void> WritePluginSetting(const base::Context& ctx, const Config& config, const std::string& pluginID,
                                        const std::string& key, const nlohmann::json& value) override {
    QUORL_ASSIGN_OR_RETURN(const std::string path, SettingsFile(config));
    std::string json;
    // dump throws on a string that is not valid UTF-8; callers expect an error result, not an
    // exception.
    try {
      json = value.dump();
    } catch (const std::exception&) {
      // The value stays out of the error: it may be a secret.
      return base::Fail(base::Errorf("encode the value of %s.%s", pluginID, key));
    }
    // The id stays one part of the path even with a dot in it: "qx.dusk" and "size" are two parts,
    // not three.
    return StoreAt(path).Write(ctx, {{.Path = {pluginID, key}, .JSON = std::move(json)}});
  }
  base::Result<void> WriteLogLevel(const base::Context& ctx, const Config& config, int level) override {
    QUORL_ASSIGN_OR_RETURN(const std::string path, SettingsFile(config));
    return StoreAt(path).Write(ctx, {{.Path = {"app", "logging", "level"}, .JSON = LogLevelJSON(level)}});
  }

 private:
  // Takes mu_ twice, once in each getter, so it must not be called with mu_ held: the mutex is not
  // recursive. The getters return copies, which lets the lock go before the file is touched.
  settings::Store StoreAt(const std::string& path) {
    return settings::Store({.files = files_.get(),
                            .location = {.settings_path = path},
                            .app = settings::declaration::GetAppDeclaration(),
                            .declared = settings::declaration::WithApp(PluginDeclarations()),
                            .registries = Registries()});
  }

  ds::Declarations PluginDeclarations() {
    std::lock_guard lock(mu_);
    return declared_;
  }

  ds::Registries Registries() {
    std::lock_guard lock(mu_);
    return registries_;
  }

  // The followed file as the host is given it: the plugins' values and the
  // performance profile, no baseline.
  class FollowedFile final : public se::FeedSource {
   public:
    // The reference is to the object that owns this one through followed_, so it stays valid for
    // this object's whole life.
    FollowedFile(FileSettings& settings, std::string path, std::function<void(const base::Error&)> report)
        : settings_(settings), path_(std::move(path)), report_(std::move(report)) {}
    base::Result<std::string> LocateFile() override { return path_; }
    base::Result<ds::Values> ReadValues() override {
      QUORL_ASSIGN_OR_RETURN(auto read, settings_.StoreAt(path_).ReadCheckedAt(base::Context::Background(), path_));
      ds::Values values;
      FlattenPlugins(read.Plugins, values);
      values["performance.profile"] = nlohmann::json(read.Performance.Profile).dump();
      return values;
    }
    ds::Values InitialValues() override { return {}; }
    void ReportError(const base::Error& err) override {
      if (report_) report_(err);
    }

   private:
    FileSettings& settings_;
    const std::string path_;
    const std::function<void(const base::Error&)> report_;
  };

  // One lock, one write count and the log level for every writer.
  // Shared with the window (its log level and sync setting read through it).
  std::shared_ptr<settings::Files> files_ = std::make_shared<settings::Files>();
  internal::adapter::machinespecs::Reader specs_;
  std::mutex mu_;
  ds::Declarations declared_;
  ds::Registries registries_;
  // The file followed for the plugin host; the subscription goes first.
  std::unique_ptr<internal::adapterlib::watchhub::Hub> hub_;
  // Before the events, whose period reads it; replaced only once nobody
  // follows.
  std::unique_ptr<FollowedFile> followed_;
  se::Events events_;
  std::unique_ptr<se::Feed> feed_;
  // Declared last and so destroyed first: its callback captures this object and runs on the feed,
  // the events, the followed file and the hub, which go after it in that order.
  internal::adapter::pluginnotify::HostSubscriptions followers_;
};

}  // namespace

// The answer of a Settings that does not override the writer; FileSettings overrides both writers.
base::Result<void> Settings::WriteLogLevel(const base::Context&, const Config&, int) {
  return base::Fail(base::NewError("these settings keep no file"));
}

base::Result<void> Settings::WritePluginSetting(const base::Context&, const Config&, const std::string&,
                                                const std::string&, const nlohmann::json&) {
  return base::Fail(base::NewError("these settings keep no file"));
}

std::unique_ptr<Settings> NewFileSettings() { return std::make_unique<FileSettings>(); }

base::Result<std::string> SettingsFile(const Config& config) {
  return settings::LocateFile(config.paths.settings_path, config.paths.registry_path);
}

base::Result<std::string> ThemesFolder(const Config& config) {
  // A path of its own is returned as given, without a look at whether the folder exists.
  if (!config.paths.themes_path.empty()) return config.paths.themes_path;
  // Without a vault list there is nothing to lie beside, and the folder goes next to the default
  // settings file: ".../quorl/quorl.json" gives ".../quorl/themes".
  if (auto beside = settings::Adjacent(config.paths.registry_path, "themes")) return *beside;
  QUORL_ASSIGN_OR_RETURN(const std::string file, settings::DefaultPath());
  return *settings::Adjacent(file, "themes");
}

// The quotes belong to the text, since it is written as a JSON value. 2 has no case of its own and
// shares the default with numbers out of range such as 0 or 7.
std::string LogLevelJSON(int level) {
  switch (level) {
    case 1: return "\"debug\"";
    case 3: return "\"warning\"";
    case 4: return "\"error\"";
    default: return "\"info\"";
  }
}

}  // namespace quorl::core::kernel::container::host
