// The feed's subscriptions as the settings use cases take them, so each
// window watch subscribes anew through the one events object.
#pragma once

#include "core/kernel/internal/adapter/settingevents/settingevents.h"
#include "core/kernel/port/settings/settings.h"

namespace quorl::core::kernel::internal::adapter::settingevents {

// feed must outlive the subscriber and every subscription it hands out.
port::settings::ChangeSubscriber PortSubscriber(const Feed* feed);

}  // namespace quorl::core::kernel::internal::adapter::settingevents
