// The one composition of the desktop programs' process-wide parts: every
// program, rig and benchmark that needs several of them builds them here,
// and overrides are the only way to put in a stand-in.
//
//   auto host = Host::Open(ctx, {.index_path = ..., .target = "desktop.editor", .plugin_dirs = dirs}, {});
//   host->plugins().Activate(ctx, "qx.demo", holder);
//
// The parts are made in start order (settings, provisioning, plugin host,
// then the index and the window core once a window opens), each held by its
// own pointer and lent by reference, and closed in reverse.
#pragma once

#include <concepts>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "core/kernel/container/host/config.h"
#include "core/kernel/container/host/parts.h"
#include "core/kernel/container/host/plugins.h"
#include "core/kernel/domain/logs/entry.h"
#include "core/kernel/domain/plugin/dependencies.h"
#include "core/kernel/domain/plugin/records.h"
#include "core/kernel/port/plugincalls/plugincalls.h"
#include "core/kernel/usecase/logs/logs.h"
#include "plugin/catalog/catalog/catalog.h"

namespace quorl::core::kernel::adapter::index {
class DB;
}
namespace quorl::core::kernel::container::window {
struct PluginWindowing;
}

namespace quorl::core::kernel::container::host {

// The editor and window core of the shown window, filled in once it exists.
class WindowCore {
 public:
  virtual ~WindowCore() = default;
  virtual base::Result<void> Close() = 0;
};

// Stand-ins for parts of the host; an empty field takes the real part.
struct HostOverrides {
  std::unique_ptr<Settings> settings;
  std::unique_ptr<Provisioning> provisioning;
  std::unique_ptr<Plugins> plugins;
  base::Clock* clock = nullptr;  // none: the system clock
};

// The host is also where the plugins' generated values are stored: in the
// settings file of the configuration applied last.
class Host : private internal::adapter::plugin::lifecycle::SettingPersister {
 public:
  // Never fails for want of a part; a failed plugin discovery is kept in
  // DiscoveryError and the host works with the plugins it found.
  static base::Result<std::unique_ptr<Host>> Open(const base::Context& ctx, HostConfig config,
                                                  HostOverrides overrides);
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;
  // Closes.
  ~Host();

  Settings& settings() { return *settings_; }
  // Reads and applies the settings file, then gives the plugin host the
  // profile and the plugins' values, now and after every change of the file
  // until Close, and has the values it generates written into that file; a
  // failed read ends nothing but the call.
  base::Result<AppliedSettings> ApplySettings(const base::Context& ctx, const Config& config);
  Provisioning& provisioning() { return *provisioning_; }
  // The real plugin host, or the absent one in safe mode.
  Plugins& plugins() { return safe_ ? *safe_ : *plugins_; }

  // The plugin discovery's failure at open; null when it went well.
  const base::Error& DiscoveryError() const { return discovery_error_; }

  void SetWindowCore(std::unique_ptr<WindowCore> core) { window_core_ = std::move(core); }
  WindowCore* windowCore() { return window_core_.get(); }

  // The index the windows share, opened on the first call by open (the
  // editor's with its note cache, the flashcards edition's without one),
  // which gives a base::Result<std::shared_ptr<adapter::index::DB>>; later
  // calls give the one opened and never call open. The host keeps it open
  // until every window that reads it has closed and gone: Close closes it
  // after the window core.
  template <std::invocable<const base::Context&> Open>
  base::Result<adapter::index::DB*> OpenIndex(const base::Context& ctx, Open&& open) {
    if (!index_) {
      QUORL_ASSIGN_OR_RETURN(index_, std::forward<Open>(open)(ctx));
    }
    return index_.get();
  }
  // Null until OpenIndex succeeded.
  adapter::index::DB* index() const { return index_.get(); }
  // Closes the index, once; later calls give the first answer. For a
  // program that closes its window itself (the flashcards edition), after
  // it did.
  base::Result<void> CloseIndex();

  // The shown window's tabs, view and vaults as the host's services for
  // plugins reach them; replaced whole, so a plugin call sees one window or
  // the other, never a mix. Null while no window lends them.
  void LendWindowing(std::shared_ptr<const window::PluginWindowing> windowing);
  std::shared_ptr<const window::PluginWindowing> LentWindowing() const;

  const HostConfig& config() const { return config_; }

  // The plugin catalog the windows' catalog service answers from (the
  // configuration's); none when it could not be made.
  const plugin::catalog::catalog::Service* catalog() const { return catalog_ ? &*catalog_ : nullptr; }

  // A background failure: logged, then given to the configuration's
  // error handler.
  void HandleError(const base::Error& err) const;
  // The handler alone, for parts that logged the failure themselves.
  void NotifyError(const base::Error& err) const;

  // Closes the window core and lets it go, closes the index, stops the
  // plugins, then lets the parts go in reverse start order; the errors
  // joined. Idempotent.
  base::Result<void> Close();

 private:
  Host() = default;
  void PushSettings(const base::Context& ctx, const AppliedSettings& applied);
  base::Result<void> PersistSetting(const std::string& pluginID, const std::string& key,
                                    const nlohmann::json& value) override;

  HostConfig config_;
  // The host's own entries (plugin failures, host errors); null without an
  // in-memory log.
  std::unique_ptr<const port::plugincalls::LogWriter> record_;
  // Before the plugins, which may store a generated value until they stop.
  std::mutex persist_mu_;
  Config persist_config_;  // of the settings applied last
  std::unique_ptr<base::Clock> own_clock_;
  base::Clock* clock_ = nullptr;
  std::unique_ptr<Settings> settings_;
  std::unique_ptr<Provisioning> provisioning_;
  std::unique_ptr<Plugins> plugins_;
  std::unique_ptr<Plugins> safe_;  // the absent host while safe mode is on
  // Before the window core: the index goes after every window reading it.
  std::shared_ptr<adapter::index::DB> index_;
  std::once_flag index_closed_;
  base::Result<void> index_close_result_ = base::Ok();
  std::unique_ptr<WindowCore> window_core_;
  mutable std::mutex lent_mu_;
  std::shared_ptr<const window::PluginWindowing> lent_;
  base::Error discovery_error_;
  std::optional<plugin::catalog::catalog::Service> catalog_;
  bool closed_ = false;
};

}  // namespace quorl::core::kernel::container::host
