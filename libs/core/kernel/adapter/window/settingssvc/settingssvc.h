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
#include "base/error.h"
#include "base/result.h"
#include "core/kernel/adapter/window/page/page.h"
#include "core/kernel/domain/plugin/failure.h"
#include "core/kernel/domain/settings/setting.h"
#include "core/kernel/port/settings/settings.h"
#include "quorl/v1/quorlv1connect/settings.connect.h"

namespace quorl::core::kernel::adapter::window::settingssvc {

namespace connect = shared::protocol::connect;
namespace v1 = quorl::v1;
using domain::settings::Setting;
using shared::note::domain::Vault;

struct Current {
  std::string Written;  // the file as checked and written again
  uint64_t Version = 0;
  std::string Path;
  std::vector<port::settings::PluginInfo> Plugins;
  std::vector<port::settings::ShownSetting> App;
};

// A chosen path; WriteError when writing it as the setting failed.
struct Choice {
  std::string Path;
  bool IsChosen = false;
  base::Error WriteError;
};

struct DataSize {
  int FileCount = 0;
  int64_t ByteCount = 0;
};

// The reading and writing half; every call may be absent.
struct Values {
  std::function<base::Result<Current>()> Get;
  std::function<base::Result<port::settings::Written>(const std::vector<Setting>&)> Write;
  port::settings::ChangeSubscriber Watch;
};

using ChoosePathFunc =
    std::function<base::Result<Choice>(const base::Context&, std::string_view plugin_id, std::string_view key)>;

// The plugin half; every call may be absent.
struct PluginFolders {
  std::function<base::Result<std::optional<domain::plugin::Failure>>(const base::Context&, std::string_view)> Retry;
  std::function<base::Result<DataSize>(const base::Context&, const Vault&, const std::string& plugin_id)> GetData;
  std::function<base::Result<void>(const base::Context&, const Vault&, const std::string& plugin_id)> DeleteData;
  std::shared_ptr<page::PageSession> window;  // required with GetData or DeleteData
};

struct HandlerParts {
  Values values;
  PluginFolders plugins;
  // Whether a plugin id names an installed plugin. The page is trusted no
  // further than the user: an id it names must pass the id rule and this
  // before any store, path or setting is touched. Absent: none is.
  std::function<bool(std::string_view plugin_id)> is_installed;
  // The use case's "no file setting under that key", answered as not found.
  base::Error no_file_setting;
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
  void SetPathChooser(ChoosePathFunc choose) { choose_.store(std::make_shared<const ChoosePathFunc>(std::move(choose))); }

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
  std::atomic<std::shared_ptr<const ChoosePathFunc>> choose_;
};

// One declaration as the page reads it.
v1::PluginSetting ToWire(const port::settings::ShownSetting& setting);

}  // namespace quorl::core::kernel::adapter::window::settingssvc
