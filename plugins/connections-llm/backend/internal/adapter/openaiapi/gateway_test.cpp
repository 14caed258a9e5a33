/*
 * Drives a real gateway against a fake model service on this computer and checks both sides: the
 * requests the service received, and the results, failure texts and reports the caller gets.
 * GatewayFixture supplies the service, gateway, resolver, clock and list of reports. Push sets up
 * the answer for a coming request and SetDefault one that serves repeated requests. Reports pile
 * up across calls, so tests that compare them per case clear reported_ first. Retry-After parsing
 * is tested directly, without the fixture.
 */
#include "connections-llm/backend/internal/adapter/openaiapi/gateway.h"

#include <gtest/gtest.h>

#include <ctime>

#include <nlohmann/json.hpp>

#include "base/testing/deep_json.h"
#include "base/testing/scoped_env.h"
#include "base/testing/temp_tree.h"
#include "connections-llm/backend/domain/failure/failure.h"
#include "connections-llm/backend/internal/adapter/openaiapi/testing/fixture.h"
#include "connections-llm/backend/testing/fakeopenai/fakeopenai.h"
#include "platform/testing/logging_proxy.h"
#include "shared/protocol/connect/http.h"
#include "shared/protocol/connect/loopback_server.h"

namespace quorl::plugins::connections_llm::backend::internal::adapter::openaiapi {
namespace {

using testing::GatewayFixture;
using testing::Reported;
using nlohmann::json;
namespace fake = backend::testing::fakeopenai;
using std::chrono::seconds;

// Passed wherever the time limit itself is not under test.
constexpr auto kGatewayLimit = std::chrono::seconds(30);
// A minimal answer from which Complete can read a text.
const std::string kAnswer = R"({"choices":[{"message":{"content":"hi"}}]})";

// The HTTP date has no fraction of a second, so the division drops it. StatusTable's exact 30
// seconds therefore needs a fixture clock that stands on a whole second and does not move during
// the call.
std::string HttpDate(base::Time t) {
  const std::time_t secs = t.UnixNanos() / 1'000'000'000;
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char text[64];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return text;
}

// The default of 0 leaves the token bound out of the request body.
messages::CompleteRequest Hello(int32_t max_tokens = 0) {
  messages::CompleteRequest r;
  r.Messages = {{"user", "hello"}};
  r.MaxTokens = max_tokens;
  return r;
}

class GatewayTest : public GatewayFixture {};

TEST_F(GatewayTest, StatusTable) {
  fake::Scenario moved = fake::Json("", 301);
  moved.headers = {{"Location", "/v1/elsewhere"}};
  // The redirect's target holds a perfectly good answer, so a client that followed the redirect
  // would succeed and fail this test.
  fake_->SetDefault("/v1/elsewhere", fake::Json(kAnswer));
  auto with_retry = [](std::string value) {
    fake::Scenario s = fake::Json("{}", 429);
    s.headers = {{"Retry-After", std::move(value)}};
    return s;
  };
  struct Case {
    fake::Scenario scenario;
    std::string want;
    // Zero is also what a failure without a usable Retry-After carries, so most rows leave this
    // default.
    std::chrono::milliseconds retry{0};
    std::string kind = "http_status";
  };
  std::vector<Case> cases;
  cases.push_back({fake::Json("{}", 401), "try-next key rejected"});
  cases.push_back({fake::Json("{}", 403), "try-next key rejected"});
  cases.push_back({fake::Json("{}", 402), "try-next payment required"});
  cases.push_back({with_retry("7"), "try-next rate limited", seconds(7)});
  cases.push_back({with_retry(HttpDate(clock_.Now().Add(seconds(30)))), "try-next rate limited", seconds(30)});
  cases.push_back({with_retry("soon"), "try-next rate limited"});
  cases.push_back({with_retry("-5"), "try-next rate limited"});
  cases.push_back({fake::Json("{}", 404), "stop invalid request"});
  cases.push_back({fake::Json("{}", 422), "stop invalid request"});
  cases.push_back({fake::Json("{}", 502), "try-next unavailable"});
  cases.push_back({fake::Json("{}", 503), "try-next unavailable"});
  cases.push_back({fake::Json("{}", 504), "try-next unavailable"});
  cases.push_back({fake::Json("{}", 500), "stop unavailable"});
  cases.push_back({fake::Json("{}", 501), "stop unavailable"});
  cases.push_back({moved, "stop unavailable"});
  // Here the status is 200 and the body is at fault, so the report carries another kind but still
  // the real status.
  cases.push_back({fake::Json("not json"), "stop unavailable", {}, "invalid_response"});
  // This body is a valid JSON object and passes Send; Complete itself refuses the empty list, and
  // that path makes no report.
  cases.push_back({fake::Json(R"({"choices":[]})"), "stop unavailable", {}, ""});
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    fake_->Push("/v1/chat/completions", c.scenario);
    // The count runs on across all cases, so each one compares against its own starting point.
    const size_t before = fake_->RequestCount();
    reported_.clear();
    auto got = gateway_->Complete(base::Context::Background(), MakeCall(), kGatewayLimit, Hello());
    ASSERT_FALSE(got) << i;
    EXPECT_EQ(FailureText(got.error()), c.want) << i;
    // Reading the delay on every row also shows that statuses other than 429 carry none.
    EXPECT_EQ(domain::failure::Find(got.error())->RetryAfter(), c.retry) << i;
    // One request: a redirect is never followed.
    EXPECT_EQ(fake_->RequestCount(), before + 1) << i;
    if (c.kind.empty()) {
      EXPECT_TRUE(Reports().empty()) << i;
    } else {
      ASSERT_EQ(Reports().size(), 1u) << i;
      EXPECT_EQ(Reports()[0].kind, c.kind) << i;
      EXPECT_EQ(Reports()[0].operation, "/chat/completions") << i;
      EXPECT_EQ(Reports()[0].status, c.scenario.status) << i;
    }
  }
}

TEST_F(GatewayTest, AnswerOfExactlyTheLimitIsReadOneMoreByteIsNot) {
  const std::string head = R"({"choices":[{"message":{"content":")";
  const std::string tail = R"("}}]})";
  // The head is 35 bytes and the tail 5, so the filler is kMaxBody minus 40, or 67,108,824
  // letters.
  std::string exact = head + std::string(kMaxBody - head.size() - tail.size(), 'a') + tail;
  ASSERT_EQ(exact.size(), kMaxBody);
  fake_->Push("/v1/chat/completions", fake::Json(exact));
  auto got = gateway_->Complete(base::Context::Background(), MakeCall(), kGatewayLimit, Hello());
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->Text.size(), kMaxBody - head.size() - tail.size());

  // The extra letter goes inside the string, so the JSON stays valid and size is the only possible
  // reason for a refusal.
  exact.insert(head.size(), "a");
  fake_->Push("/v1/chat/completions", fake::Json(std::move(exact)));
  auto over = gateway_->Complete(base::Context::Background(), MakeCall(), kGatewayLimit, Hello());
  ASSERT_FALSE(over);
  EXPECT_EQ(FailureText(over.error()), "stop unavailable");
  // A single entry also proves that the first answer, exactly at the limit, was not reported.
  EXPECT_EQ(Reports(), (std::vector<Reported>{{"/chat/completions", "invalid_response", 200}}));
}

