/*
 * Starts a loopback server over a page set for tests.
 */
#include "core/kernel/adapter/window/page/testing/serve.h"

#include <gtest/gtest.h>

#include <utility>

namespace quorl::core::kernel::adapter::window::page::testing {

namespace connect = shared::protocol::connect;

std::unique_ptr<connect::LoopbackServer> Serve(PageSet set) {
  auto server = connect::LoopbackServer::Start(
      NewHandler(std::move(set), connect::HandlerFunc([](auto&, auto& response) { connect::WriteNotFound(response); })));
  // This check records a failure but does not stop the test, so the caller still runs on and gets
  // null.
  EXPECT_TRUE(server) << server.error().Message();
  return server ? std::move(*server) : nullptr;
}

}  // namespace quorl::core::kernel::adapter::window::page::testing
