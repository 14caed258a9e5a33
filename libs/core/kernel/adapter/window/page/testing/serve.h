// The page handler of a test's page set on a loopback server, answering
// "not found" for whatever no route takes, as a window without an embedded
// interface does.
#pragma once

#include <memory>

#include "core/kernel/adapter/window/page/page.h"
#include "shared/protocol/connect/loopback_server.h"

namespace quorl::core::kernel::adapter::window::page::testing {

// Fails the calling test when the server cannot start.
std::unique_ptr<shared::protocol::connect::LoopbackServer> Serve(PageSet set);

}  // namespace quorl::core::kernel::adapter::window::page::testing
