// The update check's JSON methods served in this process, over a real feed
// client against a release feed on loopback, signed with a key of this run.
#include "tools-updater/backend/service/service.h"

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/format.h"
#include "base/testing/eventually.h"
#include "plugin/sdk/server/logs/logs.h"
#include "plugin/sdk/server/testing/serving.h"
#include "shared/protocol/connect/curl_client.h"
#include "tools-updater/backend/domain/release/release.h"
#include "tools-updater/backend/domain/signature/testing/keypair.h"
#include "tools-updater/backend/internal/adapter/feed/feed.h"
#include "tools-updater/backend/internal/adapter/feed/testing/feedserver.h"

namespace {

namespace service = quorl::plugins::tools_updater::backend::service;
namespace release = quorl::plugins::tools_updater::backend::domain::release;
namespace signature = quorl::plugins::tools_updater::backend::domain::signature;
namespace feed = quorl::plugins::tools_updater::backend::internal::adapter::feed;
namespace servertesting = quorl::plugin::sdk::server::testing;
namespace connect = quorl::shared::protocol::connect;
using nlohmann::json;
using quorl::base::Context;

// Sixty-four hex digits, the length of a SHA-256 in text; nothing in these tests downloads a file
// to compare it with.
const std::string kSum = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string kCheck = R"({"app":{"version":"2026.11.8","build":2385,"platform":"linux"}})";

// Counts release requests in a counter owned by the fixture, since the releaser itself is moved
// into the service. The counter is atomic because the server's threads raise it while the test
// reads it.
class CountingReleaser final : public quorl::plugin::sdk::process::Releaser {
 public:
  explicit CountingReleaser(std::atomic<int>& count) : count_(count) {}
  quorl::base::Result<void> Release(const Context&) override {
    ++count_;
    return quorl::base::Ok();
  }

 private:
  std::atomic<int>& count_;
};

// Runs the service on a server inside the test process. The order of members matters: serving is
// built last and destroyed first, so the feed, key and counter that its mount refers to outlive
// it.
struct Fixture {
  feed::testing::FeedServer feed;
  signature::testing::KeyPair key;
  std::atomic<int> releases{0};
  servertesting::Serving serving{[this](quorl::plugin::sdk::server::Server& s) {
    return service::MountWith(s, service::NewFeedFetcher(connect::NewCurlClient()),
                              std::make_unique<CountingReleaser>(releases), key.Public());
  }};

  Fixture() { EXPECT_TRUE(serving.Start()); }

