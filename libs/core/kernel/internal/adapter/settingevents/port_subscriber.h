// The feed's subscriptions as the settings use cases take them, so each
// window watch subscribes anew through the one events object.
#pragma once

#include "core/kernel/internal/adapter/settingevents/settingevents.h"
#include "core/kernel/port/settings/settings.h"

namespace quorl::core::kernel::internal::adapter::settingevents {

// The same subscription behind the port's queue.
port::settings::ChangeSubscription AsPortSubscription(Subscription sub);

}  // namespace quorl::core::kernel::internal::adapter::settingevents
