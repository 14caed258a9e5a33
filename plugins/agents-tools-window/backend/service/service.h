// The window tools plugin composed: five tools over the host's window and
// the note reader of the vault a call names, keeping nothing between calls.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "plugin/sdk/host/client.h"
#include "plugin/sdk/server/server.h"
#include "plugin/sdk/tools/tools.h"

namespace quorl::plugins::agents_tools_window::backend::service {

// The tool texts the model reads.
inline constexpr char kWindowSentence[] =
    "note_focus, source_focus and window_tab_activate change what the window shows, so call them only when the user "
    "asked to see that place.";

// The five tools in registry order. client may be null: the plugin then has
// no window and previews against an empty baseline unless given one.
base::Result<std::shared_ptr<plugin::sdk::tools::Registry>> Registry(
    std::shared_ptr<const plugin::sdk::host::Client> client);

// The program's mount step: the hosts' vault client when it
// can be made (the plugin still starts without one), then the registry.
base::Result<void> Mount(plugin::sdk::server::Server& server, const plugin::sdk::host::Hosts& hosts);

}  // namespace quorl::plugins::agents_tools_window::backend::service
