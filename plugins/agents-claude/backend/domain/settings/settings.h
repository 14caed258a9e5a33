// The Claude adapter's settings, as the host pushes them: the record every
// coding-agent adapter shares.
#pragma once

#include "plugin/agents/settings/settings.h"

namespace quorl::plugins::agents_claude::backend::domain::settings {

using Values = plugin::agents::settings::AdapterValues;
using Settings = plugin::agents::settings::AdapterSettings;

}  // namespace quorl::plugins::agents_claude::backend::domain::settings
