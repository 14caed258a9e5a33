/*
 * Starts the fakehost program as a real child process and checks what a peer sees of it: the port
 * line, the permission and token checks, and the exit code. The port read from the child's
 * standard output gives the address for the RPC calls, and closing its standard input is what ends
 * it, so the steps depend on this order.
 */
#include <string>

#include <gtest/gtest.h>

#include "base/context.h"
#include "platform/process.h"
#include "quorl/v1/quorlv1connect/hostvault.connect.h"
#include "shared/protocol/connect/auth.h"
#include "shared/protocol/connect/curl_client.h"
#include "shared/protocol/connect/error.h"

namespace quorl::plugin::sdk::testing::fakehost {
namespace {

namespace connect = shared::protocol::connect;
namespace v1 = ::quorl::v1;

// The first line the program writes, without its line feed.
std::string FirstLine(platform::File& out) {
  std::string line;
  char c = 0;
  // Reads one byte at a time, so nothing after the line feed is taken from the pipe. The end of
  // the output, a read error or 64 characters also end the line.
  while (line.size() < 64) {
    auto n = out.Read(&c, 1);
    if (!n || *n == 0 || c == '\n') break;
    line += c;
  }
  return line;
}

TEST(FakeHostProgramTest, PrintsItsPortAndServesUntilItsInputEnds) {
  auto spawned = platform::Spawn({.program = QUORL_FAKEHOST,
                                  .args = {"--token=secret", "--plugin=acme.reader", "--permissions=vault:read"}});
  ASSERT_TRUE(spawned) << spawned.error().Message();
  const std::string line = FirstLine(spawned->stdout_reader);
  ASSERT_TRUE(line.starts_with("port ")) << line;
  // From "port 4312" this takes "4312", the part after the five characters of "port ".
  const std::string base = "http://127.0.0.1:" + line.substr(5);

  const auto ctx = base::Context::Background();
  auto as = [&](std::string token) {
    return v1::quorlv1connect::NewHostVaultServiceClient(
        connect::NewCurlClient(), base, {connect::WithInterceptors({connect::NewBearerTokenSender(std::move(token))})});
  };
  auto read = as("secret")->GetHostVault(ctx, connect::Request<v1::GetHostVaultRequest>());
  ASSERT_TRUE(read) << read.error().Message();
  EXPECT_EQ(read->msg().id(), "V1");
  v1::WriteFileRequest write;
  write.set_path("a.md");
  // The token is right, but the child was started with vault:read alone, so the write is denied
  // rather than unauthenticated.
  auto refused = as("secret")->WriteFile(ctx, connect::Request<v1::WriteFileRequest>(write));
  ASSERT_FALSE(refused);
  EXPECT_EQ(connect::CodeOf(refused.error()), connect::Code::kPermissionDenied);
  auto stranger = as("other")->GetHostVault(ctx, connect::Request<v1::GetHostVaultRequest>());
  ASSERT_FALSE(stranger);
  EXPECT_EQ(connect::CodeOf(stranger.error()), connect::Code::kUnauthenticated);

  // The child's main thread reads its input until it ends; while this end stays open the child
  // keeps serving and Wait has no exit to report.
  ASSERT_TRUE(spawned->stdin_writer.Close());
  auto status = spawned->process->Wait(ctx);
  ASSERT_TRUE(status) << status.error().Message();
  EXPECT_EQ(status->code, 0);
}

}  // namespace
}  // namespace quorl::plugin::sdk::testing::fakehost
