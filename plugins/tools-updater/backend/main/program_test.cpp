// The update check program as a process of its own, as the host runs it,
// against a stand-in host and a release feed on loopback. Its built-in key
// is the publisher's, so no feed signed here verifies: what is seen end to
// end is the refusal; the accepted feed is seen through the service's own
// tests, where the key is handed in.
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/testing/plugin_program.h"
#include "plugin/catalog/manifestjson/reader.h"
#include "plugin/sdk/server/hostcall/hostcall.h"
#include "plugin/sdk/server/testing/host.h"
#include "plugin/sdk/server/testing/serving.h"
#include "tools-updater/backend/domain/signature/testing/keypair.h"
#include "tools-updater/backend/internal/adapter/feed/testing/feedserver.h"

namespace {

namespace servertesting = quorl::plugin::sdk::server::testing;
namespace signature = quorl::plugins::tools_updater::backend::domain::signature;
namespace feed = quorl::plugins::tools_updater::backend::internal::adapter::feed;
namespace connect = quorl::shared::protocol::connect;
using nlohmann::json;
using quorl::base::Context;

// A well-formed check from a release older than the feed's: build 2385 against 2400 in the
// manifest below.
const std::string kCheck = R"({"app":{"version":"2026.11.8","build":2385,"platform":"linux"}})";

struct Program {
  quorl::platform::testing::PluginProgram process;

  // The extra variables are added to the environment the SDK gives a child. The token passed to
  // Start is the one Post sends as its bearer.
  explicit Program(std::vector<std::string> env)
      : process(QUORL_UPDATER_PROGRAM, quorl::plugin::sdk::server::hostcall::GetChildEnvironment(), std::move(env)) {
    EXPECT_TRUE(process.Start(servertesting::kToken));
  }
  servertesting::Reply Post(const std::string& method, const std::string& body) {
    return servertesting::Send("POST", process.Url() + "/qx.quorl.tools.updater/" + method, body,
                               {servertesting::Bearer(), {"Content-Type", "application/json"}});
  }
  // Pushes the settings over the lifecycle service, as a host would. The ASSERT leaves only this
  // method when it fails; the calling test runs on.
  void Configure(const std::map<std::string, std::string>& values) {
    connect::Request<quorl::v1::ConfigureRequest> push;
    for (const auto& [k, v] : values) (*push.mutable_msg()->mutable_values())[k] = v;
    ASSERT_TRUE(servertesting::Lifecycle(process.Url())->Configure(Context::Background(), push));
  }
};

// Counts occurrences that do not overlap: "aa" is found twice in "aaaa". part must not be empty,
// or the search would never move forward.
size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// Walks one process through its states in order: not configured, a feed whose signature does not
// match, then an address that is refused. The release count grows by one per Check and not at all
// for GetStatus.
TEST(UpdaterProgram, AFeedSignedByAnotherKeyIsUnreachableAndEveryCheckReleasesTheProcess) {
  servertesting::StandInHost host;
  feed::testing::FeedServer feedServer;
  signature::testing::KeyPair stranger;
  const std::string manifest = R"({"version":"2026.11.9","build":2400,"channel":"stable"})";
  feedServer.Put("/latest.json", manifest);
  // The signature is a proper one for this manifest, but made with a key generated for this run,
  // so what is refused is the key and not a missing file.
  feedServer.Put("/latest.json.sig", stranger.Sign(manifest));
  // The host must be up first, since its port goes into the environment. Declared last, the
  // process is also destroyed before the host and the feed it talks to.
  Program program({"QUORL_HOST_PORT=" + host.Port()});

  auto early = program.Post("Check", kCheck);
  EXPECT_EQ(early.status, 412);
  EXPECT_EQ(json::parse(early.body), (json{{"code", "failed_precondition"}, {"message", "the plugin is not configured"}}));
  // Even a check refused for want of settings asks for its release, so the count starts at 1.
  ASSERT_EQ(host.Releases().size(), 1u);
  EXPECT_EQ(host.Releases()[0].authorization, std::string("Bearer ") + servertesting::kToken);

  program.Configure({{"channel", "custom"}, {"endpoint", feedServer.Url("/latest.json")}});
  auto forged = program.Post("Check", kCheck);
  ASSERT_EQ(forged.status, 200) << forged.body;
  // Read but not trusted, whether or not the build has a key.
  EXPECT_EQ(json::parse(forged.body), (json{{"state", "unreachable"}, {"problem", "unverified"}}));
  // The signature is fetched only by a build that has a key to check it with.
  const size_t fetches = std::string_view(QUORL_UPDATER_FEED_KEY).empty() ? 1 : 2;
  auto requests = feedServer.Requests();
  ASSERT_EQ(requests.size(), fetches);
  EXPECT_EQ(requests[0].path, "/latest.json");
  if (fetches == 2) {
    EXPECT_EQ(requests[1].path, "/latest.json.sig");
  }
  EXPECT_EQ(host.Releases().size(), 2u);

  const std::string hostAndPath = feedServer.Url("/latest.json").substr(std::string("http://").size());
  program.Configure({{"channel", "custom"}, {"endpoint", "ftp://" + hostAndPath}});
  // The new endpoint makes a different selection, which drops the "unverified" answer stored by
  // the check before.
  EXPECT_EQ(json::parse(program.Post("GetStatus", "").body), (json{{"state", "unchecked"}}));
  EXPECT_EQ(json::parse(program.Post("Check", kCheck).body), (json{{"state", "unreachable"}, {"problem", "unreachable"}}));
  // The ftp address fails inside the client, so the feed still has the requests of the forged
  // check and no more.
  EXPECT_EQ(feedServer.Requests().size(), fetches);
  EXPECT_EQ(host.Releases().size(), 3u);
  // GetStatus repeats the stored answer of the last check; it neither fetches nor releases.
  EXPECT_EQ(json::parse(program.Post("GetStatus", "{}").body), (json{{"state", "unreachable"}, {"problem", "unreachable"}}));
  EXPECT_EQ(host.Releases().size(), 3u);

  auto ended = program.process.Stop();
  EXPECT_EQ(ended.code, 0) << ended.stderr_text;
  // The ftp check stops before any signature is looked at and the first check before any fetch, so
  // the one line belongs to the forged feed.
  EXPECT_EQ(Count(ended.stderr_text, "the release feed's signature does not verify"), 1u) << ended.stderr_text;
}

// With no QUORL_HOST_PORT passed in there is no host to ask for a release, and checks must still
// be answered. A custom channel without an endpoint gives an empty address, hence "noFeed" and no
// network use.
TEST(UpdaterProgram, ServesWithoutAHostEndpoint) {
  Program program({});
  program.Configure({{"channel", "custom"}});
  auto reply = program.Post("Check", kCheck);
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(json::parse(reply.body), (json{{"state", "unreachable"}, {"problem", "noFeed"}}));
  auto ended = program.process.Stop();
  EXPECT_EQ(ended.code, 0) << ended.stderr_text;
}

// Reads the manifest file through the catalog's own reader, so an edit that the catalog would
// refuse fails here.
TEST(UpdaterProgram, ItsManifestReadsAsAPluginManifest) {
  auto manifest = quorl::plugin::catalog::manifestjson::ReadFile(QUORL_UPDATER_MANIFEST);
  ASSERT_TRUE(manifest) << manifest.error().Message();
}

}  // namespace
