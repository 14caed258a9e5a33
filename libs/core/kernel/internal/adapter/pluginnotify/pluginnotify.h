// How the plugin host learns of the settings: its copy of the plugin
// settings, the performance limits and a way to store values it generates
// are handed over at start; later changes of the settings file reach it
// through one subscription to the setting events; and every change rings a
// signal that other parts wait on.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "base/topic.h"
#include "core/kernel/domain/plugin/records.h"
#include "core/kernel/domain/settings/setting.h"
#include "core/kernel/internal/adapter/settingevents/settingevents.h"
#include "core/kernel/port/plugin/editor_hooks.h"
#include "core/kernel/port/settings/settings.h"

namespace quorl::core::kernel::internal::adapter::pluginnotify {

using domain::settings::Setting;
using port::settings::Value;

// The limits handed to the plugins.
struct Performance {
  std::string Profile;
  int Threads = 0;
  int Nice = 0;

  friend bool operator==(const Performance&, const Performance&) = default;
};

using PluginValues = std::map<std::string, std::map<std::string, Value>>;

// Keeps a value a plugin generated (a token, say) with the plugin's settings.
class ValueStore {
 public:
  virtual ~ValueStore() = default;
  virtual base::Result<void> PersistValue(std::string_view plugin_id, std::string_view key,
                                          const Value& value) const = 0;
};

// The plugin host's configuration.
class PluginConfig {
 public:
  virtual ~PluginConfig() = default;
  virtual void SetPerformance(const base::Context& ctx, const Performance& performance) = 0;
  // store outlives the configuration's use of it.
  virtual void SetValueStore(const ValueStore* store) = 0;
  virtual void SetSettings(const PluginValues& values) = 0;
};

// Where a changed plugin setting goes.
class PluginSettingTarget {
 public:
  virtual ~PluginSettingTarget() = default;
  // value none: the key was removed.
  virtual base::Result<void> ApplyPluginSetting(const base::Context& ctx, std::string_view plugin_id,
                                                std::string_view key, const std::optional<Value>& value) = 0;
};

// The limits a performance profile stands for.
class ProfileResolver {
 public:
  virtual ~ProfileResolver() = default;
  virtual Performance ResolveProfile(std::string_view profile) const = 0;
};

// A signal queue with room for one pending signal.
class Wake {
 public:
  Wake();
  // Leaves a signal unless one is pending; never waits.
  void Notify() const;
  // Takes the pending signal, waiting while there is none.
  base::Result<void> Wait(const base::Context& ctx) const;
  bool Pending() const;

 private:
  struct State;
  std::shared_ptr<State> s_;
};

// Rung whenever plugin settings changed.
class PluginChanges final : public port::plugin::PluginChangeWatch {
 public:
  struct Subscription {
    Wake wake;
    std::function<void()> cancel;
  };
  Subscription Subscribe();
  // Calls notify at every signal, on the signalling task, for as long as
  // the returned listening lives.
  base::Listening Watch(std::function<void()> notify);
  base::Listening WatchPluginChanges(std::function<void()> notify) override { return Watch(std::move(notify)); }
  void Signal();

 private:
  std::mutex mu_;
  uint64_t next_ = 0;
  std::map<uint64_t, Wake> subscribers_;
  // Room for many: each signal is handed on before its signaller goes on.
  base::Topic<int> watchers_{{.capacity = 1024}};
};

// Subscriptions kept by key: a second subscription with a key already
// present does nothing. A null key subscribes every time.
class HostSubscriptions {
 public:
  using Handler = std::function<void(const std::vector<Setting>&)>;
  HostSubscriptions() = default;
  HostSubscriptions(const HostSubscriptions&) = delete;
  HostSubscriptions& operator=(const HostSubscriptions&) = delete;
  // Ends every subscription.
  ~HostSubscriptions();

  // Asks subscriber for one subscription (none when the key is present).
  void Subscribe(const void* key, const port::settings::ChangeSubscriber& subscriber, Handler handler);
  // Leaves and waits until the handler has returned for the last list.
  void Unsubscribe(const void* key);

 private:
  struct Entry {
    std::mutex mu;  // held while the subscription is set up
    std::function<void()> unsubscribe;
    std::thread delivery;
  };
  std::shared_ptr<Entry> Start(const port::settings::ChangeSubscriber& subscriber, Handler handler);

  std::mutex mu_;
  std::map<const void*, std::shared_ptr<Entry>> hosts_;
  std::vector<std::shared_ptr<Entry>> unkeyed_;
};

class NotifyPlugins {
 public:
  struct Options {
    const port::settings::ValueCodec* codec = nullptr;
    PluginSettingTarget* apply = nullptr;
    PluginConfig* config = nullptr;
    const ProfileResolver* profiles = nullptr;
    PluginChanges* changes = nullptr;  // rung after every list; null: none is
    const domain::plugin::ErrorReport* errors = nullptr;
  };
  explicit NotifyPlugins(Options options) : o_(options) {}
  // Plugin settings ("enabled" last), then the performance profile, then
  // the signal, whatever the list held.
  void Execute(const std::vector<Setting>& changed) const;

 private:
  void Report(const base::Error& err) const {
    if (o_.errors != nullptr) o_.errors->Report(err);
  }
  Options o_;
};

// Hands the plugin host its settings and limits, keeps the values its
// plugins generate (so it must outlive the configuration) and has the host
// follow the settings file.
class ApplyToPlugins final : public ValueStore {
 public:
  struct Options {
    const port::settings::ValueCodec* codec = nullptr;
    PluginConfig* config = nullptr;
    std::function<base::Result<void>(const std::vector<Setting>&)> write;
    const NotifyPlugins* notify = nullptr;
    // null: nothing follows the file for the host
    const port::settings::ChangeSubscriber* subscriber = nullptr;
    HostSubscriptions* hosts = nullptr;
  };
  explicit ApplyToPlugins(Options options) : o_(std::move(options)) {}
  void Execute(const std::optional<PluginValues>& stored, std::string_view profile, int threads, int nice) const;
  // Encodes the value and writes it as the plugin's setting.
  base::Result<void> PersistValue(std::string_view plugin_id, std::string_view key,
                                  const Value& value) const override;

 private:
  Options o_;
};

}  // namespace quorl::core::kernel::internal::adapter::pluginnotify
