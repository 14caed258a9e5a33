// Interop with an independent Connect implementation: the Node.js packages
// @connectrpc/connect and @connectrpc/connect-node, in both directions, in both
// codecs, over loopback.
#include <gtest/gtest.h>

#include "quorl/v1/quorlv1connect/plugin.connect.h"
#include "shared/protocol/connect/curl_client.h"
#include "shared/protocol/connect/loopback_server.h"
#include "shared/protocol/connect/testing/node_peer.h"
#include "shared/protocol/connect/testing/services.h"

namespace quorl::shared::protocol::connect {
namespace {

namespace v1 = ::quorl::v1;
namespace q1c = ::quorl::v1::quorlv1connect;

testing::NodePeerPaths Paths() { return testing::NodePeerPaths::Of(QUORL_SOURCE_DIR, QUORL_PROTO_DESCRIPTOR_SET); }

TEST(InteropTest, NodeClientCallsOurServer) {
  auto paths = Paths();
  // A missing piece of the Node setup fails the test here, with its description in the output,
  // rather than skipping it.
  ASSERT_EQ(paths.Missing(), "");
  auto router = std::make_shared<Router>();
  // Each generated constructor yields a prefix with its handler, which the pair overload of Mount
  // takes whole.
  router->Mount(q1c::NewSearchServiceHandler(std::make_shared<testing::EchoSearch>()));
  router->Mount(q1c::NewLogServiceHandler(std::make_shared<testing::ThreeLogs>()));
  auto server = LoopbackServer::Start(router);
  ASSERT_TRUE(server) << server.error().Message();
  testing::NodePeer peer(paths, {"client", paths.descriptor_set, (*server)->BaseUrl()});
  ASSERT_TRUE(peer.started());
  // Read before the exit status is checked, so that each failure below can print the peer's own
  // report.
  const std::string out = peer.ReadAll();
  EXPECT_EQ(peer.Wait(), 0) << out;
  EXPECT_NE(out.find("done 0 failures"), std::string::npos) << out;
  // 2 codecs x (unary + stream + 16 codes).
  size_t oks = 0;
  // The first "ok " may open the output with no line feed before it; later ones must start a line.
  // "ok a\nok b" is found at 0, then at the line feed at 4, which counts 2.
  for (size_t at = out.find("ok "); at != std::string::npos; at = out.find("\nok ", at + 1)) ++oks;
  // "0 failures" would also hold for a peer that ran too few cases, so the successes are counted
  // too.
  EXPECT_EQ(oks, 36u) << out;
}

class NodeServerTest : public ::testing::TestWithParam<Codec> {};

TEST_P(NodeServerTest, OurClientCallsTheNodeServer) {
  auto paths = Paths();
  ASSERT_EQ(paths.Missing(), "");
  testing::NodePeer peer(paths, {"server", paths.descriptor_set});
  ASSERT_TRUE(peer.started());
  std::string line;
  ASSERT_TRUE(peer.ReadLine(line));
  ASSERT_TRUE(line.starts_with("PORT ")) << line;
  // The peer picks its port and reports it first; substr(5) drops "PORT ", so "PORT 4711" leaves
  // "4711".
  const std::string base = "http://127.0.0.1:" + line.substr(5);
  std::vector<Option> options;
  // Only JSON needs an option; the binary codec runs with the list empty.
  if (GetParam() == Codec::kJson) options.push_back(WithProtoJson());
  auto http = NewCurlClient();

  auto search = q1c::NewSearchServiceClient(http, base, options);
  Request<v1::SearchTextRequest> request;
  // Text outside ASCII shows that both codecs carry UTF-8 unharmed. The peer answers with the
  // query as text, the search id as path and the limit as match_line.
  request.mutable_msg()->set_query("grüße");
  request.mutable_msg()->set_search_id("id-7");
  request.mutable_msg()->set_limit(5);
  request.header().Set("x-echo", "e1");
  auto response = search->SearchText(base::Context::Background(), request);
  ASSERT_TRUE(response) << response.error().Message();
  ASSERT_EQ(response->msg().found_size(), 1);
  EXPECT_EQ(response->msg().found(0).text(), "grüße");
  EXPECT_EQ(response->msg().found(0).path(), "id-7");
  EXPECT_EQ(response->msg().found(0).match_line(), 5);
  EXPECT_EQ(response->header().GetOr("x-echo"), "e1");
  EXPECT_EQ(response->trailer().GetOr("x-echo-trailer"), "e1");

  for (Code code : kAllCodes) {
    // A query of this form makes the peer fail with the named code, so that every code and its
    // message cross the wire. The request is reused, its other fields and header unchanged.
    request.mutable_msg()->set_query("code:" + std::string(CodeName(code)));
    auto failed = search->SearchText(base::Context::Background(), request);
    ASSERT_FALSE(failed) << CodeName(code);
    EXPECT_EQ(CodeOf(failed.error()), code) << CodeName(code);
    EXPECT_EQ(MessageOf(failed.error()), "asked for " + std::string(CodeName(code)));
  }

  auto logs = q1c::NewLogServiceClient(http, base, options);
  auto stream = logs->WatchLogs(base::Context::Background(), Request<v1::WatchLogsRequest>());
  ASSERT_TRUE(stream) << stream.error().Message();
  std::vector<int64_t> times;
  while ((*stream)->Receive()) times.push_back((*stream)->Msg().entries(0).time_unix_ms());
  // Receive turns false for a failure as well as for a plain end, so the messages are checked
  // first and Err afterwards: an error that ends the stream must not cost the three entries sent
  // before it.
  EXPECT_EQ(times, (std::vector<int64_t>{1'000'000'000'000, 2'000'000'000'000, 3'000'000'000'000}));
  EXPECT_EQ(CodeOf((*stream)->Err()), Code::kUnavailable);
  EXPECT_EQ(MessageOf((*stream)->Err()), "three is all");

  // A path the Node server does not serve.
  auto lifecycle = q1c::NewPluginLifecycleServiceClient(http, base, options);
  auto missing = lifecycle->Ping(base::Context::Background(), Request<v1::PingRequest>());
  ASSERT_FALSE(missing);
  // No Connect error comes from a handler here; the client has to derive this code from the HTTP
  // answer.
  EXPECT_EQ(CodeOf(missing.error()), Code::kUnimplemented);

  // The peer serves until its stdin closes, so this must come before Wait.
  peer.CloseStdin();
  EXPECT_EQ(peer.Wait(), 0);
}

// The codec's name becomes part of the test's name, where gtest takes only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Codecs, NodeServerTest, ::testing::Values(Codec::kProto, Codec::kJson),
                         [](const auto& info) { return std::string(CodecName(info.param)); });

}  // namespace
}  // namespace quorl::shared::protocol::connect
