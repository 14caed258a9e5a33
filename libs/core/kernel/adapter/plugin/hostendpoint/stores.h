// HostStoreService: each plugin's own store in the vault of the call. The
// store is always the one of the token's plugin; a request never names it.
#pragma once

#include <memory>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "core/kernel/adapter/plugin/hostendpoint/vault/router.h"
#include "quorl/v1/quorlv1connect/hoststore.connect.h"

namespace quorl::core::kernel::adapter::plugin::hostendpoint {

// The message of the invalid argument a store name longer than the file
// system takes is answered with.
inline constexpr char kNameTooLong[] = "the name is longer than the file system takes";

// The code of a store failure: canceled when the caller gave up, then no
// vault, held by another program, outside, missing; a name too long is an
// invalid argument, anything else internal.
base::Result<quorl::v1::HostStoreErrorCode> AnswerStore(const base::Context& ctx, const base::Error& err);

// The service over the lent vault access; source outlives it.
std::shared_ptr<quorl::v1::quorlv1connect::HostStoreServiceHandler> NewStoreService(const vault::Source* source);

}  // namespace quorl::core::kernel::adapter::plugin::hostendpoint
