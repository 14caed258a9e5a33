// The host's tool catalog: the tools every enabled tool plugin offers, as a
// calling plugin may use them, and each call passed on to the plugin that
// offers the tool under that plugin's own token. Listings are kept in
// memory and in the plugin storage under the plugin's version and the
// revision of the query-function catalog, so that listing starts no plugin
// while neither changed. Every call writes one line of sizes to the call log.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/result.h"
#include "core/kernel/adapter/plugin/hostendpoint/tools.h"
#include "core/kernel/internal/adapter/plugin/bridge/lease.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/plugin_registry.h"
#include "core/kernel/port/plugin/cache_files.h"
#include "quorl/v1/quorlv1connect/tools.connect.h"

namespace quorl::core::kernel::internal::adapter::plugin::toolbridge {

inline constexpr std::string_view kCapability = "tools";
// The most argument keys the call log names.
inline constexpr size_t kLoggedKeys = 20;
// A listing file far larger than any listing is not read.
inline constexpr size_t kMaxListingFile = 4 << 20;

// What the catalog reads of the plugin host.
using lifecycle::PluginInfos;

// The plugin storage's listing files.
using port::plugin::ListingFiles;

// The listing file's text ({"version": key, "listing": the listing}) and back.
std::string EncodeListingFile(const std::string& key, const quorl::v1::ListToolsResponse& listing);
base::Result<std::pair<std::string, quorl::v1::ListToolsResponse>> DecodeListingFile(std::string_view text);

// The call log's line for one call, without its line end.
struct CallRecord {
  base::Time Began;
  std::string Caller;
  std::string Tool;
  std::string Plugin;  // empty when no plugin offers the tool
  std::string Connection;
  std::string Vault;
  std::string Arguments;
  std::chrono::nanoseconds Duration{0};
  const quorl::v1::CallToolResponse* Response = nullptr;  // null on a failure
  base::Error Failure;
};
std::string FormatCallLine(const CallRecord& record);

struct CatalogParts {
  bridge::Activator* Activator = nullptr;
  PluginInfos* Host = nullptr;
  const ListingFiles* Files = nullptr;  // null: memory only
  // The revision of the query-function catalog.
  std::function<std::string()> Revision;
  base::Clock* Clock = nullptr;
  // Takes each line of the call log whole.
  std::function<void(const std::string& line)> Out;
};

// The host endpoint's tool port.
class Catalog final : public ::quorl::core::kernel::adapter::plugin::hostendpoint::PluginTools {
 public:
  explicit Catalog(CatalogParts parts) : parts_(std::move(parts)) {}

  // The tools the caller may use, never its own; a plugin whose listing
  // fails is left out.
  std::vector<quorl::v1::PluginTool> ListTools(const base::Context& ctx, const std::string& callerID) override;
  // A tool the caller may not use answers UNKNOWN_TOOL, as a missing one.
  base::Result<quorl::v1::CallToolResponse> CallTool(const base::Context& ctx, const std::string& callerID,
                                                     const quorl::v1::CallToolRequest& request) override;

 private:
  struct Tool {
    std::string PluginID;
    quorl::v1::PluginTool Spec;
  };
  struct Listing {
    std::string key;
    quorl::v1::ListToolsResponse tools;
  };
  std::vector<Tool> ListAllowed(const base::Context& ctx, const std::string& callerID);
  base::Result<quorl::v1::ListToolsResponse> GetPluginTools(const base::Context& ctx, const lifecycle::Info& info);
  std::string Key(const lifecycle::Info& info) const {
    return info.Version + "+" + (parts_.Revision ? parts_.Revision() : std::string());
  }

  CatalogParts parts_;
  std::mutex mu_;  // byPlugin_ and the listing files
  std::map<std::string, Listing> byPlugin_;
};

}  // namespace quorl::core::kernel::internal::adapter::plugin::toolbridge
