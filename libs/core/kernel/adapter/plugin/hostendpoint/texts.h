// HostTextService: plugins record the text versions they derived and read
// the versions of a path, page by page or by byte range, in the vault of
// the call.
#pragma once

#include <memory>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "core/kernel/adapter/plugin/hostendpoint/lent.h"
#include "quorl/v1/quorlv1connect/hosttext.connect.h"

namespace quorl::core::kernel::adapter::plugin::hostendpoint {

// The code of a text failure: canceled when the caller gave up, then
// missing, invalid, not the owner; anything else internal.
base::Result<quorl::v1::TextErrorCode> AnswerText(const base::Context& ctx, const base::Error& err);

// lent outlives the service.
std::shared_ptr<quorl::v1::quorlv1connect::HostTextServiceHandler> NewTextService(const Lender* lent);

}  // namespace quorl::core::kernel::adapter::plugin::hostendpoint
