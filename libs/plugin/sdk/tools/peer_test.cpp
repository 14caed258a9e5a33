// The tool service called by an independent Connect implementation.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/format.h"
#include "base/json.h"
#include "plugin/sdk/tools/testing/sample_tools.h"
#include "plugin/sdk/tools/tools.h"
#include "shared/protocol/connect/auth.h"
#include "shared/protocol/connect/loopback_server.h"
#include "shared/protocol/connect/testing/node_peer.h"

namespace quorl::plugin::sdk::tools {
namespace {

namespace connect = shared::protocol::connect;

constexpr char kToken[] = "tok-node-5";

// What Mount is given to attach the tool service: the options for its handlers, here a bearer
// token check, and a place to register them.
struct TestServer {
  std::vector<connect::Option> HandlerOptions() const {
    return {connect::WithInterceptors({connect::NewBearerTokenCheck(kToken, "missing or wrong token")})};
  }
  void Register(std::string prefix, std::shared_ptr<connect::HttpHandler> handler) {
    router->Mount(std::move(prefix), std::move(handler));
  }
  // Shared, because the loopback server is started with the same router that Register mounts
  // handlers on.
  std::shared_ptr<connect::Router> router = std::make_shared<connect::Router>();
};

// The result goes in unquoted, so it must already be JSON: an object from ResultJson, or null for
// a call that failed.
std::string CallJson(const std::string& codec, const std::string& name, int error, const std::string& result) {
  return base::Sprintf(R"({"codec":"%s","op":"call","name":"%s","error":%d,"result":%s})", codec, name, error, result);
}

// Both text and structured are written as JSON strings, so structured is JSON text inside a string
// and its quotes are escaped.
std::string ResultJson(const std::string& text, const std::string& structured, bool is_error) {
  return base::Sprintf(R"({"text":%s,"structured":%s,"isError":%s})", base::JsonString(text),
                       base::JsonString(structured), is_error ? "true" : "false");
}

TEST(ToolPeerTest, AConnectNodeCallerListsAndCallsTools) {
  auto paths = connect::testing::NodePeerPaths::Of(QUORL_SOURCE_DIR, QUORL_PROTO_DESCRIPTOR_SET);
  paths.script = std::string(QUORL_SOURCE_DIR) + "/libs/plugin/sdk/tools/testing/tool_peer.cjs";
  // The peer needs things outside this program. Without them the test is skipped with the reason,
  // not failed.
  if (std::string missing = paths.Missing(); !missing.empty()) GTEST_SKIP() << missing;

  TestServer server;
  // The tools are mounted before the server starts, so the peer finds them from its first request.
  Mount(server, testing::SampleRegistry());
  auto loopback = connect::LoopbackServer::Start(server.router);
  ASSERT_TRUE(loopback) << loopback.error().Message();
  connect::testing::NodePeer peer(paths, {QUORL_PROTO_DESCRIPTOR_SET, (*loopback)->BaseUrl(), kToken});
  ASSERT_TRUE(peer.started());
  std::vector<std::string> lines;
  // Reads until the peer has no more lines, and then asks for its exit status.
  for (std::string line; peer.ReadLine(line);) lines.push_back(line);
  EXPECT_EQ(peer.Wait(), 0);

  std::string listed;
  // Gives "f/3.md" to "f/12.md", ten quoted names with a comma before each but the first.
  for (int i = 3; i <= 12; ++i) listed += base::Sprintf("%s\"f/%d.md\"", i == 3 ? "" : ",", i);
  std::vector<std::string> want;
  // Six lines per codec, first proto and then json. The vectors are compared whole, so the order
  // must match the order in which the script makes its calls.
  for (std::string codec : {"proto", "json"}) {
    want.push_back(base::Sprintf(
        R"({"codec":"%s","op":"list","names":["note_read","note_list","link_check","vault_ping","any_args"]})", codec));
    want.push_back(CallJson(codec, "note_read", 0,
                        ResultJson("", R"({"path":"a.md","title":"Topic","tags":["a"],"aliases":null,"score":2})", false)));
    // The codecs write an unset enumeration and result differently, not the values.
    want.push_back(CallJson(codec, "note_read", 2, "null"));
    // A tool that fails by itself is still a completed call: error is 0 and the result carries the
    // message with isError true. A refused call, as in the next line, has a nonzero error and no
    // result.
    want.push_back(CallJson(codec, "note_read", 0, ResultJson("note_read: no note at missing.md", "", true)));
    want.push_back(CallJson(codec, "note_write", 1, "null"));
    want.push_back(CallJson(codec, "note_list", 0, ResultJson("[" + listed + "]", "", false)));
  }
  EXPECT_EQ(lines, want);
}

}  // namespace
}  // namespace quorl::plugin::sdk::tools
