// What every host client shares: the request scoped to a vault by
// "Quorl-Vault", the two-step reading of a failed call, and the one rule by
// which 64-bit counts go into 32-bit fields.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "plugin/sdk/host/domain/failure.h"
#include "shared/protocol/connect/connect.h"

namespace quorl::plugin::sdk::host {

inline constexpr std::string_view kVaultHeader = "Quorl-Vault";

// The largest page or limit the host is asked for where a count above it is
// sent as this value rather than refused.
inline constexpr int64_t kLargestLimit = int64_t{1} << 30;

// v within the signed 32-bit range.
int32_t ClampInt32(int64_t v);
// v within the signed 32-bit range, and no more than kLargestLimit.
int32_t ClampLimit(int64_t v);

// The request holding msg; it carries "Quorl-Vault" with exactly vault when
// vault is not empty, and no header of its own otherwise.
template <typename T>
shared::protocol::connect::Request<T> NewRequest(std::string_view vault, T msg) {
  shared::protocol::connect::Request<T> request(std::move(msg));
  if (!vault.empty()) request.header().Set(std::string(kVaultHeader), std::string(vault));
  return request;
}

// Step one of reading a call: the call's own failure (ErrVaultNotListed for
// not found on a vault-scoped service, and the rest as the service reads
// them), else the answer's message.
template <typename Res>
base::Result<Res> Answered(domain::Service service, const base::Context& ctx,
                           base::Result<shared::protocol::connect::Response<Res>> got) {
  if (!got) {
    return base::Fail(domain::ReadCallError(service, got.error(), static_cast<bool>(ctx.Err())));
  }
  return std::move(*got->mutable_msg());
}

// Step two: the answer's code, with the host's sentence where the answer
// carries one; success for code 0.
base::Result<void> CheckCode(domain::Service service, int32_t code, std::string_view detail = {});

}  // namespace quorl::plugin::sdk::host
