/*
 * Runs the whole service, from use case to HTTP, against a fake model server on this machine, with
 * a fake clock and resolver and a log kept in memory. SetUp wires these together, MakeCall builds
 * a connection call aimed at the fake server, and Outcome turns an error into one short line to
 * compare. Many checks rest on the fake's request count, which shows whether an answer was reached
 * without any request.
 */
#include "connections-llm/backend/service/service.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/testing/fake_clock.h"
#include "base/testing/fake_resolver.h"
#include "base/testing/temp_tree.h"
#include "connections-llm/backend/domain/failure/failure.h"
#include "connections-llm/backend/testing/fakeopenai/fakeopenai.h"

namespace quorl::plugins::connections_llm::backend::service {
namespace {

namespace fake = backend::testing::fakeopenai;
namespace messages = domain::messages;
using nlohmann::json;

// A distinctive text, so that finding it in an error, a log line or a stored file proves that the
// key leaked.
constexpr std::string_view kMarkerKey = "sk-MARKER-7f3a9c";

// Puts the retry decision and the message in one string, such as "try-next unavailable" or "stop
// invalid request". An error that carries no plugin failure starts with "other: " and so matches
// none of the expected texts.
std::string Outcome(const base::Error& err) {
  const auto* f = domain::failure::Find(err);
  if (f == nullptr) return "other: " + err.Message();
  return std::string(f->IsTryNext() ? "try-next " : "stop ") + err.Message();
}

class ServiceTest : public ::testing::Test {
 protected:
  // The fake server has to start first, because MakeCall takes its base URL from it. A failed
  // assertion here makes GoogleTest skip the test body, so the tests can use service_ without
  // checking it.
  void SetUp() override {
    auto started = fake::FakeOpenAI::Start();
    ASSERT_TRUE(started);
    fake_ = std::move(*started);
    // Gives the profile test a host that is not this machine, unlike the fake server's own
    // address.
    resolver_.Set("lan.test", {"10.9.8.7"});
    auto made = Service::New({.folder = tree_.Path().string(),
                              .clock = &clock_,
                              .resolver = &resolver_,
                              .log = [this](const base::Context&, const std::string& message,
                                            const std::map<std::string, std::string>& properties)
                                  -> base::Result<void> {
                                // Shares its mutex with Log(), which returns a copy, so a test can
                                // inspect the entries without holding the lock.
                                std::lock_guard lock(mu_);
                                std::string entry = message;
                                for (const auto& [k, v] : properties) entry += " " + k + "=" + v;
                                log_.push_back(entry);
                                return base::Ok();
                              }});
    ASSERT_TRUE(made) << made.error().Message();
    service_ = std::move(*made);
  }

  // The reasoning option is left out when empty, not set to an empty string, so the default call
  // looks like a connection where nobody chose a level.
  messages::Call MakeCall(std::string type, std::string model = "m1", std::string reasoning = "") {
    messages::Call call;
    call.ConnectionID = "c1";
    call.Type = std::move(type);
    call.Fields["baseUrl"] = fake_->BaseUrl() + "/v1";
    call.Secrets["apiKey"] = std::string(kMarkerKey);
    call.Options["model"] = std::move(model);
    if (!reasoning.empty()) call.Options["reasoning"] = std::move(reasoning);
    return call;
  }

  std::vector<std::string> Log() {
    std::lock_guard lock(mu_);
    return log_;
  }

