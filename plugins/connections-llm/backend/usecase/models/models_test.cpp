/*
 * Checks the model lists end to end with a real cache, a fake gateway and a fake clock. The clock
 * makes a list old without waiting, and the gateway's count of listings tells a stored answer from
 * a new request. Background refreshes finish at their own pace, so the tests poll for their
 * effects with Eventually. Each test builds its Models from the fixture's parts, which outlive it.
 */
#include "connections-llm/backend/usecase/models/models.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "base/testing/eventually.h"
#include "base/testing/fake_clock.h"
#include "base/testing/temp_tree.h"
#include "connections-llm/backend/usecase/ports/testing/fake_gateway.h"

namespace quorl::plugins::connections_llm::backend::usecase::models {
namespace {

using base::testing::Eventually;

using FakeGateway = ports::testing::FakeGateway;

// Leaves the key readable, so the test can spell out the whole list key: "sk" becomes "d(sk)".
class PlainDigest final : public ports::KeyDigest {
 public:
  std::string Digest(std::string_view key) const override { return "d(" + std::string(key) + ")"; }
};

messages::Call MakeCall(std::string type = "openai", std::string base = "https://api.test/v1",
                        std::string key = "sk") {
  messages::Call call;
  call.Type = std::move(type);
  call.Fields["baseUrl"] = std::move(base);
  call.Secrets["apiKey"] = std::move(key);
  call.Options["model"] = "m";
  return call;
}

const std::vector<messages::Option> kFirst = {{"a", "A", ""}};
const std::vector<messages::Option> kSecond = {{"a", "A", ""}, {"b", "B", ""}};

class ModelsTest : public ::testing::Test {
 protected:
  std::unique_ptr<Models> Make(std::string folder = "") {
    // The fixture's parts are lent by pointer. A Models made in a test body is destroyed before
    // them, since the fixture outlives the body.
    auto made = Models::New(&gateway_, &limits_, &digest_,
                            [this](const base::Error& err) {
                              // The cache may report from a background task while the test reads
                              // errors_, so both sides take the lock.
                              std::lock_guard lock(mu_);
                              errors_.push_back(err.Message());
                            },
                            {.folder = std::move(folder), .clock = &clock_});
    EXPECT_TRUE(made);
    return std::move(*made);
  }
  std::vector<std::string> Errors() {
    std::lock_guard lock(mu_);
    return errors_;
  }

  FakeGateway gateway_;
  domain::limits::Limits limits_;
  PlainDigest digest_;
  base::testing::FakeClock clock_;
  std::mutex mu_;
  std::vector<std::string> errors_;
};

TEST_F(ModelsTest, NeedsItsParts) {
  auto made = Models::New(nullptr, &limits_, &digest_, [](const base::Error&) {});
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().Message(), "models: a gateway, limits and a report function are required");
}

TEST_F(ModelsTest, KeyByTypeBaseKeyAndOperationSet) {
  auto models = Make();
  const std::string base = models->ListKey(MakeCall(), {"llm.complete", "llm.chat"});
  // The length is given because the text holds NUL bytes, and a plain C string would end at the
  // first. It adds up as 6 + 19 + 5 + 21 characters and three NULs, which is 54.
  EXPECT_EQ(base, std::string("openai\0https://api.test/v1\0d(sk)\0llm.chat,llm.complete", 54));
  EXPECT_EQ(models->ListKey(MakeCall(), {"llm.chat", "llm.complete"}), base);
  // Neither the chosen model nor the connection's ID is part of the key, so two connections with
  // the same type, address, key and operations share one list.
  auto other_model = MakeCall();
  other_model.Options["model"] = "x";
  other_model.ConnectionID = "c9";
  EXPECT_EQ(models->ListKey(other_model, {"llm.chat", "llm.complete"}), base);
  // Each of these changes one part of the key: type, address by a mere trailing slash, API key,
  // then the operations.
  for (const std::string& other : {models->ListKey(MakeCall("openrouter"), {"llm.chat", "llm.complete"}),
                                   models->ListKey(MakeCall("openai", "https://api.test/v1/"),
                                                   {"llm.chat", "llm.complete"}),
                                   models->ListKey(MakeCall("openai", "https://api.test/v1", "sk2"),
                                                   {"llm.chat", "llm.complete"}),
                                   models->ListKey(MakeCall(), {"llm.chat", "llm.complete", "llm.embed"})}) {
    EXPECT_NE(other, base);
  }
}

TEST_F(ModelsTest, StoredListFirstThenRefreshedInTheBackground) {
  auto models = Make();
  gateway_.Answer(kFirst);
  const messages::OptionsQuery query{{"llm.chat"}, false};
  auto first = models->ListModels(base::Context::Background(), MakeCall(), query);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Options, kFirst);
  EXPECT_EQ(gateway_.Calls().back().limit, std::chrono::seconds(60));

