// HostSearchService: plugins reach the window's search by meaning through
// it. Every method reads the lent search access afresh; no access answers
// NO_MODEL, a vault-selecting method without a vault NO_VAULT, and the
// backend's sentinels their codes.
#pragma once

#include <memory>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "core/kernel/adapter/plugin/hostendpoint/lent.h"
#include "quorl/v1/quorlv1connect/hostsearch.connect.h"

namespace quorl::core::kernel::adapter::plugin::hostendpoint {

// A backend failure as the reply's code, or the RPC error: canceled when the
// caller gave up, internal for a failure no code names.
base::Result<quorl::v1::HostSearchErrorCode> AnswerSearch(const base::Context& ctx, const base::Error& err);

// A kept search's failure as the reply's code, or the RPC error.
base::Result<quorl::v1::HostSearchErrorCode> AnswerRun(const base::Context& ctx, const base::Error& err);

// lent outlives the service.
std::shared_ptr<quorl::v1::quorlv1connect::HostSearchServiceHandler> NewSearchService(const Lender* lent);

}  // namespace quorl::core::kernel::adapter::plugin::hostendpoint