// An answer nested past the reader's limit is refused like any answer that
// is no JSON object; one at the limit is read.
TEST_F(GatewayTest, AnAnswerNestedTooDeeplyIsInvalid) {
  for (const auto& c : base::testing::DeepJsonCases()) {
    fake_->Push("/v1/chat/completions", fake::Json(base::testing::WithMember(kAnswer, c.Text())));
    auto got = gateway_->Complete(base::Context::Background(), MakeCall(), kGatewayLimit, Hello());
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(FailureText(got.error()), "stop unavailable");
  }
  // The reports of the whole loop are compared at once; the count of 4 has to match the number of
  // cases DeepJsonCases returns.
  EXPECT_EQ(Reports(), std::vector<Reported>(4, {"/chat/completions", "invalid_response", 200}));
  fake_->Push("/v1/chat/completions",
              fake::Json(base::testing::WithMember(kAnswer, base::testing::NestedJson(true, 255))));
  auto got = gateway_->Complete(base::Context::Background(), MakeCall(), kGatewayLimit, Hello());
  ASSERT_TRUE(got) << got.error().Message();
  // The nested member is one Complete never looks at, so the text is still the one from kAnswer.
  EXPECT_EQ(got->Text, "hi");
}

TEST(RetryAfterTest, Forms) {
  const base::Time now = base::Time::FromUnixNanos(1'704'067'200'000'000'000);  // 2024-01-01T00:00:00Z
  struct Case {
    std::string value;
    std::chrono::milliseconds want;
  };
  // The first three dates lie 30, 60 and 45 seconds after now, one for each date form, and the
  // last lies an hour before it. "99999999999" does not fit in 32 bits and must give no delay, not
  // a clamped one.
  const Case cases[] = {
      {"7", seconds(7)},
      {" 12 ", seconds(12)},
      {"0", seconds(0)},
      {"-4", seconds(0)},
      {"99999999999", seconds(0)},
      {"later", seconds(0)},
      {"", seconds(0)},
      {"Mon, 01 Jan 2024 00:00:30 GMT", seconds(30)},
      {"Monday, 01-Jan-24 00:01:00 GMT", seconds(60)},
      {"Mon Jan  1 00:00:45 2024", seconds(45)},
      {"Sun, 31 Dec 2023 23:00:00 GMT", seconds(0)},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseRetryAfter(c.value, now), c.want) << c.value;
}

