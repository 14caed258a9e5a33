// The proxy from the window's page to plugin processes: a plugin's own HTTP
// routes ("/plugin/<id>/<path>" reaches the plugin as "/plugin/<path>") and
// the services its manifest declares, each request under an ordinary lease
// of the plugin host and the plugin's own bearer token, the answer streamed
// back piece by piece; and the frame origins plugins declare for the
// window's content security policy.
//
// The page's "Quorl-Caller" and "Quorl-Vault" reach plugins as labels the
// page set, never as proof of anything: a plugin gets its own token and
// never a credential of the page, and the page never gets a plugin's
// cookies or policy.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/kernel/internal/adapter/plugin/bridge/lease.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/plugin_registry.h"
#include "core/kernel/port/window/plugin_services.h"
#include "plugin/catalog/manifest/records/records.h"
#include "shared/protocol/connect/http.h"

namespace quorl::core::kernel::internal::adapter::plugin::servicebridge {

namespace connect = shared::protocol::connect;
namespace manifest = ::quorl::plugin::catalog::manifest;

// The plugins the host knows.
class Plugins {
 public:
  virtual ~Plugins() = default;
  // Found only when enabled and the host is not in safe mode.
  virtual std::optional<manifest::Discovered> GetPlugin(const std::string& plugin_id) const = 0;
  // Every known plugin's id, in ascending order.
  virtual std::vector<std::string> ListPluginIDs() const = 0;
};

class ServiceResolver {
 public:
  virtual ~ServiceResolver() = default;
  // The first enabled plugin whose manifest lists the service.
  virtual std::optional<manifest::Discovered> ResolveService(const std::string& service) const = 0;
  // Whether any known plugin's manifest lists it, enabled or not: such a
  // service's calls are answered as Connect errors rather than left to the
  // page's other routes.
  virtual bool DeclaresService(const std::string& service) const = 0;
};

// The plugin host's registry as the proxy reads it; the registry outlives it.
class RegistryPlugins final : public Plugins, public ServiceResolver {
 public:
  explicit RegistryPlugins(const lifecycle::Registry& registry) : registry_(registry) {}
  std::optional<manifest::Discovered> GetPlugin(const std::string& plugin_id) const override {
    return registry_.GetPlugin(plugin_id);
  }
  // In safe mode none: no plugin is found then either.
  std::vector<std::string> ListPluginIDs() const override;
  std::optional<manifest::Discovered> ResolveService(const std::string& service) const override {
    return registry_.ResolveService(service);
  }
  bool DeclaresService(const std::string& service) const override { return registry_.DeclaresService(service); }

 private:
  const lifecycle::Registry& registry_;
};

// "/plugin/<id>/<path>" read: the path keeps one trailing "/".
struct Route {
  std::string plugin_id;
  std::string path;
};
// None for a path without both parts, with a backslash, or that is not
// clean ("." or ".." elements, doubled "/").
std::optional<Route> ParseRoute(std::string_view path);

// The first segment of the path: a Connect procedure's service name.
std::string GetService(std::string_view path);

// The most bytes of a page request that a plugin service is given.
inline constexpr size_t kMaxServiceRequest = 32 << 20;
// The one buffer an answer is copied through.
inline constexpr size_t kCopyBuffer = 32768;

class Proxy final : public port::window::PluginServices {
 public:
  // What the proxy borrows of the plugin host, which outlives it.
  Proxy(bridge::Activator& activator, const Plugins& plugins, const ServiceResolver& services)
      : activator_(activator), plugins_(plugins), services_(services) {}

  // Copies of manifest lists, https origins only; empty for an unknown or
  // disabled plugin.
  std::vector<std::string> GetFrameOrigins(const std::string& plugin_id) override;
  // Every plugin's, in id order, each origin once at its first place.
  std::vector<std::string> ListFrameOrigins() override;
  void ServeHTTP(connect::HttpRequest& request, connect::ResponseWriter& response) override;
  void ServeRoute(connect::HttpRequest& request, connect::ResponseWriter& response) override;
  bool Serves(std::string_view path) override;

  // Receives the failures that come once an answer has begun; set before use.
  void SetErrorHandler(std::function<void(const base::Error&)> on_error) { on_error_ = std::move(on_error); }

 private:
  void Report(const base::Error& err) const {
    if (on_error_) on_error_(err);
  }
  // Streams the plugin's answer to the page and closes it. A copy cut
  // short because the page left (its request's ctx done) is no failure.
  void CopyAnswer(const base::Context& ctx, connect::HttpClientResponse& answer,
                  connect::ResponseWriter& response) const;
  void WriteConnectError(connect::ResponseWriter& response, int status, std::string_view code,
                         std::string_view message) const;

  bridge::Activator& activator_;
  const Plugins& plugins_;
  const ServiceResolver& services_;
  std::function<void(const base::Error&)> on_error_;
};

}  // namespace quorl::core::kernel::internal::adapter::plugin::servicebridge