  servertesting::Reply Post(const std::string& method, const std::string& body) {
    return servertesting::Send("POST", serving.BaseUrl() + "/qx.quorl.tools.updater/" + method, body,
                               {servertesting::Bearer(), {"Content-Type", "application/json"}});
  }
  // A failed push leaves only this method, because ASSERT returns from the function it stands in;
  // the test itself goes on.
  void Configure(const std::map<std::string, std::string>& values) {
    connect::Request<quorl::v1::ConfigureRequest> push;
    for (const auto& [k, v] : values) (*push.mutable_msg()->mutable_values())[k] = v;
    ASSERT_TRUE(servertesting::Lifecycle(serving.BaseUrl())->Configure(Context::Background(), push));
  }
  // Signs the exact bytes that are served, and puts the signature at the path with ".sig" added,
  // where the checker looks for it.
  void ServeSigned(const std::string& path, const std::string& body) {
    feed.Put(path, body);
    feed.Put(path + ".sig", key.Sign(body));
  }
};

// A release newer than the one in kCheck, with two Linux x64 files. The archive comes first and
// the package second, so a test that expects the .deb shows that the choice does not simply take
// the first match.
std::string Manifest2400() {
  return quorl::base::Sprintf(
      R"({"version":"2026.11.9","build":2400,"commit":"a1b2c3d","channel":"stable","released":"2026-12-01T10:00:00Z",)"
      R"("files":[{"name":"quorl-2026.11.9.tar.gz","platform":"linux","arch":"x64","kind":"tar.gz",)"
      R"("url":"https://dl.example/q.tar.gz","size":7,"sha256":"%s"},)"
      R"({"name":"quorl_2026.11.9_amd64.deb","platform":"linux","arch":"x64","kind":"deb",)"
      R"("url":"https://dl.example/q.deb","size":9,"sha256":"%s"}]})",
      kSum, kSum);
}

// Follows the whole good path: settings, manifest, signature, comparison, reply, and then the same
// answer from GetStatus.
TEST(UpdaterService, ASignedNewerReleaseOnACustomChannelIsAvailable) {
  Fixture f;
  f.ServeSigned("/feed/latest.json", Manifest2400());
  f.Configure({{"channel", "custom"}, {"endpoint", f.feed.Url("/feed/latest.json")}});
  auto reply = f.Post("Check", kCheck);
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(f.releases.load(), 1);  // asked before the answer went out
  // The notes and download addresses come from constants of the release domain, as the manifest
  // has neither: the notes address is the prefix with "2026.11.9" added. The file's platform is in
  // the manifest but not in the reply.
  const json want = {
      {"state", "available"},
      {"update",
       {{"version", "2026.11.9"},
        {"build", 2400},
        {"channel", "stable"},
        {"releasedAt", "2026-12-01T10:00:00Z"},
        {"notesUrl", std::string(release::kNotesPrefix) + "2026.11.9"},
        {"downloadUrl", std::string(release::kDownloadPage)},
        {"file",
         {{"name", "quorl_2026.11.9_amd64.deb"}, {"arch", "x64"}, {"kind", "deb"}, {"url", "https://dl.example/q.deb"},
          {"size", 9}, {"sha256", kSum}}}}}};
  EXPECT_EQ(json::parse(reply.body), want);
  auto requests = f.feed.Requests();
  // The manifest is fetched first and its signature second; the later GetStatus must leave this
  // count at 2.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/feed/latest.json");
  EXPECT_EQ(requests[1].path, "/feed/latest.json.sig");

  auto status = f.Post("GetStatus", "");
  ASSERT_EQ(status.status, 200);
  EXPECT_EQ(json::parse(status.body), want);
  EXPECT_EQ(f.feed.Requests().size(), 2u);
  EXPECT_EQ(f.releases.load(), 1);
}

// Runs each kind of bad feed through one service, so every case also shows that the answer of the
// case before has been dropped.
TEST(UpdaterService, FeedsThatCannotBeReadAreUnreachableAndEachCheckReleasesOnce) {
  Fixture f;
  std::mutex mu;  // the server's threads write the lines
  std::vector<std::string> lines;
  quorl::plugin::sdk::server::logs::SetDiagnosticSink([&](std::string_view line) {
    std::lock_guard lock(mu);
    lines.emplace_back(line);
  });
  f.feed.Put("/missing.json", "", 404);
  std::string big = Manifest2400();
  // Inserted before the closing brace, so the manifest stays valid JSON and is signed as served.
  // The notes alone take up kMaxBodyBytes, which leaves size as the reason it is refused.
  big.insert(big.size() - 1, ",\"notes\":\"" + std::string(feed::kMaxBodyBytes, 'x') + "\"");
  f.ServeSigned("/big.json", big);
  f.feed.Put("/unsigned.json", Manifest2400());
  const std::string hostAndPath = f.feed.Url("/missing.json").substr(std::string("http://").size());
  // The request counts tell how far a check got: 0 when the address is refused or empty, 1 when
  // the manifest could not be fetched and the signature was not tried, 2 when the signature was
  // asked for as well.
  struct Case {
    std::string endpoint;
    size_t requests;  // that reach the feed
    std::string problem;
  } cases[] = {
      {f.feed.Url("/missing.json"), 1, "unreachable"},
      {f.feed.Url("/big.json"), 1, "unreachable"},
      {f.feed.Url("/unsigned.json"), 2, "unverified"},
      {"ftp://" + hostAndPath, 0, "unreachable"},
      {hostAndPath, 0, "unreachable"},
      {"", 0, "noFeed"},
  };
  int checks = 0;
  for (const auto& c : cases) {
    // The feed's record only grows, so the requests of one case are the difference from this
    // count.
    const size_t before = f.feed.Requests().size();
    f.Configure({{"channel", "custom"}, {"endpoint", c.endpoint}});
    // "unchecked" depends on the endpoint differing from the case before. Two neighbouring cases
    // with the same endpoint would keep the stored answer, and this line would fail.
    EXPECT_EQ(json::parse(f.Post("GetStatus", "{}").body), (json{{"state", "unchecked"}})) << c.endpoint;
    auto reply = f.Post("Check", kCheck);
    ++checks;
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(json::parse(reply.body), (json{{"state", "unreachable"}, {"problem", c.problem}})) << c.endpoint;
    EXPECT_EQ(json::parse(f.Post("GetStatus", "{}").body), json::parse(reply.body)) << c.endpoint;
    EXPECT_EQ(f.feed.Requests().size() - before, c.requests) << c.endpoint;
    EXPECT_EQ(f.releases.load(), checks);
  }
  // The sink refers to mu and lines, which are destroyed before f and its running server, so it
  // has to be taken out before the test ends.
  quorl::plugin::sdk::server::logs::SetDiagnosticSink({});
  std::lock_guard lock(mu);
  // The other cases end before any signature is looked at, so they write no such line.
  ASSERT_EQ(lines.size(), 1u);  // only the unsigned feed
  EXPECT_NE(lines[0].find("the release feed's signature does not verify"), std::string::npos) << lines[0];
}

// Covers refusals from two places: the checker, whose messages are compared, and the decoding of
// the body, where the status and code are enough.
TEST(UpdaterService, RefusedChecksAnswerTheirCodes) {
  Fixture f;
  auto early = f.Post("Check", kCheck);
  EXPECT_EQ(early.status, 412);
  EXPECT_EQ(json::parse(early.body), (json{{"code", "failed_precondition"}, {"message", "the plugin is not configured"}}));
  EXPECT_EQ(f.releases.load(), 1);

  // With an empty endpoint nothing is fetched, so the request alone decides between 400 and 200.
  f.Configure({{"channel", "custom"}, {"endpoint", ""}});
  // The first three bodies decode well and are refused by the checker: "macos" is not the name it
  // knows, a build of -1 is below zero, and a version of one space is empty once trimmed. The rest
  // fail on the type of a member, on the shape of the body, or as broken JSON.
  struct Case {
    std::string body;
    std::string message;  // "" when only the status is checked
  } cases[] = {
      {R"({"app":{"version":"2026.11.8","build":2385,"platform":"macos"}})", "unknown platform macos"},
      {R"({"app":{"version":"2026.11.8","build":-1,"platform":"linux"}})", "the running version is unknown"},
      {R"({"app":{"version":" ","build":2385,"platform":"windows"}})", "the running version is unknown"},
      {R"({"app":{"version":"2026.11.8","build":2385.5,"platform":"linux"}})", ""},
      {R"({"app":{"version":2026,"build":2385,"platform":"linux"}})", ""},
      {R"({"app":[]})", ""},
      {"[1]", ""},
      {"{", ""},
  };
  for (const auto& c : cases) {
    auto reply = f.Post("Check", c.body);
    EXPECT_EQ(reply.status, 400) << c.body;
    auto answer = json::parse(reply.body);
    EXPECT_EQ(answer["code"], "invalid_argument") << c.body;
    if (!c.message.empty()) {
      EXPECT_EQ(answer["message"], c.message) << c.body;
    }
  }
  EXPECT_EQ(f.Post("GetStatus", "[1]").status, 400);
  // Member names match whatever their case; if "APP" were missed, the platform would be empty and
  // the check refused. It also marks the lower end of the build range, where 0 passes and -1 does
  // not.
  auto accepted = f.Post("Check", R"({"APP":{"Version":"2026.11.8","build":0,"platform":"darwin"}})");
  EXPECT_EQ(accepted.status, 200) << accepted.body;
}

// A first check stores "available"; a second one hangs on the manifest and loses its caller. The
// stored answer must survive, and the second check must still release the process.
TEST(UpdaterService, ACheckWhoseCallerLeavesEndsItsFetchAndKeepsTheAnswerBefore) {
  Fixture f;
  f.ServeSigned("/feed/latest.json", Manifest2400());
  f.Configure({{"channel", "custom"}, {"endpoint", f.feed.Url("/feed/latest.json")}});
  ASSERT_EQ(json::parse(f.Post("Check", kCheck).body)["state"], "available");
  ASSERT_EQ(f.releases.load(), 1);

  // The path keeps its signed answer, but the hold takes precedence from here on.
  f.feed.Hold("/feed/latest.json");
  {
    auto [ctx, cancel] = quorl::base::WithCancel(Context::Background());
    // Built by hand because the call has to run under a context the test can cancel.
    connect::HttpClientRequest request;
    request.url = f.serving.BaseUrl() + "/qx.quorl.tools.updater/Check";
    request.body = kCheck;
    request.header.Add("Authorization", std::string("Bearer ") + servertesting::kToken);
    request.header.Add("Content-Type", "application/json");
    std::thread caller([&, ctx = ctx] { (void)connect::NewCurlClient()->Do(ctx, std::move(request)); });
    // Two requests belong to the first check, for manifest and signature; the third is the held
    // manifest of the second.
    f.feed.WaitForRequests(3);  // the check is fetching
    cancel();
    caller.join();
  }
  // The check ends once the fetch does, and releases the process then; a
  // fetch left to its own time limit would store "unreachable" instead.
  EXPECT_TRUE(quorl::base::testing::Eventually([&] { return f.releases.load() == 2; }, std::chrono::seconds(30)));
  // Waiting for the release first makes this read meaningful: the release follows the end of the
  // check, so whatever that check was going to store is stored by now.
  EXPECT_EQ(json::parse(f.Post("GetStatus", "{}").body)["state"], "available");
}

}  // namespace