// Each row checks how the service type shapes the body and how the base address and key shape the
// rest of the request.
TEST_F(GatewayTest, RequestAddressHeadersAndBody) {
  struct Case {
    std::string type;
    std::string base_suffix;
    std::string key;
    std::map<std::string, std::string> options;
    int32_t max_tokens;
    std::string want_path;
    json want_body;
  };
  // The second row's suffix "/v1/?x=1#frag" must lose its final slash, query and fragment. The
  // third passes 0 tokens, so its wanted body has no bound at all.
  const Case cases[] = {
      {"openai", "/v1", "sk-1", {{"model", "o3"}, {"reasoning", "high"}}, 500, "/v1/chat/completions",
       json::parse(R"({"model":"o3","messages":[{"role":"user","content":"hello"}],
                       "max_completion_tokens":500,"reasoning_effort":"high"})")},
      {"openai-compatible", "/v1/?x=1#frag", "", {{"model", "m"}}, 500, "/v1/chat/completions",
       json::parse(R"({"model":"m","messages":[{"role":"user","content":"hello"}],"max_tokens":500})")},
      {"openrouter", "/api/v1", "k", {{"model", "r"}, {"reasoning", "low"}}, 0, "/api/v1/chat/completions",
       json::parse(R"({"model":"r","messages":[{"role":"user","content":"hello"}],"reasoning":{"effort":"low"}})")},
  };
  for (const auto& c : cases) {
    // The answer waits only at the wanted path, so a wrongly built address also shows up as a
    // failed call.
    fake_->Push(c.want_path, fake::Json(kAnswer));
    auto call = MakeCall(c.type, c.key, c.options);
    call.Fields["baseUrl"] = fake_->BaseUrl() + c.base_suffix;
    auto got = gateway_->Complete(base::Context::Background(), call, kGatewayLimit, Hello(c.max_tokens));
    ASSERT_TRUE(got) << c.type << ": " << got.error().Message();
    EXPECT_EQ(got->Text, "hi");
    const auto r = fake_->Requests().back();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, c.want_path);
    EXPECT_EQ(r.query, "");
    // Both sides are compared as parsed JSON, so the order of members does not matter.
    EXPECT_EQ(json::parse(r.body), c.want_body) << r.body;
    // Without a key the header must be absent, not sent with an empty token.
    EXPECT_EQ(r.headers.contains("authorization"), !c.key.empty());
    if (!c.key.empty()) {
      EXPECT_EQ(r.headers.at("authorization"), "Bearer " + c.key);
    }
    EXPECT_EQ(r.headers.at("accept"), "application/json");
    EXPECT_EQ(r.headers.at("content-type"), "application/json");
  }
}

