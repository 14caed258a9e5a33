/*
 * Posts real requests to a served API and compares whole replies, so that status, escaping, key
 * order and event framing are all pinned. TestApi mounts three routes whose behaviour the posted
 * Query steers: its text picks the failure, n the number of events, and fail the way a stream
 * ends. EndStream, FindMember and the name checks are tested directly, without a running server.
 */
#include "plugin/sdk/server/api.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/format.h"
#include "base/testing/deep_json.h"
#include "plugin/sdk/server/server.h"
#include "plugin/sdk/server/testing/serving.h"

namespace quorl::plugin::sdk::server {
namespace {

namespace connect = shared::protocol::connect;
using base::Context;
using testing::Bearer;
using testing::Serving;

struct Query {
  std::string text;
  int n = 0;
  bool fail = false;
};
// The default variant lets a body leave out keys, which then keep the values above, and ignores
// keys it does not know. A value of the wrong type still throws.
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(Query, text, n, fail)

// An API "t" with "fail" (fails as the text asks), "echo", and "count" (a stream).
Serving::Mount TestApi() {
  return [](Server& s) -> base::Result<void> {
    auto api = s.NewAPI("t");
    Handle<Query, nlohmann::json>(api, "fail", [](const Context&, const Query& q) -> base::Result<nlohmann::json> {
      if (q.text == "plain") return base::Fail(base::NewError("a plain failure"));
      // Wrapped twice: the APIError is still the one found.
      return base::Fail(base::Errorf("outer: %w", base::Errorf("inner: %w", NewAPIError(q.text, "said " + q.text))));
    });
    // Returns the decoded request itself, so the reply shows what decoding made of the body. Keys
    // come back as fail, n, text because nlohmann::json sorts them.
    Handle<Query, Query>(api, "echo", [](const Context&, const Query& q) -> base::Result<Query> { return q; });
    Stream<Query, int>(api, "count", [](const Context&, const Query& q, const Send<int>& send) -> base::Result<void> {
      // Counts from 1 to n, so n = 0 sends nothing. A failed send ends the function, and its error
      // becomes the stream's result.
      for (int i = 1; i <= q.n; ++i) QUORL_RETURN_IF_ERROR(send(i));
      if (q.fail) return base::Fail(NewAPIError("unavailable", "gave up <now>"));
      return base::Ok();
    });
    return api.Err();
  };
}

TEST(ApiTest, FailuresTakeTheStatusOfTheirCode) {
  Serving serving(TestApi());
  ASSERT_TRUE(serving.Start());
  struct Case {
    std::string code;
    int status;
  };
  // "made_up" has no status of its own and falls to 500, yet the body must still carry the code as
  // given.
  const Case cases[] = {
      {"invalid_argument", 400}, {"permission_denied", 403}, {"not_found", 404},   {"already_exists", 409},
      {"failed_precondition", 412}, {"unavailable", 503},    {"internal", 500},    {"made_up", 500},
  };
  for (const auto& c : cases) {
    auto reply = testing::Send("POST", serving.BaseUrl() + "/t/fail", nlohmann::json{{"text", c.code}}.dump(), {Bearer()});
    EXPECT_EQ(reply.status, c.status) << c.code;
    EXPECT_EQ(reply.contentType, "application/json") << c.code;
    // The "outer: inner: " of the wrapping errors must not show up in the message. The newline at
    // the end is the one WriteFailure adds.
    EXPECT_EQ(reply.body, "{\"code\":\"" + c.code + "\",\"message\":\"said " + c.code + "\"}\n") << c.code;
  }
  auto plain = testing::Send("POST", serving.BaseUrl() + "/t/fail", R"({"text":"plain"})", {Bearer()});
  EXPECT_EQ(plain.status, 500);
  EXPECT_EQ(plain.body, "{\"code\":\"internal\",\"message\":\"a plain failure\"}\n");
}

TEST(ApiTest, BodiesAnswersAndMethods) {
  Serving serving(TestApi());
  ASSERT_TRUE(serving.Start());
  const std::string url = serving.BaseUrl() + "/t/echo";
  auto empty = testing::Send("POST", url, "", {Bearer()});
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.body, "{\"fail\":false,\"n\":0,\"text\":\"\"}\n") << "the zero request";

