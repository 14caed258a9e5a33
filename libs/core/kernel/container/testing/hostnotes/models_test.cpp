/*
 * Calls FetchModelFile on a plugin window's host endpoint the way a plugin does, then checks the
 * reply, the file on disk and the window's log. The first test lends a registry that fetches from
 * a loopback HTTPS server, the second keeps the window's default registry, and the third takes the
 * service away. A refused address comes back in the reply's error field with an empty call code,
 * whereas a missing service shows in the call code itself.
 */
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/hash.h"
#include "base/testing/shell.h"
#include "base/testing/temp_tree.h"
#include "core/kernel/container/testing/hostnotes/models.h"
#include "core/kernel/adapter/plugin/hostendpoint/lent.h"
#include "core/kernel/adapter/plugin/hostendpoint/testing/calls.h"
#include "core/kernel/container/testing/hostnotes/window.h"
#include "quorl/v1/hostdependency.pb.h"

namespace quorl::core::kernel::container::testing::hostendpoint {
namespace {

namespace v1 = quorl::v1;
namespace he = adapter::plugin::hostendpoint;

using base::testing::ShellOutput;

// Fetched through the host's dependency downloads, the fetch logged in the
// window's log.
TEST(HostModelFilesTest, APinnedFileIsFetchedAndLoggedWithoutItsQuery) {
  const std::string body(30000, 'm');
  auto server = adapter::provision::testing::HttpsServer::Start();
  ASSERT_NE(server, nullptr);
  // The handler reads body by reference, so body is declared before the server and is destroyed
  // after it.
  server->Handle("/enc.onnx?signature=s3cret", [&](const adapter::provision::testing::Request& r, int) {
    return adapter::provision::testing::ServeFile(body, r);
  });
  // Declared before the window, so the folder is still there while the host that writes into it
  // shuts down.
  base::testing::TempTree models;
  PluginWindowRoad w({}, {.provisioning = std::make_unique<TestProvisioning>(
                              TestRegistry(models.Path("models").string(), server->ca_file()))});
  const std::string pin = base::Sha256Hex(body);
  v1::FetchModelFileRequest request;
  request.set_url(server->Url("/enc.onnx?signature=s3cret"));
  request.set_sha256(pin);
  auto fetched = w.Call<v1::FetchModelFileResponse>("HostDependencyService", "FetchModelFile", request, "p.read");
  ASSERT_EQ(fetched.code, "") << fetched.body;
  ASSERT_EQ(fetched.msg.error(), "") << fetched.body;
  ASSERT_NE(fetched.msg.path(), "");
  // Hashes the file at the returned path with an outside tool, so the check does not lean on the
  // registry's own digest test. The shell output keeps its line end, hence the added newline.
  EXPECT_EQ(ShellOutput("sha256sum '" + fetched.msg.path() + "' | cut -d' ' -f1"), pin + "\n");

  // The window's log holds its own entries too; the fetch's is one of them,
  // and no entry holds the query.
  std::vector<domain::logs::Entry> fetches;
  for (const auto& entry : w.road().host().config().log->List()) {
    if (entry.Message == "a plugin fetched a model file") fetches.push_back(entry);
    EXPECT_EQ(entry.Message.find("s3cret"), std::string::npos) << entry.Message;
    for (const auto& [key, value] : entry.Properties) {
      EXPECT_EQ(value.find("s3cret"), std::string::npos) << entry.Message << ": " << key;
    }
  }
  ASSERT_EQ(fetches.size(), 1u);
  EXPECT_EQ(fetches[0].Properties.at("plugin"), "p.read");
  EXPECT_EQ(fetches[0].Properties.at("scheme"), "https");
  EXPECT_EQ(fetches[0].Properties.at("path"), "/enc.onnx");
}

// Refused by the real host's own registry, before any fetch.
TEST(HostModelFilesTest, APlainHttpAddressIsRefusedInTheReply) {
  PluginWindowRoad w({});
  const std::string pin = base::Sha256Hex(std::string(30000, 'm'));
  // Both cases ask for the same http address and differ in the digest alone: without one the
  // refusal is the general HTTPS message, with one it quotes the address.
  const struct {
    std::string sha256;
    std::string error;
  } cases[] = {
      {"", "invalid dependency: model file source must use HTTPS"},
      {pin, "invalid dependency: model file sourceUrl \"http://models.example/enc.onnx\" is not an https address"},
  };
  for (const auto& c : cases) {
    v1::FetchModelFileRequest request;
    request.set_url("http://models.example/enc.onnx");
    request.set_sha256(c.sha256);
    auto refused = w.Call<v1::FetchModelFileResponse>("HostDependencyService", "FetchModelFile", request, "p.read");
    EXPECT_EQ(refused.code, "") << refused.body;
    EXPECT_EQ(refused.msg.path(), "");
    EXPECT_EQ(refused.msg.error(), c.error);
  }
}

TEST(HostModelFilesTest, WithoutTheServiceTheCallIsUnavailable) {
  PluginWindowRoad host({}, {.lent = [](he::Lent& lent) { lent.Models = nullptr; }});
  const std::string token = host.Token("p.read");
  // The token is a valid one for p.read, so the answer comes from the null Models pointer and not
  // from a failed login.
  auto answer = he::testing::Call(host.road().EndpointPort(), "/quorl.v1.HostDependencyService/FetchModelFile",
                                  "Bearer " + token, "{}");
  EXPECT_EQ(answer.code, "unavailable") << answer.body;
  EXPECT_NE(answer.body.find("the host has no dependency service"), std::string::npos);
}

}  // namespace
}  // namespace quorl::core::kernel::container::testing::hostendpoint