TEST_F(GatewayTest, EmbeddingAnswers) {
  struct Case {
    std::string answer;
    std::string want;  // "ok" or the failure
  };
  // Two texts are sent each time. The good rows have no indexes or swapped ones; the bad rows have
  // a repeated index, index 2 where only 0 and 1 exist, an empty vector, three entries for two
  // texts, and a string in place of the list.
  const Case cases[] = {
      {R"({"data":[{"embedding":[1,2]},{"embedding":[3]}]})", "ok"},
      {R"({"data":[{"index":1,"embedding":[3]},{"index":0,"embedding":[1,2]}]})", "ok"},
      {R"({"data":[{"index":0,"embedding":[1]},{"index":0,"embedding":[3]}]})", "stop unavailable"},
      {R"({"data":[{"index":2,"embedding":[1]},{"index":0,"embedding":[3]}]})", "stop unavailable"},
      {R"({"data":[{"embedding":[1,2]},{"embedding":[]}]})", "stop unavailable"},
      {R"({"data":[{"embedding":[1]},{"embedding":[2]},{"embedding":[3]}]})", "stop unavailable"},
      {R"({"data":"none"})", "stop unavailable"},
  };
  for (const auto& c : cases) {
    fake_->Push("/v1/embeddings", fake::Json(c.answer));
    auto got = gateway_->Embed(base::Context::Background(), MakeCall(), kGatewayLimit, {"a", "b"});
    if (c.want == "ok") {
      ASSERT_TRUE(got) << c.answer;
      // Both good rows expect the same vectors, which shows that the swapped answer was put back
      // in input order.
      EXPECT_EQ(*got, (std::vector<std::vector<float>>{{1, 2}, {3}})) << c.answer;
    } else {
      ASSERT_FALSE(got) << c.answer;
      EXPECT_EQ(FailureText(got.error()), c.want) << c.answer;
    }
  }
  EXPECT_EQ(json::parse(fake_->Requests().front().body), json::parse(R"({"model":"m1","input":["a","b"]})"));
}

TEST_F(GatewayTest, Rerank) {
  // The answer lists document 1 first, so the expected scores {0.25, 0.5} come out only if they
  // are placed by index.
  fake_->Push("/v1/rerank",
              fake::Json(R"({"results":[{"index":1,"relevance_score":0.5},{"index":0,"relevance_score":0.25}]})"));
  auto got = gateway_->Rerank(base::Context::Background(), MakeCall("openrouter"), kGatewayLimit, "q", "find", {"d0", "d1"});
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(*got, (std::vector<float>{0.25f, 0.5f}));
  // The instruction "find" and the query "q" travel as one string joined by a newline, and top_n
  // equals the number of documents.
  EXPECT_EQ(json::parse(fake_->Requests().back().body),
            json::parse(R"({"model":"m1","query":"find\nq","documents":["d0","d1"],"top_n":2})"));

  // The counts match here, so it is the missing score of document 0 that causes the refusal.
  fake_->Push("/v1/rerank", fake::Json(R"({"results":[{"index":1,"relevance_score":0.5},{"index":0}]})"));
  auto missing = gateway_->Rerank(base::Context::Background(), MakeCall(), kGatewayLimit, "q", "", {"d0", "d1"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(FailureText(missing.error()), "stop unavailable");

  const size_t before = fake_->RequestCount();
  auto openai = gateway_->Rerank(base::Context::Background(), MakeCall("openai"), kGatewayLimit, "q", "", {"d0"});
  ASSERT_FALSE(openai);
  EXPECT_EQ(FailureText(openai.error()), "stop invalid request");
  // An unchanged count shows that this service type is turned away before a request is made.
  EXPECT_EQ(fake_->RequestCount(), before);
}

TEST_F(GatewayTest, ModelListings) {
  // One listing serves all the rows, so differences in the result come from the gateway's own
  // filter. b/plain names no output kinds and tells the text filter, which keeps it, from the
  // rerank filter, which drops it.
  const std::string models = R"({"data":[
      {"id":"z/text","name":"Zed","architecture":{"output_modalities":["text"]}},
      {"id":"a/image","name":"Pic","architecture":{"output_modalities":["image"]}},
      {"id":"b/plain","name":""},
      {"id":"c/rerank","name":"Rank","architecture":{"output_modalities":["rerank"]}}]})";
  fake_->SetDefault("/v1/models", fake::Json(models));
  fake_->SetDefault("/v1/embeddings/models", fake::Json(models));
  struct Case {
    std::string type;
    std::vector<std::string> operations;
    std::string want_path;  // "": no request
    std::string want_query;
    std::vector<std::string> want_values;
  };
  // The second row asks for embed and chat together and must get the text listing. In the third,
  // the embeddings listing is not filtered, so even the image model stays.
  const Case cases[] = {
      {"openai", {}, "/v1/models", "", {"a/image", "b/plain", "c/rerank", "z/text"}},
      {"openrouter", {"llm.embed", "llm.chat"}, "/v1/models", "", {"b/plain", "z/text"}},
      {"openrouter", {"llm.embed"}, "/v1/embeddings/models", "", {"a/image", "b/plain", "c/rerank", "z/text"}},
      {"openrouter", {"llm.rerank"}, "/v1/models", "output_modalities=rerank", {"c/rerank"}},
      {"openrouter", {}, "", "", {}},
  };
  for (const auto& c : cases) {
    const size_t before = fake_->RequestCount();
    auto got = gateway_->ListModels(base::Context::Background(), MakeCall(c.type), kGatewayLimit, c.operations);
    ASSERT_TRUE(got) << c.type << " " << got.error().Message();
    std::vector<std::string> values;
    for (const auto& o : *got) values.push_back(o.Value);
    EXPECT_EQ(values, c.want_values) << c.type;
    if (c.want_path.empty()) {
      // Without any operations to serve, the empty list must come from the gateway itself.
      EXPECT_EQ(fake_->RequestCount(), before);
      continue;
    }
    const auto r = fake_->Requests().back();
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.path, c.want_path);
    EXPECT_EQ(r.query, c.want_query);
    // A listing has no body, so no content type may be sent.
    EXPECT_FALSE(r.headers.contains("content-type"));
  }
  auto titled = gateway_->ListModels(base::Context::Background(), MakeCall("openai"), kGatewayLimit, {});
  ASSERT_TRUE(titled);
  // In sorted order b/plain is second and z/text fourth. An empty name is replaced by the id.
  EXPECT_EQ((*titled)[1], (messages::Option{"b/plain", "b/plain", ""}));
  EXPECT_EQ((*titled)[3], (messages::Option{"z/text", "Zed", ""}));
}