  // Two ways to a 400: these words fail to parse, while the misfit below parses and then fails to
  // convert to an int.
  auto words = testing::Send("POST", url, "plain words", {Bearer()});
  EXPECT_EQ(words.status, 400);
  EXPECT_EQ(nlohmann::json::parse(words.body).at("code"), "invalid_argument");
  auto misfit = testing::Send("POST", url, R"({"n":"three"})", {Bearer()});
  EXPECT_EQ(misfit.status, 400);

  // "<a>&" then U+2028 and U+2029, all escaped for a web page.
  auto safe = testing::Send("POST", url, "{\"text\":\"<a>&\xE2\x80\xA8\xE2\x80\xA9\"}", {Bearer()});
  EXPECT_EQ(safe.body, "{\"fail\":false,\"n\":0,\"text\":\"\\u003ca\\u003e\\u0026\\u2028\\u2029\"}\n");

  // The path is known but mounted for POST only, hence 405 and not 404.
  auto get = testing::Send("GET", url, "", {Bearer()});
  EXPECT_EQ(get.status, 405);
}

// A body nested past the reader's limit is an invalid argument; one at the
// limit reaches the handler.
TEST(ApiTest, ABodyNestedTooDeeplyIsAnInvalidArgument) {
  Serving serving(TestApi());
  ASSERT_TRUE(serving.Start());
  const std::string url = serving.BaseUrl() + "/t/echo";
  // Each case sits inside an outer object under "x", a key Query lacks, so the refusal comes from
  // reading the body and not from filling the record.
  for (const auto& c : base::testing::DeepJsonCases()) {
    auto reply = testing::Send("POST", url, R"({"text":"a","x":)" + c.Text() + "}", {Bearer()});
    EXPECT_EQ(reply.status, 400) << c.name;
    auto answer = nlohmann::json::parse(reply.body, nullptr, false);
    EXPECT_EQ(answer.value("code", ""), "invalid_argument") << reply.body;
    EXPECT_NE(answer.value("message", "").find("nests deeper than 256 levels"), std::string::npos) << reply.body;
  }
  // 255 levels inside the outer object make 256, the deepest that is accepted. The reply lacks "x"
  // because Query has no such field.
  auto at_limit =
      testing::Send("POST", url, R"({"text":"a","x":)" + base::testing::NestedJson(true, 255) + "}", {Bearer()});
  EXPECT_EQ(at_limit.status, 200);
  EXPECT_EQ(at_limit.body, "{\"fail\":false,\"n\":0,\"text\":\"a\"}\n");
}

TEST(ApiTest, StreamsFrameTheirEventsAndTheirEnd) {
  Serving serving(TestApi());
  ASSERT_TRUE(serving.Start());
  auto ok = testing::Send("POST", serving.BaseUrl() + "/t/count", R"({"n":2})", {Bearer()});
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.contentType, "text/event-stream");
  // The events sent by the function carry no name, so they have a data line alone; only the
  // closing event is named.
  EXPECT_EQ(ok.body, "data: 1\n\ndata: 2\n\nevent: end\ndata: {}\n\n");

  // "unavailable" would be 503 on a plain route. Here 200 went out before the function ran, so the
  // code travels in the last event, after the one number already sent.
  auto failed = testing::Send("POST", serving.BaseUrl() + "/t/count", R"({"n":1,"fail":true})", {Bearer()});
  EXPECT_EQ(failed.status, 200);
  EXPECT_EQ(failed.body,
            "data: 1\n\nevent: error\ndata: {\"code\":\"unavailable\",\"message\":\"gave up \\u003cnow\\u003e\"}\n\n");

  // The body is decoded before BeginStream, so a broken one still gets an ordinary JSON failure
  // with its own status.
  auto bad = testing::Send("POST", serving.BaseUrl() + "/t/count", "{", {Bearer()});
  EXPECT_EQ(bad.status, 400) << "refused before any stream header";
  EXPECT_EQ(bad.contentType, "application/json");
}

// A writer that keeps what it is given.
class KeptWriter final : public connect::ResponseWriter {
 public:
  connect::Headers& header() override { return header_; }
  void WriteHeader(int) override {}
  base::Result<void> Write(std::string_view data) override {
    // Collects the text of all writes; status and flushes are ignored, as the test below looks at
    // the body only.
    body += data;
    return base::Ok();
  }
  base::Result<void> Flush() override { return base::Ok(); }
  std::string body;