  // The gateway now has a longer list, so getting kFirst back shows that the answer came from the
  // cache.
  gateway_.Answer(kSecond);
  auto cached = models->ListModels(base::Context::Background(), MakeCall(), query);
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->Options, kFirst);
  EXPECT_EQ(gateway_.calls.load(), 1);

  // Exactly 24 hours is already old: the next query still answers kFirst but starts the refresh.
  clock_.Advance(std::chrono::hours(24));
  auto stale = models->ListModels(base::Context::Background(), MakeCall(), query);
  ASSERT_TRUE(stale);
  EXPECT_EQ(stale->Options, kFirst);
  // These polls query the same key while the refresh runs. The count of 2 afterwards shows that
  // they started no listing of their own.
  ASSERT_TRUE(Eventually([&] {
    auto got = models->ListModels(base::Context::Background(), MakeCall(), query);
    return got && got->Options == kSecond;
  }));
  EXPECT_EQ(gateway_.calls.load(), 2);

  // A fresh query lists directly and stores what it got.
  gateway_.Answer(kFirst);
  auto fresh = models->ListModels(base::Context::Background(), MakeCall(), {{"llm.chat"}, true});
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->Options, kFirst);
  EXPECT_EQ(gateway_.calls.load(), 3);
  // The cache held kSecond before the fresh query, so kFirst here means the fresh list replaced
  // it.
  EXPECT_EQ(models->ListModels(base::Context::Background(), MakeCall(), query)->Options, kFirst);
}

TEST_F(ModelsTest, FailuresOfDirectAndBackgroundListings) {
  auto models = Make();
  const base::Error down = base::NewError("service down");
  // With nothing stored, the failure goes straight to the caller. It is not cached either, as the
  // next query reaches the gateway and succeeds.
  gateway_.Answer({}, down);
  auto failed = models->ListModels(base::Context::Background(), MakeCall(), {{"llm.chat"}, false});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), down);

  gateway_.Answer(kFirst);
  ASSERT_TRUE(models->ListModels(base::Context::Background(), MakeCall(), {{"llm.chat"}, false}));
  gateway_.Answer({}, down);
  // One hour past the 24, so the query starts a refresh, which fails. The caller still gets the
  // old list, and the error reaches the report function instead.
  clock_.Advance(std::chrono::hours(25));
  auto kept = models->ListModels(base::Context::Background(), MakeCall(), {{"llm.chat"}, false});
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->Options, kFirst);
  ASSERT_TRUE(Eventually([&] { return !Errors().empty(); }));
  // Searches for the text instead of comparing the whole message, which leaves room for words
  // added around it.
  EXPECT_NE(Errors().front().find("service down"), std::string::npos);
}

TEST_F(ModelsTest, ConcurrentAsksShareOneListing) {
  auto models = Make();
  gateway_.Answer(kFirst);
  gateway_.hold = true;
  base::Result<messages::ListedOptions> a = messages::ListedOptions{}, b = messages::ListedOptions{};
  std::thread first([&] { a = models->ListModels(base::Context::Background(), MakeCall(), {{"llm.chat"}, false}); });
  // The flight is entered before the gateway is asked, so a count of 1 means the first thread
  // leads and is held there before the second starts.
  ASSERT_TRUE(Eventually([&] { return gateway_.calls.load() == 1; }));
  std::thread second([&] { b = models->ListModels(base::Context::Background(), MakeCall(), {{"llm.chat"}, false}); });
  gateway_.release.Fire();
  first.join();
  second.join();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->Options, kFirst);
  EXPECT_EQ(b->Options, kFirst);
  EXPECT_EQ(gateway_.calls.load(), 1);
}

TEST_F(ModelsTest, FileOnlyWithAFolderAndOnlyForNonEmptyLists) {
  base::testing::TempTree tree;
  const std::string folder = tree.Path("cache").string();
  std::filesystem::create_directories(folder);
  {
    auto models = Make(folder);
    // An empty list is a successful answer but must not create the file. The type "openrouter"
    // gives it another key than the listing below.
    gateway_.Answer({});
    ASSERT_TRUE(models->ListModels(base::Context::Background(), MakeCall("openrouter"), {{}, false}));
    EXPECT_FALSE(std::filesystem::exists(folder + "/models.json"));
    gateway_.Answer(kFirst);
    ASSERT_TRUE(models->ListModels(base::Context::Background(), MakeCall(), {{"llm.chat"}, false}));
    EXPECT_TRUE(std::filesystem::exists(folder + "/models.json"));
  }
  // After a restart the stored list is answered without a request.
  gateway_.Answer(kSecond);
  // A new object starts with empty memory, so kFirst can only come from the file. The clock has
  // not moved, so the entry is not old and the count stays at the 2 listings made above.
  auto restarted = Make(folder);
  auto got = restarted->ListModels(base::Context::Background(), MakeCall(), {{"llm.chat"}, false});
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Options, kFirst);
  EXPECT_EQ(gateway_.calls.load(), 2);

  auto memory = Make();
  gateway_.Answer(kFirst);
  ASSERT_TRUE(memory->ListModels(base::Context::Background(), MakeCall("openai", "https://other.test"),
                                 {{"llm.chat"}, false}));
  // The folder still holds one entry, models.json, so the object made without a folder wrote
  // nothing there.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 1);
}

TEST_F(ModelsTest, ReasoningLevels) {
  auto models = Make();
  auto call = MakeCall("openai");
  call.Options["model"] = "o3-mini";
  const std::vector<messages::Option> want = {{"low", "Low", ""}, {"medium", "Medium", ""}, {"high", "High", ""}};
  EXPECT_EQ(models->ListReasoningLevels(base::Context::Background(), call), want);
  // A type and model without known levels give an empty list, not an error.
  EXPECT_TRUE(models->ListReasoningLevels(base::Context::Background(), MakeCall("openai-compatible")).empty());
  EXPECT_EQ(gateway_.calls.load(), 0);
}

}  // namespace
}  // namespace quorl::plugins::connections_llm::backend::usecase::models
