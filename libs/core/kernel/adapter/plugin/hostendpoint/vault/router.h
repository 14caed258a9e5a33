// The host vault router: HostVaultService served by hand, one handler per
// procedure of the service's descriptor, each with its own reply rules; the
// token, the limits and the permissions are checked before it by the
// interceptors in the options the endpoint gives (route.h lists them).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/hold.h"
#include "base/result.h"
#include "core/kernel/adapter/plugin/hostendpoint/vault/access.h"
#include "quorl/v1/hostvault.pb.h"
#include "quorl/v1/quorlv1connect/hostvault.connect.h"
#include "shared/protocol/connect/connect.h"

namespace quorl::core::kernel::adapter::plugin::hostendpoint::vault {

// A lent vault list with the pass its use holds: the owner takes the list
// back only once the pass is given back. Vaults is null when none is lent.
struct LentList {
  const port::plugincalls::VaultList* Vaults = nullptr;
  base::Hold Pass;
};

// The lent vault ports, read afresh by every call.
class Source {
 public:
  virtual ~Source() = default;
  virtual std::optional<Access> GetPluginVault() const = 0;
  // Fails (unavailable) while the list's owner takes it back.
  virtual base::Result<LentList> GetPluginVaultList() const = 0;
};

// The prefix "/quorl.v1.HostVaultService/" and the router. source outlives it.
// The procedures the router does not serve itself go to rest (null: they
// answer unimplemented), behind the same checks.
std::pair<std::string, std::shared_ptr<shared::protocol::connect::HttpHandler>> NewHandler(
    const Source* source, std::vector<shared::protocol::connect::Option> options,
    std::shared_ptr<quorl::v1::quorlv1connect::HostVaultServiceHandler> rest = nullptr);

// The service's code of a use-case error: the first of its table that err
// is or wraps; none when no row matches.
std::optional<quorl::v1::HostVaultErrorCode> GetErrorCode(const base::Error& err);

// A wire stat as a FileStat: absent, the empty stat (no check); present,
// even all zero, a stat whose time is set.
FileStat ReadFileStat(const quorl::v1::HostFileStat* stat);
quorl::v1::HostFileStat DescribeFileStat(const FileStat& stat);

// A failure of a whole call: canceled when ctx ended, the code of the table,
// else an internal RPC error.
base::Result<quorl::v1::HostVaultErrorCode> Answer(const base::Context& ctx, const base::Error& err);

}  // namespace quorl::core::kernel::adapter::plugin::hostendpoint::vault
