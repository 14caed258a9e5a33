// The window's VaultService: the state of the vault the window shows, and a
// stream of what changes in it, so the page knows which files to read again.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "base/clock.h"
#include "base/context.h"
#include "base/result.h"
#include "base/topic.h"
#include "core/kernel/domain/window/change.h"
#include "core/kernel/port/window/notices.h"
#include "core/kernel/port/window/session.h"
#include "quorl/v1/quorlv1connect/vault.connect.h"
#include "shared/note/domain/note.h"

namespace quorl::core::kernel::adapter::window::vaultsvc {

namespace v1 = quorl::v1;
namespace connect = shared::protocol::connect;
using domain::window::Change;
using shared::note::domain::Vault;

// The window's change broadcasts the watch streams subscribe to.
using Changes = port::window::PageStreams;

struct VaultParts {
  const port::window::VaultStates& window;  // lent by the window session
  std::shared_ptr<const Changes> changes;  // required
  std::shared_ptr<base::Clock> clock;  // null: the machine's
  // The quiet beat after which a watch sends an empty message.
  std::chrono::nanoseconds heartbeat = std::chrono::seconds(1);
};

class Handler final : public v1::quorlv1connect::VaultServiceHandler {
 public:
  explicit Handler(VaultParts parts);

  base::Result<connect::Response<v1::GetVaultStateResponse>> GetVaultState(
      const base::Context& ctx, const connect::Request<v1::GetVaultStateRequest>& request) override;
  // An empty message at once and at every beat; each change as it comes.
  // Ends without error when the page goes or the changes end.
  base::Result<void> WatchVaultChanges(const base::Context& ctx,
                                       const connect::Request<v1::WatchVaultChangesRequest>& request,
                                       connect::ServerStream<v1::WatchVaultChangesResponse>& stream) override;

 private:
  VaultParts p_;
};

v1::WatchVaultChangesResponse ConvertChangeToWire(const Change& change);

}  // namespace quorl::core::kernel::adapter::window::vaultsvc