TEST_F(GatewayTest, NamesResolveHereOnceAndConnectionsGoToTheCheckedAddress) {
  fake_->SetDefault("/v1/models", fake::Json(R"({"data":[]})"));
  // No system resolver knows this name: curl could only reach the fake
  // through the address pinned here.
  auto call = MakeCall();
  call.Fields["baseUrl"] = "http://llm.test:" + std::to_string(fake_->Port()) + "/v1";
  for (int i = 1; i <= 3; ++i) {
    auto got = gateway_->ListModels(base::Context::Background(), call, kGatewayLimit, {});
    ASSERT_TRUE(got) << got.error().Message();
    // Each call looks the name up exactly once, even when it then reuses an open connection, so
    // the address rules are applied anew on every request.
    EXPECT_EQ(resolver_.Lookups(), i);
  }
  // The service still sees the name in the Host header, although the connection was made to a
  // pinned IP.
  EXPECT_EQ(fake_->Requests().back().headers.at("host"), "llm.test:" + std::to_string(fake_->Port()));
  // Kept alive: the three requests shared one connection.
  EXPECT_EQ(gateway_->Connects(), std::make_pair(1L, 0L));
}

TEST_F(GatewayTest, AddressRulesAtConnectionTime) {
  resolver_.Set("meta.test", {"169.254.169.254"});
  resolver_.Set("ll6.test", {"fe80::1"});
  resolver_.Set("lan.test", {"10.1.2.3"});
  // localhost deliberately points to another machine here: the written name is acceptable with a
  // key, the resolved address is not.
  resolver_.Set("localhost", {"10.1.2.3"});
  struct Case {
    std::string base;
    std::string key;
    std::string want;
    std::string kind;  // reported kind; "" for none
  };
  const std::string port = std::to_string(fake_->Port());
  // The kind column tells where a row fails. An empty kind means ReadTarget refused the written
  // address before any lookup; "transport" means the refusal or lookup failure came from Open.
  // Only the unknown name lets the next row be tried.
  const Case cases[] = {
      {"http://meta.test:" + port, "", "stop invalid request", "transport"},
      {"http://ll6.test:" + port, "", "stop invalid request", "transport"},
      {"http://lan.test:" + port, "k", "stop invalid request", ""},  // refused by the written address
      {"http://localhost:" + port, "k", "stop invalid request", "transport"},
      {"http://169.254.1.1:" + port, "", "stop invalid request", ""},
      {"http://[::ffff:169.254.1.1]:" + port, "", "stop invalid request", ""},
      {"http://unknown.test:" + port, "", "try-next unavailable", "transport"},
      {"ftp://llm.test", "", "stop invalid request", ""},
  };
  for (const auto& c : cases) {
    reported_.clear();
    auto call = MakeCall();
    call.Fields["baseUrl"] = c.base;
    if (!c.key.empty()) call.Secrets["apiKey"] = c.key;
    auto got = gateway_->ListModels(base::Context::Background(), call, kGatewayLimit, {});
    ASSERT_FALSE(got) << c.base;
    EXPECT_EQ(FailureText(got.error()), c.want) << c.base;
    if (c.kind.empty()) {
      EXPECT_TRUE(Reports().empty()) << c.base;
    } else {
      EXPECT_EQ(Reports(), (std::vector<Reported>{{"/models", c.kind, 0}})) << c.base;
    }
  }
  {
    // A service type the plugin does not know is refused before its base address is read.
    auto call = MakeCall("anthropic");
    auto got = gateway_->ListModels(base::Context::Background(), call, kGatewayLimit, {});
    ASSERT_FALSE(got);
    EXPECT_EQ(FailureText(got.error()), "stop invalid request");
  }
  // No request and no opened connection in either pool: the refusals above happened before
  // anything was dialled.
  EXPECT_EQ(fake_->RequestCount(), 0u);
  EXPECT_EQ(gateway_->Connects(), std::make_pair(0L, 0L));
}

