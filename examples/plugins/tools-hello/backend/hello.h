// The hello plugin's services: one command, "hello.note", that writes
// "Hello.md" into the vault the window shows.
#pragma once

#include "base/result.h"
#include "plugin/sdk/host/hosts/hosts.h"
#include "plugin/sdk/server/server.h"

namespace hello {

quorl::base::Result<void> Mount(quorl::plugin::sdk::server::Server& server,
                                const quorl::plugin::sdk::host::Hosts& hosts);

}  // namespace hello
