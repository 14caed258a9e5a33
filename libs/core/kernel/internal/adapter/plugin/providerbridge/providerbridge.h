// The host's way to the provider plugins that answer model calls: a source
// that opens a plugin under a lease (ordinary, or a question that provisions
// nothing), one that reaches only plugins already running, and two wrappers:
// one reports every answered call, one starts a detection again when a
// detected connection turns out unavailable.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/kernel/internal/adapter/plugin/bridge/lease.h"
#include "core/kernel/port/plugin/running_host.h"
#include "core/kernel/port/provider/provider.h"

namespace quorl::core::kernel::internal::adapter::plugin::providerbridge {

using port::provider::Lease;
using port::provider::Provider;
using port::provider::ProviderSource;

inline constexpr std::string_view kPurpose = "call provider";

class Source final : public ProviderSource {
 public:
  Source(bridge::Activator* host, bool isQuestion) : host_(host), isQuestion_(isQuestion) {}
  // An activation failure comes back as the plugin host gave it.
  base::Result<Lease> OpenProvider(const base::Context& ctx, const std::string& pluginID) override;

 private:
  bridge::Activator* host_;
  bool isQuestion_;
};

// What reaching running plugins needs of the plugin host.
using port::plugin::RunningHost;

class RunningSource final : public port::provider::RunningProviders {
 public:
  RunningSource(RunningHost* host, transport::ClientSource* clients) : host_(host), clients_(clients) {}
  std::optional<Lease> OpenRunningProvider(const base::Context& ctx, const std::string& pluginID) override;

 private:
  RunningHost* host_;
  transport::ClientSource* clients_;
};

// Tells onAnswer the connection id of every call that answered.
class CallReportingSource final : public ProviderSource {
 public:
  CallReportingSource(ProviderSource* source, std::function<void(const std::string& connectionID)> onAnswer)
      : source_(source), onAnswer_(std::move(onAnswer)) {}
  base::Result<Lease> OpenProvider(const base::Context& ctx, const std::string& pluginID) override;

 private:
  ProviderSource* source_;
  std::function<void(const std::string&)> onAnswer_;
};

// A detected connection (plugin/type/name) whose call fails as unavailable
// starts a detection of its plugin; detect only starts it.
class RedetectingSource final : public ProviderSource {
 public:
  RedetectingSource(ProviderSource* source, std::function<void(const std::string& pluginID)> detect)
      : source_(source), detect_(std::move(detect)) {}
  base::Result<Lease> OpenProvider(const base::Context& ctx, const std::string& pluginID) override;

 private:
  ProviderSource* source_;
  std::function<void(const std::string&)> detect_;
};

// A TryNextError for unavailability, or any error that is neither a
// TryNextError nor a StopError.
bool IsUnavailable(const base::Error& err);

}  // namespace quorl::core::kernel::internal::adapter::plugin::providerbridge