 private:
  connect::Headers header_;
};

TEST(ApiTest, AStreamWhosePageWentAwayWritesNoErrorEvent) {
  connect::HttpRequest request;
  auto [ctx, cancel] = base::WithCancel(Context::Background());
  request.context = ctx;
  // Cancelled after the context was copied into the request, so the test also rests on copies
  // sharing one cancellation.
  cancel();
  KeptWriter writer;
  api_internal::EndStream(request, writer, base::Fail(base::NewError("too late")));
  EXPECT_EQ(writer.body, "");
  // The success branch returns before it looks at the context. The body was still empty, so the
  // comparison covers all that this call wrote.
  api_internal::EndStream(request, writer, base::Ok());
  EXPECT_EQ(writer.body, "event: end\ndata: {}\n\n") << "a stream that ends well still says so";
}

TEST(ApiTest, BadNamesMountNothing) {
  // Never started: names are checked while mounting, so the errors are there without a request.
  Server server(0);
  for (const char* name : {"", "a/b", "a b", "{a}"}) {
    auto api = server.NewAPI(name);
    ASSERT_FALSE(api.Err()) << name;
    EXPECT_EQ(api.Err().error().Message(), "server: invalid API service name " + base::Quote(name));
  }
  auto api = server.NewAPI("good");
  // The service name is good, so this error comes from the method name. Handle itself returns
  // nothing, which leaves Err as the place to learn of it.
  Handle<Query, Query>(api, "a method", [](const Context&, const Query& q) -> base::Result<Query> { return q; });
  ASSERT_FALSE(api.Err());
  EXPECT_EQ(api.Err().error().Message(), "server: invalid API method name \"a method\"");
}

TEST(ApiTest, HeadersAndTheVaultReachTheHandler) {
  Serving serving([](Server& s) -> base::Result<void> {
    auto api = s.NewAPI("h");
    // With json as the request type an empty body decodes to null, and the handler still runs.
    Handle<nlohmann::json, nlohmann::json>(api, "vault", [](const Context& ctx, const nlohmann::json&) -> base::Result<nlohmann::json> {
      const auto* header = GetHeader(ctx);
      return nlohmann::json{{"vault", header ? GetRequestVault(*header) : "(no headers)"}};
    });
    return api.Err();
  });
  ASSERT_TRUE(serving.Start());
  EXPECT_EQ(testing::Send("POST", serving.BaseUrl() + "/h/vault", "", {Bearer(), {"Quorl-Vault", "v-7"}}).body, "{\"vault\":\"v-7\"}\n");
  // An empty vault, not "(no headers)": the context does carry headers, only this one is absent.
  EXPECT_EQ(testing::Send("POST", serving.BaseUrl() + "/h/vault", "", {Bearer()}).body, "{\"vault\":\"\"}\n");
  // A context that did not come from CallContext has no entry under the key, so the result is
  // null.
  EXPECT_EQ(GetHeader(Context::Background()), nullptr);
}

}  // namespace
}  // namespace quorl::plugin::sdk::server

namespace quorl::plugin::sdk::server {
namespace {

TEST(ApiTest, MembersAreFoundWithoutRegardToCase) {
  const nlohmann::json object = nlohmann::json::parse(R"({"vaultId":"V1","Path":"a.md","other":1})");
  struct Case {
    std::string key;
    std::string want;  // "" for none
  };
  // "pat" and "paths" are one character shorter and longer than "Path", so neither a prefix nor an
  // extension may match.
  const Case cases[] = {{"vaultid", "V1"}, {"VAULTID", "V1"}, {"path", "a.md"}, {"pat", ""}, {"paths", ""}};
  for (const Case& c : cases) {
    const nlohmann::json* found = FindMember(object, c.key);
    if (c.want.empty()) {
      EXPECT_EQ(found, nullptr) << c.key;
    } else {
      ASSERT_NE(found, nullptr) << c.key;
      EXPECT_EQ(found->get<std::string>(), c.want);
    }
  }
  // An array has no keys to compare, so the search gives null at once.
  EXPECT_EQ(FindMember(nlohmann::json::array({1}), "x"), nullptr);
}

}  // namespace
}  // namespace quorl::plugin::sdk::server