TEST_F(GatewayTest, ProxyVariablesAreIgnored) {
  // A proxy that logs every request it is sent, named by every variable.
  base::testing::TempTree tree;
  platform::testing::LoggingProxy proxy;
  ASSERT_TRUE(proxy.Start(tree.Path())) << "the logging proxy did not start";
  base::testing::ScopedEnv env;
  // Both spellings are set because programs differ in which one they read.
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) {
    env.Set(name, proxy.Url());
  }
  // An exclusion list inherited from the environment could keep requests off the proxy and let
  // this test pass for the wrong reason.
  env.Set("NO_PROXY", std::nullopt);
  env.Set("no_proxy", std::nullopt);
  fake_->SetDefault("/v1/models", fake::Json(R"({"data":[{"id":"m"}]})"));
  auto call = MakeCall();
  call.Fields["baseUrl"] = "http://llm.test:" + std::to_string(fake_->Port()) + "/v1";
  auto got = gateway_->ListModels(base::Context::Background(), call, kGatewayLimit, {});
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->size(), 1u);
  EXPECT_EQ(fake_->RequestCount(), 1u);
  // A name that resolves to a host that is not allowed is refused here,
  // whatever a proxy would have made of it.
  resolver_.Set("meta.test", {"169.254.169.254"});
  resolver_.Set("ll6.test", {"fe80::1"});
  // The two names differ in address family, so the refusal is seen for IPv4 and for IPv6.
  for (const char* name : {"meta.test", "ll6.test"}) {
    call.Fields["baseUrl"] = "http://" + std::string(name) + ":" + std::to_string(fake_->Port()) + "/v1";
    auto refused = gateway_->ListModels(base::Context::Background(), call, kGatewayLimit, {});
    ASSERT_FALSE(refused) << name;
    EXPECT_EQ(FailureText(refused.error()), "stop invalid request") << name;
  }
  // The empty log is the real check: neither the successful call nor the refused ones went through
  // the proxy.
  EXPECT_EQ(proxy.Requests(), "");
  // Still the one request from the first call; the refused names never reached the service.
  EXPECT_EQ(fake_->RequestCount(), 1u);
}

TEST_F(GatewayTest, TimeLimitAndCancellation) {
  // The fake stalls within a streamed answer whose headers have already arrived, so the limit runs
  // out while the body is being read. That is why the report shows status 200 with the kind
  // "timeout".
  fake_->Push("/v1/chat/completions", fake::Stream({fake::Stall()}));
  auto got = gateway_->Complete(base::Context::Background(), MakeCall(), std::chrono::milliseconds(200), Hello());
  ASSERT_FALSE(got);
  EXPECT_EQ(FailureText(got.error()), "try-next unavailable");
  EXPECT_EQ(Reports(), (std::vector<Reported>{{"/chat/completions", "timeout", 200}}));

  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  // Cancelled before the call starts, so ReadTarget returns the context's own error and nothing is
  // reported.
  cancel();
  reported_.clear();
  auto cancelled = gateway_->Complete(ctx, MakeCall(), kGatewayLimit, Hello());
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(base::Is(cancelled.error(), base::ErrCanceled()));
  EXPECT_TRUE(Reports().empty());
}

}  // namespace
}  // namespace quorl::plugins::connections_llm::backend::internal::adapter::openaiapi
