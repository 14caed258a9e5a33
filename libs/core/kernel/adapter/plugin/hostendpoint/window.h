// HostWindowService: plugins holding "window:focus" show a note or the
// passages of a file, read the open tabs and bring one to the front, through
// the window control the window session lends.
#pragma once

#include <memory>

#include "core/kernel/adapter/plugin/hostendpoint/lent.h"
#include "quorl/v1/quorlv1connect/hostwindow.connect.h"

namespace quorl::core::kernel::adapter::plugin::hostendpoint {

// lent outlives the service.
std::shared_ptr<quorl::v1::quorlv1connect::HostWindowServiceHandler> NewWindowService(const Lender* lent);

}  // namespace quorl::core::kernel::adapter::plugin::hostendpoint
