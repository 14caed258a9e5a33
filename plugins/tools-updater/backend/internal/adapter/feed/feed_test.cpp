/*
 * Runs the feed client against an HTTP server on loopback and checks both sides: the result Fetch
 * hands back, and the requests the server recorded. The server is what proves the negative cases,
 * since a refused address has to leave its record empty. Failures are told apart by error identity
 * where there is one, and otherwise by the prefix of the message, which names the stage that
 * failed. The last test needs a second thread, because Fetch blocks its caller until the answer, a
 * cancel or the time limit.
 */
#include "tools-updater/backend/internal/adapter/feed/feed.h"

#include <algorithm>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/error.h"
#include "shared/protocol/connect/curl_client.h"
#include "tools-updater/backend/internal/adapter/feed/testing/feedserver.h"

namespace {

namespace feed = quorl::plugins::tools_updater::backend::internal::adapter::feed;
using quorl::base::Context;

// Builds a fresh client over its own curl client; tests that don't care about time get the
// production limit, and the cancelling test passes a short one.
feed::Client NewClient(std::chrono::milliseconds limit = feed::kFetchTimeLimit) {
  return feed::Client(quorl::shared::protocol::connect::NewCurlClient(), limit);
}

TEST(Feed, FetchesTheBodyOfAGetWithOnlyTheAcceptHeaderOfItsOwn) {
  feed::testing::FeedServer server;
  server.Put("/latest.json", R"({"version":"1"})");
  auto body = NewClient().Fetch(Context::Background(), server.Url("/latest.json"));
  ASSERT_TRUE(body) << body.error().Message();
  EXPECT_EQ(*body, R"({"version":"1"})");
  auto seen = server.Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].accept, "application/json");
  // Header names are case-insensitive in HTTP, so a plain string comparison could miss a
  // lower-case "authorization".
  for (const auto& name : seen[0].headerNames) {
    EXPECT_FALSE(quorl::shared::protocol::connect::EqualFold(name, "Authorization")) << name;
    EXPECT_FALSE(quorl::shared::protocol::connect::EqualFold(name, "Cookie")) << name;
  }
}

TEST(Feed, AnswersOtherThanAWhole200BodyOfAtMostOneMebibyteFail) {
  feed::testing::FeedServer server;
  server.Put("/missing.json", "{}", 404);
  server.Put("/moved.json", "{}", 302);
  // This body and the next pin the limit from both sides: kMaxBodyBytes + 1 bytes must fail, and
  // exactly kMaxBodyBytes must arrive whole.
  server.Put("/big.json", std::string(feed::kMaxBodyBytes + 1, ' '));
  server.Put("/full.json", std::string(feed::kMaxBodyBytes, ' '));
  auto client = NewClient();

  auto missing = client.Fetch(Context::Background(), server.Url("/missing.json"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(quorl::base::Is(missing.error(), feed::ErrNot200()));
  EXPECT_EQ(missing.error().Message(), "the endpoint did not answer 200: 404");
  auto moved = client.Fetch(Context::Background(), server.Url("/moved.json"));
  ASSERT_FALSE(moved);
  EXPECT_TRUE(quorl::base::Is(moved.error(), feed::ErrNot200()));  // redirects are not followed

  auto big = client.Fetch(Context::Background(), server.Url("/big.json"));
  ASSERT_FALSE(big);
  // The prefix shows that the failure came while reading the body, not from the status, which is
  // 200 here.
  EXPECT_TRUE(big.error().Message().starts_with("read release manifest: ")) << big.error().Message();
  auto full = client.Fetch(Context::Background(), server.Url("/full.json"));
  ASSERT_TRUE(full) << full.error().Message();
  EXPECT_EQ(full->size(), feed::kMaxBodyBytes);
}

TEST(Feed, AddressesThatAreNoWebAddressSendNothing) {
  feed::testing::FeedServer server;
  server.Put("/latest.json", "{}");
  const std::string hostAndPath = server.Url("/latest.json").substr(std::string("http://").size());
  for (const std::string& address : {"ftp://" + hostAndPath, hostAndPath, std::string(), std::string("http://"),
                                     std::string("http:///latest.json"), "http://" + hostAndPath + " x",
                                     std::string("file:///etc/passwd")}) {
    auto fetched = NewClient().Fetch(Context::Background(), address);
    ASSERT_FALSE(fetched) << address;
    EXPECT_TRUE(quorl::base::Is(fetched.error(), feed::ErrNotWebAddress())) << address;
    EXPECT_TRUE(fetched.error().Message().starts_with("the endpoint is not a web address: \"")) << address;
  }
  // Several of the addresses point at the running server and a path it does answer, so a request
  // let through by mistake would show up here.
  EXPECT_TRUE(server.Requests().empty());

  // The scheme is matched without regard to case. The count of 1 below is this fetch alone, as the
  // refused ones left no record.
  auto upper = NewClient().Fetch(Context::Background(), "HTTP://" + hostAndPath);
  EXPECT_TRUE(upper) << upper.error().Message();
  EXPECT_EQ(server.Requests().size(), 1u);
}

TEST(Feed, CancellingTheCallerOrTheTimeLimitEndsAHangingFetch) {
  feed::testing::FeedServer server;
  server.Hold("/slow.json");
  {
    auto [ctx, cancel] = quorl::base::WithCancel(Context::Background());
    // Starts as an empty success just to have a value; the thread overwrites it, and it may be
    // read only after join().
    quorl::base::Result<std::string> fetched = std::string();
    std::thread caller([&, ctx = ctx] { fetched = NewClient().Fetch(ctx, server.Url("/slow.json")); });
    // Cancelling before the request has arrived could end the fetch before it hangs, and the test
    // would no longer show that a waiting transfer is cut off.
    server.WaitForRequests(1);
    cancel();
    caller.join();
    ASSERT_FALSE(fetched);
    EXPECT_TRUE(fetched.error().Message().starts_with("request release manifest: ")) << fetched.error().Message();
  }
  // The background context is never cancelled, so the 100 ms limit is what has to end this fetch
  // on the held path.
  auto limited = NewClient(std::chrono::milliseconds(100)).Fetch(Context::Background(), server.Url("/slow.json"));
  ASSERT_FALSE(limited);
  EXPECT_TRUE(quorl::base::Is(limited.error(), quorl::base::ErrDeadlineExceeded())) << limited.error().Message();
}

}  // namespace