  // The service borrows the clock and the resolver. They are declared before it, so they are still
  // there when it is destroyed.
  base::testing::TempTree tree_;
  base::testing::FakeClock clock_;
  base::testing::FakeResolver resolver_;
  std::unique_ptr<fake::FakeOpenAI> fake_;
  std::unique_ptr<Service> service_;
  std::mutex mu_;
  std::vector<std::string> log_;
};

// Two refusals and one success: a level is refused for an openai-compatible connection and for
// gpt-4o, but accepted for o3.
TEST_F(ServiceTest, ReasoningLevelIsCheckedBeforeAnyRequest) {
  const messages::CompleteRequest request{{{"user", "hi"}}, std::nullopt, 0};
  auto refused = service_->Completion().Complete(base::Context::Background(),
                                                 MakeCall("openai-compatible", "m1", "high"), request);
  ASSERT_FALSE(refused);
  EXPECT_EQ(Outcome(refused.error()), "stop invalid request");
  auto chat = service_->Completion().Chat(base::Context::Background(), MakeCall("openai", "gpt-4o", "low"), {},
                                          [](const messages::ChatFrame&) { return base::Ok(); });
  ASSERT_FALSE(chat);
  EXPECT_EQ(Outcome(chat.error()), "stop invalid request");
  // Both refusals came from the plugin itself; the fake server saw nothing.
  EXPECT_EQ(fake_->RequestCount(), 0u);

  fake_->Push("/v1/chat/completions", fake::Json(R"({"choices":[{"message":{"content":"yes"}}]})"));
  auto ok = service_->Completion().Complete(base::Context::Background(), MakeCall("openai", "o3", "high"), request);
  ASSERT_TRUE(ok) << ok.error().Message();
  EXPECT_EQ(ok->Text, "yes");
  // The accepted level has to reach the request body, not merely pass the check.
  EXPECT_EQ(json::parse(fake_->Requests().back().body).at("reasoning_effort"), "high");
}

// The push comes after the use cases were built. It still takes effect because they hold a pointer
// to the service's limits, not a copy. The fake server stalls, so the call can end only through
// the shortened limit, and that counts as a failure worth trying elsewhere.
TEST_F(ServiceTest, SettingsPushChangesTheLimitOfTheNextRequest) {
  fake_->SetDefault("/v1/chat/completions", fake::Stream({fake::Stall()}));
  service_->Configure({{"requestTimeout", "0.2"}});
  const messages::CompleteRequest request{{{"user", "hi"}}, std::nullopt, 0};
  auto got = service_->Completion().Complete(base::Context::Background(), MakeCall("openai"), request);
  ASSERT_FALSE(got);
  EXPECT_EQ(Outcome(got.error()), "try-next unavailable");
}

TEST_F(ServiceTest, EmbeddingsAndProfiles) {
  // An empty list of texts is a success with no vectors, not an error.
  auto none = service_->Embedding().Embed(base::Context::Background(), MakeCall("openai"), {});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  // The mixed-case name must find the known model, whose width of 1536 and limit of 8191 tokens
  // come without a request.
  auto known = service_->Embedding().GetProfile(base::Context::Background(),
                                                MakeCall("openai", "Text-Embedding-3-Small"));
  ASSERT_TRUE(known);
  EXPECT_EQ(known->Width, 1536);
  EXPECT_EQ(known->MaxTokens, 8191);
  EXPECT_EQ(known->Pooling, "cls");
  EXPECT_EQ(known->Source, "qx.quorl.connections.llm/openai http://127.0.0.1:" + std::to_string(fake_->Port()) + "/v1");
  // A trailing slash on the base URL must not change the source, or one endpoint would appear as
  // two.
  auto slashed = MakeCall("openai", "text-embedding-3-small");
  slashed.Fields["baseUrl"] += "/";
  EXPECT_EQ(service_->Embedding().GetProfile(base::Context::Background(), slashed)->Source, known->Source);
  // Covers all the calls above: the empty embedding and both profiles of the known model.
  EXPECT_EQ(fake_->RequestCount(), 0u);

  // An unknown model is measured by embedding a short text. The reply holds one vector of three
  // numbers, so the width is 3; the token limit and pooling cannot be learned this way and stay 0
  // and empty.
  fake_->Push("/v1/embeddings", fake::Json(R"({"data":[{"embedding":[0.1,0.2,0.3]}]})"));
  auto probed = service_->Embedding().GetProfile(base::Context::Background(), MakeCall("openai-compatible", "local"));
  ASSERT_TRUE(probed) << probed.error().Message();
  EXPECT_EQ(probed->Width, 3);
  EXPECT_EQ(probed->MaxTokens, 0);
  EXPECT_EQ(probed->Pooling, "");
  EXPECT_EQ(json::parse(fake_->Requests().back().body), json::parse(R"({"model":"local","input":["width probe"]})"));

  // A key over http to another machine: the profile of a known model needs
  // no request, the probe of an unknown one is refused.
  auto remote = MakeCall("openai", "text-embedding-3-large");
  remote.Fields["baseUrl"] = "http://lan.test:8080/v1";
  auto remote_known = service_->Embedding().GetProfile(base::Context::Background(), remote);
  ASSERT_TRUE(remote_known);
  EXPECT_EQ(remote_known->Width, 3072);
  remote.Options["model"] = "unknown";
  auto remote_probe = service_->Embedding().GetProfile(base::Context::Background(), remote);
  ASSERT_FALSE(remote_probe);
  EXPECT_EQ(Outcome(remote_probe.error()), "stop invalid request");
}

// No documents means an empty success, while the openai type is refused even with a document to
// rank. Neither may cause a request, which the count at the end checks for both.
TEST_F(ServiceTest, Rerank) {
  auto none = service_->Reranking().Rerank(base::Context::Background(), MakeCall("openrouter"), "q", "", {});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  auto openai = service_->Reranking().Rerank(base::Context::Background(), MakeCall("openai"), "q", "", {"d"});
  ASSERT_FALSE(openai);
  EXPECT_EQ(Outcome(openai.error()), "stop invalid request");
  EXPECT_EQ(fake_->RequestCount(), 0u);
}

// The 503 is set as the default answer, so it serves each of the repeated calls. The fake clock is
// not advanced during the loop, so all three failures fall into one span and only the first is
// logged.
TEST_F(ServiceTest, FailedRequestsAreLoggedWithoutSecretsAtMostOncePerSpan) {
  fake_->SetDefault("/v1/chat/completions", fake::Json(R"({"error":"no"})", 503));
  const messages::CompleteRequest request{{{"user", "secret text"}}, std::nullopt, 0};
  for (int i = 0; i < 3; ++i) {
    auto got = service_->Completion().Complete(base::Context::Background(), MakeCall("openai"), request);
    ASSERT_FALSE(got);
    EXPECT_EQ(Outcome(got.error()), "try-next unavailable");
    EXPECT_EQ(got.error().Message().find(kMarkerKey), std::string::npos);
  }
  // The properties come from a sorted map, hence failure, operation, status. Strings keep their
  // JSON quotes and the status is a bare number.
  EXPECT_EQ(Log(), (std::vector<std::string>{
                       R"(Connection request failed failure="http_status" operation="/chat/completions" status=503)"}));
  // Exactly one span later is enough, since only a shorter gap is dropped.
  clock_.Advance(std::chrono::milliseconds(250));
  ASSERT_FALSE(service_->Completion().Complete(base::Context::Background(), MakeCall("openai"), request));
  EXPECT_EQ(Log().size(), 2u);

  // A cancelled call is not logged.
  clock_.Advance(std::chrono::seconds(1));
  // The clock has just moved on by a second, so the rate limit cannot be what keeps this call out
  // of the log.
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  cancel();
  ASSERT_FALSE(service_->Completion().Complete(ctx, MakeCall("openai"), request));
  EXPECT_EQ(Log().size(), 2u);

  // Nothing the plugin keeps holds the key either.
  fake_->Push("/v1/models", fake::Json(R"({"data":[{"id":"m"}]})"));
  // Listing models first gives the plugin a chance to store something, so the scan below also
  // covers what a listing leaves in the folder.
  ASSERT_TRUE(service_->Models().ListModels(base::Context::Background(), MakeCall("openai"), {{"llm.chat"}, false}));
  for (const auto& entry : std::filesystem::directory_iterator(tree_.Path())) {
    std::ifstream in(entry.path());
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content.find(kMarkerKey), std::string::npos) << entry.path();
  }
  // The lines are checked for the key and for the message text, since a prompt must stay out of
  // the log as well.
  for (const auto& line : Log()) EXPECT_EQ(line.find(kMarkerKey), std::string::npos);
  for (const auto& line : Log()) EXPECT_EQ(line.find("secret text"), std::string::npos);
}

}  // namespace
}  // namespace quorl::plugins::connections_llm::backend::service
