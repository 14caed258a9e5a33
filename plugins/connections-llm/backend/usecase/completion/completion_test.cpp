/*
 * Checks the completion, embedding and reranking use cases together against one fake gateway,
 * because they share a Limits object. A success in one use case shortens the time limit the others
 * pass on. The tests judge the code by the gateway's record of operations and limits, and by
 * whether a request was recorded at all. The gateway and the limits are only lent, so each test
 * declares them before the use cases that refer to them.
 */
#include "connections-llm/backend/usecase/completion/completion.h"

#include <gtest/gtest.h>

#include "connections-llm/backend/domain/failure/failure.h"
#include "connections-llm/backend/usecase/embedding/embedding.h"
#include "connections-llm/backend/usecase/ports/testing/fake_gateway.h"
#include "connections-llm/backend/usecase/reranking/reranking.h"

namespace quorl::plugins::connections_llm::backend::usecase::completion {
namespace {

using std::chrono::seconds;
using Seen = ports::testing::FakeGateway::Seen;

// The address is a parameter because the time limit depends on it as written. The model stays "m",
// so two calls differ by type or address alone.
messages::Call MakeCall(std::string type, std::string base = "http://127.0.0.1:8080/v1") {
  messages::Call call;
  call.Type = std::move(type);
  call.Fields["baseUrl"] = std::move(base);
  call.Options["model"] = "m";
  return call;
}

TEST(UseCasesTest, NeedTheirParts) {
  domain::limits::Limits limits;
  ports::testing::FakeGateway gateway;
  auto c = Completion::New(nullptr, &limits);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().Message(), "completion: a gateway and limits are required");
  auto e = embedding::Embedding::New(&gateway, nullptr);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().Message(), "embedding: a gateway and limits are required");
  auto r = reranking::Reranking::New(nullptr, nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "reranking: a gateway and limits are required");
}

// The long first limit of an "openai-compatible" pair lasts until one of
// its requests succeeds, and only a success ends it.
TEST(UseCasesTest, FirstAnswerOfACompatiblePairEndsTheLongLimit) {
  domain::limits::Limits limits;
  // 45 seconds is the ordinary limit here, which sets it apart from the 600 seconds of a pair that
  // has not answered yet.
  limits.Configure({{"requestTimeout", "45"}});
  ports::testing::FakeGateway gateway;
  auto completion = *Completion::New(&gateway, &limits);
  auto embedding = *embedding::Embedding::New(&gateway, &limits);
  auto reranking = *reranking::Reranking::New(&gateway, &limits);
  const auto ctx = base::Context::Background();
  const auto emit = [](const messages::ChatFrame&) { return base::Ok(); };

  // The fake records a call before it fails it, so this chat still appears in the list below. It
  // must leave the long limit in place for the next chat.
  gateway.FailWith(domain::failure::NewTryNextError(domain::failure::Reason::kUnavailable));
  ASSERT_FALSE(completion->Chat(ctx, MakeCall("openai-compatible"), {}, emit));
  // An empty error clears the failure. The next chat still gets 600 seconds, and its success
  // brings the following calls down to 45.
  gateway.FailWith({});
  ASSERT_TRUE(completion->Chat(ctx, MakeCall("openai-compatible"), {}, emit));
  ASSERT_TRUE(completion->Complete(ctx, MakeCall("openai-compatible"), {}));
  ASSERT_TRUE(embedding->Embed(ctx, MakeCall("openai-compatible"), {"t"}));
  // The trailing slash alone makes this another pair, so the limit is 600 seconds again although
  // the address without it has already answered.
  ASSERT_TRUE(reranking->Rerank(ctx, MakeCall("openai-compatible", "http://127.0.0.1:8080/v1/"), "q", "", {"d"}));
  ASSERT_TRUE(reranking->Rerank(ctx, MakeCall("openai"), "q", "", {"d"}));
  EXPECT_EQ(gateway.Calls(), (std::vector<Seen>{{"chat", seconds(600)},
                                                {"chat", seconds(600)},
                                                {"complete", seconds(45)},
                                                {"embed", seconds(45)},
                                                {"rerank", seconds(600)},
                                                {"rerank", seconds(45)}}));
}

TEST(UseCasesTest, NothingToDoSendsNothing) {
  domain::limits::Limits limits;
  ports::testing::FakeGateway gateway;
  auto embedding = *embedding::Embedding::New(&gateway, &limits);
  auto reranking = *reranking::Reranking::New(&gateway, &limits);
  auto vectors = embedding->Embed(base::Context::Background(), MakeCall("openai"), {});
  ASSERT_TRUE(vectors);
  EXPECT_TRUE(vectors->empty());
  auto scores = reranking->Rerank(base::Context::Background(), MakeCall("openai"), "q", "", {});
  ASSERT_TRUE(scores);
  EXPECT_TRUE(scores->empty());
  // With no texts there is no request that could notice the cancelled context, so Embed has to
  // look at it before it returns its empty result.
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  cancel();
  EXPECT_FALSE(embedding->Embed(ctx, MakeCall("openai"), {}));
  EXPECT_TRUE(gateway.Calls().empty());

  // Model and address are unchanged from the calls above, and the call list checked at the end
  // shows that the refusal came before any width probe.
  auto profile = embedding->GetProfile(base::Context::Background(), MakeCall("anthropic"));
  ASSERT_FALSE(profile);
  EXPECT_TRUE(domain::failure::IsStop(profile.error()));
  auto bad_base = MakeCall("openai");
  bad_base.Fields["baseUrl"] = "ftp://x";
  EXPECT_FALSE(embedding->GetProfile(base::Context::Background(), bad_base));
  EXPECT_TRUE(gateway.Calls().empty());
}

}  // namespace
}  // namespace quorl::plugins::connections_llm::backend::usecase::completion
