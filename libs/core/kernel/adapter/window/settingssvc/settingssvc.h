// The window's SettingsService: the settings tab reads the file as written
// with every declaration and present value, writes settings, retries a
// plugin that failed to start, picks a file for a plugin's file setting,
// shows and deletes what a plugin keeps in the shown vault, and watches
// setting changes. The handler only translates; it keeps no state.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/result.h"
#include "core/kernel/adapter/window/page/page.h"
#include "core/kernel/domain/settings/setting.h"
#include "core/kernel/port/plugin/installed.h"
#include "core/kernel/port/plugindata/plugindata.h"
#include "core/kernel/port/settings/settings.h"
#include "core/kernel/port/settings/settings_page.h"
#include "quorl/v1/quorlv1connect/settings.connect.h"

namespace quorl::core::kernel::adapter::window::settingssvc {

namespace connect = shared::protocol::connect;
namespace v1 = quorl::v1;
using domain::settings::Setting;
using shared::note::domain::Vault;

// The settings use cases the service calls; each absent one answers
// unimplemented. Lent: they outlive the service.
struct SettingsUses {
  const port::settings::SettingsReading* get = nullptr;
  const port::settings::SettingsWriting* write = nullptr;
  const port::settings::SettingChanges* watch = nullptr;
  const port::settings::PluginRetry* retry = nullptr;
  const port::plugindata::PluginDataUse* data = nullptr;  // needs window
};

struct HandlerParts {
  SettingsUses uses;
  std::shared_ptr<page::PageSession> window;  // required with data
  // Whether a plugin id names an installed plugin. The page is trusted no
  // further than the user: an id it names must pass the id rule and this
  // before any store, path or setting is touched. Lent; null: none is.
  const port::plugin::InstalledPlugins* installed = nullptr;
  std::chrono::nanoseconds heartbeat = std::chrono::seconds(30);
  base::Clock* clock = nullptr;  // the heartbeat's; null: the machine's
};

// "this build serves no settings", unimplemented.
base::Error NoSettingsError();
// "the window shows no vault", failed precondition.
base::Error NoVaultError();

class Handler final : public v1::quorlv1connect::SettingsServiceHandler {
 public:
  explicit Handler(HandlerParts parts);

  // Set once the window's file dialog exists.
  void SetPathChooser(std::shared_ptr<const port::settings::PluginPathChoosing> choose) {
    choose_.store(std::move(choose));
  }

  base::Result<connect::Response<v1::GetSettingsResponse>> GetSettings(
      const base::Context& ctx, const connect::Request<v1::GetSettingsRequest>& request) override;
  base::Result<connect::Response<v1::WriteSettingsResponse>> WriteSettings(
      const base::Context& ctx, const connect::Request<v1::WriteSettingsRequest>& request) override;
  base::Result<connect::Response<v1::RetryPluginResponse>> RetryPlugin(
      const base::Context& ctx, const connect::Request<v1::RetryPluginRequest>& request) override;
  base::Result<connect::Response<v1::ChoosePluginPathResponse>> ChoosePluginPath(
      const base::Context& ctx, const connect::Request<v1::ChoosePluginPathRequest>& request) override;
  base::Result<connect::Response<v1::GetPluginDataResponse>> GetPluginData(
      const base::Context& ctx, const connect::Request<v1::GetPluginDataRequest>& request) override;
  base::Result<connect::Response<v1::DeletePluginDataResponse>> DeletePluginData(
      const base::Context& ctx, const connect::Request<v1::DeletePluginDataRequest>& request) override;
  base::Result<void> WatchSettings(const base::Context& ctx, const connect::Request<v1::WatchSettingsRequest>& request,
                                   connect::ServerStream<v1::WatchSettingsResponse>& stream) override;

 private:
  // Refuses an id the page names unless it is well formed and installed.
  base::Result<void> CheckPluginID(std::string_view plugin_id, connect::Code unknown) const;

  HandlerParts parts_;
  base::RealClock real_clock_;
  // Requests in flight keep the chooser they took, hence shared.
  std::atomic<std::shared_ptr<const port::settings::PluginPathChoosing>> choose_;
};

// One declaration as the page reads it.
v1::PluginSetting ToWire(const port::settings::ShownSetting& setting);

}  // namespace quorl::core::kernel::adapter::window::settingssvc
