// The provider half of connection calls: a plugin that serves operations on
// connections ("llm.chat", "connections.detected") fills a Provider table
// and mounts it as its provider service. Each call answers a stream of
// frames: any number of data frames, then one done frame, or one failure
// frame that tells the host whether it may try the caller's next connection.
#pragma once

#include <atomic>
#include <chrono>
#include <concepts>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "plugin/sdk/connection/connection.h"
#include "plugin/sdk/process/process.h"
#include "plugin/sdk/server/hostcall/hostcall.h"
#include "quorl/v1/quorlv1connect/provider.connect.h"
#include "shared/protocol/connect/connect.h"

namespace quorl::plugin::sdk::connection {

// Sends one data frame.
using Send = std::function<base::Result<void>(std::string_view bytes)>;
// One operation: the done payload, or an error that becomes the failure frame.
using Operation =
    std::function<base::Result<std::string>(const base::Context&, const Call&, std::string_view payload, const Send&)>;
// Operations by name; built before Mount and only read afterwards.
using Provider = std::map<std::string, Operation, std::less<>>;

// Marks the call as a lookup (an option list, a detection): a process the
// host started only for lookups asks to be released once its last call ends.
void MarkLookup(const base::Context& ctx);

struct OptionsQuery {
  std::vector<std::string> Operations;
  bool IsFresh = false;  // the caller wants a fresh list, not a kept one
};

struct ListedOptions {
  std::vector<Option> Options;
  bool IsPartial = false;
};

using ListOptions = std::function<base::Result<ListedOptions>(const base::Context&, const Call&, const OptionsQuery&)>;

struct DetectedConnection {
  std::string Name;
  std::map<std::string, std::string> Fields;
  std::string Path;  // where it was found
};

using DetectConnections = std::function<base::Result<std::vector<DetectedConnection>>(const base::Context&, const Call&)>;

// An operation answering an option-list request ("llm.models").
Operation ServeOptions(ListOptions list);
// An operation answering the connections found on the machine; register it
// as "connections.detected". Paths under the home folder are written "~/...".
Operation ServeDetected(DetectConnections detect);

// A path under home as "~" or "~/rest"; any other path unchanged. The home
// is cleaned lexically; the path is compared byte for byte.
std::string WriteHomeAsTilde(std::string_view path, std::string_view home);

// The generated provider service over the table. A release is asked of
// releaser (may be null: never) when a call that answered a lookup ends with
// no other call open.
std::shared_ptr<v1::quorlv1connect::ProviderServiceHandler> NewHandler(Provider provider,
                                                                      std::unique_ptr<process::Releaser> releaser);

template <typename S>
concept Mountable = requires(const S& cs, S& server, std::string prefix,
                             std::shared_ptr<shared::protocol::connect::HttpHandler> h) {
  { server.HandlerOptions() } -> std::convertible_to<std::vector<shared::protocol::connect::Option>>;
  server.Register(prefix, h);
  { cs.GetHostEndpoint() } -> std::convertible_to<base::Result<server::hostcall::Endpoint>>;
};

// The process-release client of the host endpoint; none without one.
std::unique_ptr<process::Releaser> NewReleaser(const base::Result<server::hostcall::Endpoint>& endpoint);

struct MountOptions {
  // The provider keeps what its calls told it (a conversation, say) for
  // later calls: it never asks the host to stop its process after a
  // lookup, which would lose that; the host's idle limit still applies.
  bool isKeepingState = false;
};

// Serves the table as the plugin's provider service behind the server's
// token check. Called once, before the server serves.
template <Mountable S>
void Mount(S& server, Provider provider, MountOptions options = {}) {
  auto [prefix, http] = v1::quorlv1connect::NewProviderServiceHandler(
      NewHandler(std::move(provider), options.isKeepingState ? nullptr : NewReleaser(server.GetHostEndpoint())),
      server.HandlerOptions());
  server.Register(std::move(prefix), std::move(http));
}

}  // namespace quorl::plugin::sdk::connection
