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
#include "core/kernel/domain/settings/setting.h"
#include "core/kernel/internal/adapter/settingevents/settingevents.h"
#include "core/kernel/port/settings/settings.h"

namespace quorl::core::kernel::internal::adapter::pluginnotify {

using domain::settings::Setting;
using port::settings::Value;
using settingevents::ChangeSubscriber;

// The limits handed to the plugins.
struct Performance {
  std::string Profile;
  int Threads = 0;
  int Nice = 0;

  friend bool operator==(const Performance&, const Performance&) = default;
};

using PluginValues = std::map<std::string, std::map<std::string, Value>>;
using PersistFunc = std::function<base::Result<void>(std::string_view plugin_id, std::string_view key,
                                                     const Value& value)>;

// The plugin host's configuration.
class PluginConfig {
 public:
  virtual ~PluginConfig() = default;
  virtual void SetPerformance(const base::Context& ctx, const Performance& performance) = 0;
  virtual void SetPersistHandler(PersistFunc persist) = 0;
  virtual void SetSettings(const PluginValues& values) = 0;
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
class PluginChanges {
 public:
  struct Subscription {
    Wake wake;
    std::function<void()> cancel;
  };
  Subscription Subscribe();
  // Calls notify at every signal, on the signalling task, for as long as
  // the returned listening lives.
  base::Listening Watch(std::function<void()> notify);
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

  void Subscribe(const void* key, const ChangeSubscriber& subscribe, Handler handler);
  // Leaves and waits until the handler has returned for the last list.
  void Unsubscribe(const void* key);

 private:
  struct Entry {
    std::mutex mu;  // held while the subscription is set up
    std::function<void()> unsubscribe;
    std::thread delivery;
  };
  std::shared_ptr<Entry> Start(const ChangeSubscriber& subscribe, Handler handler);

  std::mutex mu_;
  std::map<const void*, std::shared_ptr<Entry>> hosts_;
  std::vector<std::shared_ptr<Entry>> unkeyed_;
};

class NotifyPlugins {
 public:
  struct Options {
    const port::settings::ValueCodec* codec = nullptr;
    // context, plugin id, key, the value (none: removed).
    std::function<base::Result<void>(const base::Context&, std::string_view, std::string_view,
                                     const std::optional<Value>&)>
        apply;
    PluginConfig* config = nullptr;
    std::function<Performance(std::string_view profile)> resolve_profile;
    std::function<void()> signal;
    std::function<void(const base::Error&)> report;
  };
  explicit NotifyPlugins(Options options);
  // Plugin settings ("enabled" last), then the performance profile, then
  // the signal, whatever the list held.
  void Execute(const std::vector<Setting>& changed) const;

 private:
  void Report(const base::Error& err) const {
    if (o_.report) o_.report(err);
  }
  Options o_;
};

class ApplyToPlugins {
 public:
  struct Options {
    const port::settings::ValueCodec* codec = nullptr;
    PluginConfig* config = nullptr;
    std::function<base::Result<void>(const std::vector<Setting>&)> write;
    const NotifyPlugins* notify = nullptr;
    ChangeSubscriber subscribe;  // null: nothing follows the file for the host
    HostSubscriptions* hosts = nullptr;
  };
  explicit ApplyToPlugins(Options options) : o_(std::move(options)) {}
  void Execute(const std::optional<PluginValues>& stored, std::string_view profile, int threads, int nice) const;

 private:
  Options o_;
};

}  // namespace quorl::core::kernel::internal::adapter::pluginnotify
