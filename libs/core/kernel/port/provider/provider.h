// How model calls reach provider plugins: a source that opens a provider
// plugin for one call (activating it), one that reaches only running ones,
// and the titles of the operations that installed plugins declare.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/hold.h"
#include "base/result.h"
#include "core/kernel/domain/modelcall/records.h"
#include "plugin/catalog/manifest/manifest.h"

namespace quorl::core::kernel::port::provider {

// A provider plugin's provider service. Failures arrive as the connection
// model's TryNextError, StopError or any other error.
class Provider {
 public:
  virtual ~Provider() = default;
  // Streams each data frame to send; the final answer's bytes.
  virtual base::Result<std::string> Call(const base::Context& ctx, const std::string& operation,
                                         const domain::modelcall::ProviderCall& call, std::string_view payload,
                                         const domain::modelcall::Send& send) = 0;
  virtual base::Result<std::vector<domain::modelcall::DetectedConnection>> ListDetected(
      const base::Context& ctx, const domain::modelcall::ProviderCall& call) = 0;
  virtual base::Result<domain::modelcall::ListedOptions> ListOptions(const base::Context& ctx,
                                                                     const std::string& operation,
                                                                     const domain::modelcall::ProviderCall& call,
                                                                     const domain::modelcall::OptionsQuery& query) = 0;
};

// A provider held for one use; the hold ends once, at the latest when it goes.
using Lease = base::Held<Provider>;

class ProviderSource {
 public:
  virtual ~ProviderSource() = default;
  virtual base::Result<Lease> OpenProvider(const base::Context& ctx, const std::string& plugin_id) = 0;
};

// Reaches a provider plugin only while its process runs; none otherwise.
class RunningProviders {
 public:
  virtual ~RunningProviders() = default;
  virtual std::optional<Lease> OpenRunningProvider(const base::Context& ctx, const std::string& plugin_id) = 0;
};

class OperationTitles {
 public:
  virtual ~OperationTitles() = default;
  // The operations installed plugins declare, each name once.
  virtual std::vector<::quorl::plugin::catalog::manifest::Operation> ListOperationTitles() = 0;
};

// The title of the first declared operation of that name with a title, else
// the name itself. titles may be null.
std::string DescribeOperation(OperationTitles* titles, std::string_view operation);

}  // namespace quorl::core::kernel::port::provider
