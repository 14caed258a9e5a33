/*
 * Runs the model server and its connection source against fakes, from the parsing of settings to
 * reopening, retrying and checking what a connection answers. A Fixture owns the fakes and the
 * logs, and its Make wires them into a Server whose embedders write to those logs. A test then
 * pushes configuration with Update, asks for a description or an embedding, and reads back what
 * was opened, embedded or queued. The embedders point into the Fixture, so it must be declared
 * before the server and outlive it. The ConnectionSource tests leave the server out and call from
 * several threads, holding the profile fetch open at a gate.
 */
#include "server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/signal.h"
#include "base/testing/eventually.h"
#include "connection.h"
#include "engines-embeddings/backend/usecase/ports/testing/fakes.h"

namespace quorl::plugins::engines_embeddings::backend::usecase::serving {
namespace {

using base::testing::Eventually;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

using Queue = ports::testing::FakeQueue;
using Machine = ports::testing::FakeMachine;
using Profiles = ports::testing::FakeProfiles;
using Env = ports::testing::FakeEnvironment;

// Records what it embeds; fails with the closed error as often as asked.
struct Embedder final : ports::Embedder {
  // These pointers are borrowed from the Fixture. All embedders of one test share them, so the log
  // and the failure count carry on when the server opens another embedder.
  std::mutex* mu;
  std::vector<std::vector<std::string>>* calls;
  int* closed_failures;
  // Matches the 4 dimensions that Make gives the mock model.
  int64_t width = 4;
  base::Result<ports::Vectors> Embed(const base::Context&, const std::vector<std::string>& texts) override {
    std::lock_guard l(*mu);
    // Logged before the failure check, so a refused attempt counts as a call too. The retry test
    // relies on this to see two calls for one request.
    calls->push_back(texts);
    if (*closed_failures > 0) {
      --*closed_failures;
      return base::Fail(ports::ErrEmbedderClosed());
    }
    return ports::Vectors(texts.size(), ports::Vector(width, 0.5f));
  }
  // The local model test expects this 3 to come back as an index share of 2.
  int64_t Concurrency() const override { return 3; }
  base::Result<void> Close() override { return {}; }
};

// Plays the host's model connection with canned answers. The test keeps a raw pointer to it and
// changes the fields between calls.
struct Models final : ports::Models {
  // Atomic because the tests poll it while a fetch runs on another thread.
  std::atomic<int> profile_calls{0};
  model::ConnectionProfile profile{.model = "remote-model",
                                   .source = "connection:openai",
                                   .pooling = "mean",
                                   .query_prefix = "q: ",
                                   .document_prefix = "",
                                   .dimensions = 3,
                                   .max_tokens = 128};
  // When set, it wins over answer.
  base::Error embed_err;
  ports::Vectors answer;
  std::vector<std::string> last;
  base::Signal release;
  // A plain bool, so a test sets it before it starts the threads that fetch.
  bool gated = false;
  base::Result<ports::Vectors> Embed(const base::Context&, ports::Role,
                                     const std::vector<std::string>& texts) override {
    last = texts;
    if (embed_err) return base::Fail(embed_err);
    return answer;
  }
  base::Result<model::ConnectionProfile> GetEmbeddingProfile(const base::Context& ctx) override {
    // Counted before the gate, so a count of 1 tells the test that a fetch has started and is at,
    // or about to reach, the wait.
    profile_calls.fetch_add(1);
    if (gated) {
      // The wait ends when release fires or the context is canceled. In the second case the
      // context's error becomes the result of the fetch.
      if (auto w = release.Wait(ctx); !w) return base::Fail(w.error());
    }
    return profile;
  }
};

struct Fixture {
  Queue queue;
  Machine machine;
  Profiles profiles;
  Env env;
  std::mutex mu;
  std::vector<std::vector<std::string>> calls;
  std::vector<model::LocalModel> opened;
  int closed_failures = 0;
  Models* models = nullptr;
  std::vector<std::string> faults;

  std::unique_ptr<Server> Make(std::unique_ptr<Models> m = nullptr) {
    // Taken before the ownership moves on. The object itself stays where it is, so the pointer
    // remains good while the server side owns it.
    models = m.get();
    // A lambda that held the unique_ptr itself could not be copied. The shared holder makes the
    // closure copyable while the models still have a single owner.
    auto holder = std::make_shared<std::unique_ptr<Models>>(std::move(m));
    ports::OpenModels open_models;
    // Without models the opener stays empty, which is how a test plays a host that offers no model
    // API.
    if (*holder) {
      open_models = [holder]() -> base::Result<std::unique_ptr<ports::Models>> {
        // The first opening empties the holder, so a second one surfaces as an error instead of
        // handing out a null pointer.
        if (!*holder) return base::Fail(base::NewError("opened twice"));
        return std::unique_ptr<ports::Models>(std::move(*holder));
      };
    }
    // Used for both the local and the mock path, so the two log alike and differ only in that a
    // local opening is also added to opened.
    auto make = [this]() {
      auto e = std::make_unique<Embedder>();
      e->mu = &mu;
      e->calls = &calls;
      e->closed_failures = &closed_failures;
      return e;
    };
    model::ModelInfo mock;
    mock.name = "mock-embedding";
    mock.dimensions = 4;
    mock.max_tokens = 512;
    mock.pooling = "mean";
    mock.from = "mock";
    mock.concurrency = 1;
    // The prefixes differ by role, so the logged texts show which role reached the embedder.
    mock.handling = {.query_prefix = "query: ", .document_prefix = "passage: ", .normalize = true};
    return std::make_unique<Server>(Server::Deps{
        .queue = queue,
        .machine = machine,
        .profiles = profiles,
        .env = env,
        .open_local = [this, make](const base::Context&, const model::ModelInfo&,
                                   const model::LocalModel& local) -> base::Result<std::unique_ptr<ports::Embedder>> {
          // The same mutex guards calls, opened and faults, since the server may call back from a
          // thread other than the test's.
          std::lock_guard l(mu);
          opened.push_back(local);
          return std::unique_ptr<ports::Embedder>(make());
        },
        .new_mock = [make](const std::string&) { return std::unique_ptr<ports::Embedder>(make()); },
        .mock_info = mock,
        .open_models = open_models,
        .report =
            [this](const std::string& text, const base::Error& err) {
              std::lock_guard l(mu);
              faults.push_back(text + ": " + err.Message());
            }});
  }
  size_t Opens() {
    std::lock_guard l(mu);
    return opened.size();
  }
};

const base::Context& Bg() {
  static const base::Context ctx = base::Context::Background();
  return ctx;
}

// Numbers are cut to whole ones and then clamped: "300.7" gives 300, while "12.9" gives 12 and
// rises to the minimum of 16. Infinity counts as a number and clamps to 8192, but "nan" falls back
// to 256 as plain text does.
TEST(ServingRulesTest, Settings) {
  struct Case {
    const char* text;
    int64_t tokens;
  } tokens[] = {{"256", 256}, {" 512 ", 512}, {"9000", 8192}, {"12.9", 16}, {"300.7", 300},
                {"abc", 256}, {"", 256},      {"nan", 256},   {"-1e9", 16}, {"inf", 8192}};
  for (const auto& c : tokens) EXPECT_EQ(ReadTokens(c.text), c.tokens) << c.text;
  EXPECT_EQ(ReadMinLength(std::nullopt), 40);
  EXPECT_EQ(ReadMinLength("-5"), 0);
  EXPECT_EQ(ReadMinLength("2000"), 1000);
  EXPECT_EQ(ReadMinLength("x"), 40);
  EXPECT_EQ(ReadMinLength("55.9"), 55);
  // The smaller limit wins. A model maximum of 0 sets no limit, so the configured 256 stands.
  EXPECT_EQ(ClampTokens(128, 256), 128);
  EXPECT_EQ(ClampTokens(0, 256), 256);
  EXPECT_EQ(ClampTokens(512, 256), 256);
  // One slot is kept back from indexing, so 5 leaves 4, but the share does not drop below 1. Zero
  // or less gives 3.
  for (auto [c, want] : std::vector<std::pair<int64_t, int64_t>>{{-1, 3}, {0, 3}, {1, 1}, {2, 1}, {5, 4}}) {
    EXPECT_EQ(GetIndexShare(c), want) << c;
  }
  // Names are matched exactly: "Max" is not known and gets the 4 of "balanced".
  for (auto [p, want] : std::vector<std::pair<std::string, int64_t>>{
           {"eco", 2}, {"low", 3}, {"balanced", 4}, {"high", 6}, {"maximum", 8}, {"Max", 4}}) {
    EXPECT_EQ(GetRun(p), want) << p;
  }
}

TEST(ServerTest, MockModelDescriptionAndRoles) {
  Fixture f;
  f.env.mock = true;
  auto s = f.Make();
  auto info = s->GetModelInfo(Bg());
  ASSERT_TRUE(info) << info.error().Message();
  // Pins the field order and the handling hash together, so a change in how either is made shows
  // up here.
  EXPECT_EQ(GetRecipe(*info), "mock|mock-embedding|4|512|mean|0417d403");
  EXPECT_EQ(info->chunk_tokens, 256);
  EXPECT_EQ(info->min_chunk_length, 40);
  EXPECT_EQ(info->concurrency, 1);

  auto q = s->EmbedTexts(Bg(), ports::Role::kQuery, {"a", "b"});
  ASSERT_TRUE(q) << q.error().Message();
  EXPECT_EQ(q->size(), 2u);
  ASSERT_TRUE(s->EmbedTexts(Bg(), ports::Role::kDocument, {"c"}));
  // The two query texts travel as one batch, each with the prefix of its role.
  EXPECT_THAT(f.calls, ElementsAre(ElementsAre("query: a", "query: b"), ElementsAre("passage: c")));
  // One turn a call: user-started for the query, background for the document.
  EXPECT_THAT(f.queue.Kinds(), ElementsAre(true, false));
  // Configuration does not leave the deterministic embedder, nor reopen it.
  s->Update(
      {{"model", "bge-m3"}, {"host.performanceProfile", "high"}, {"chunkTokens", "100"}, {"source", "connection"}});
  info = s->GetModelInfo(Bg());
  ASSERT_TRUE(info);
  EXPECT_EQ(info->name, "mock-embedding");
  // The chunk size is still taken from the push, even though its model and source are not
  // followed.
  EXPECT_EQ(info->chunk_tokens, 100);
  ASSERT_TRUE(s->EmbedTexts(Bg(), ports::Role::kQuery, {"d"}));
  // The pushed profile "high" leaves the machine untouched while the deterministic embedder
  // serves.
  EXPECT_TRUE(f.machine.set.empty());
}

// An empty request is answered before the model is looked at, so it succeeds where a description
// or a real embedding fails.
TEST(ServerTest, NoTextsAnswerAtOnceEvenWithAnUnusableModel) {
  Fixture f;
  f.env.overrides.model = "nobody/nothing";
  auto s = f.Make();
  auto none = s->EmbedTexts(Bg(), ports::Role::kDocument, {});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  auto info = s->GetModelInfo(Bg());
  auto embedded = s->EmbedTexts(Bg(), ports::Role::kQuery, {"x"});
  ASSERT_FALSE(info);
  ASSERT_FALSE(embedded);
  // Both calls must give the same kind of error, since a caller may meet the problem through
  // either.
  for (const base::Error& err : {info.error(), embedded.error()}) {
    EXPECT_NE(base::As<PreconditionError>(err), nullptr);
    EXPECT_EQ(err.Code(), base::ErrorCode::kFailedPrecondition);
    EXPECT_THAT(err.Message(), HasSubstr("no profile for the model \"nobody/nothing\""));
  }
  // The failure comes before an embedder is opened and before a turn in the queue is taken.
  EXPECT_EQ(f.Opens(), 0u);
  EXPECT_TRUE(f.queue.Kinds().empty());
  // A configuration that names a known model mends it.
  s->Update({{"model", "bge-m3"}});
  ASSERT_TRUE(s->EmbedTexts(Bg(), ports::Role::kQuery, {"x"}));
}

TEST(ServerTest, LocalModelDescriptionAndOpenRequest) {
  Fixture f;
  auto s = f.Make();
  auto info = s->GetModelInfo(Bg());
  ASSERT_TRUE(info) << info.error().Message();
  EXPECT_EQ(info->name, kDefaultModel);
  EXPECT_EQ(info->from, "plugin:qx.quorl.engines.embeddings");
  ASSERT_TRUE(s->EmbedTexts(Bg(), ports::Role::kQuery, {"x"}));
  ASSERT_EQ(f.Opens(), 1u);
  // GetRun turns the profile "balanced" into 4 texts a batch.
  EXPECT_EQ(f.opened[0].batch_texts, 4);  // balanced
  EXPECT_EQ(f.opened[0].threads, 1);
  // The opened embedder's concurrency becomes the index share.
  s->Update({});
  info = s->GetModelInfo(Bg());
  ASSERT_TRUE(info);
  EXPECT_EQ(info->concurrency, 2);
}

// The model is reopened when the batch size, the thread count or the model changes. "high" moves
// the batch from 4 to 6 and opens a second time; 4 threads open a third. A new nice value, the
// default model given by name, or "BGE-M3" for "bge-m3" opens nothing. The last step shows that
// "Connection" with a capital does not select the connection: this server has none, yet the
// embedding succeeds.
TEST(ServerTest, WhatReopensTheModel) {
  struct Step {
    std::map<std::string, std::string> values;
    size_t opens;  // after the next embedding
  } steps[] = {
      {{}, 1},  // first limits: threads 1 and batch 4 as before
      {{{"host.performanceNice", "5"}}, 1},
      {{{"model", "Xenova/multilingual-e5-small"}}, 1},
      {{{"host.performanceProfile", "high"}}, 2},
      {{{"host.performanceProfile", "high"}, {"host.performanceThreads", "4"}}, 3},
      {{{"host.performanceProfile", "high"}, {"host.performanceThreads", "4"}, {"model", "bge-m3"}}, 4},
      {{{"host.performanceProfile", "high"}, {"host.performanceThreads", "4"}, {"model", "BGE-M3"}}, 4},
      {{{"source", "Connection"},
        {"host.performanceProfile", "high"},
        {"host.performanceThreads", "4"},
        {"model", "bge-m3"}},
       4},
  };
  Fixture f;
  auto s = f.Make();
  // Makes the first opening, so the counts in the table start from 1.
  ASSERT_TRUE(s->EmbedTexts(Bg(), ports::Role::kDocument, {"x"}));
  for (const auto& step : steps) {
    s->Update(step.values);
    // The embedding has to come before the count is read, because the expected numbers are those
    // after the next use of the model.
    ASSERT_TRUE(s->EmbedTexts(Bg(), ports::Role::kDocument, {"x"}));
    EXPECT_EQ(f.Opens(), step.opens) << ::testing::PrintToString(step.values);
  }
  EXPECT_EQ(f.opened.back().batch_texts, 6);
  EXPECT_EQ(f.opened.back().threads, 4);
}

// A push without "chunkTokens" keeps the last value, so 300 survives the second step. A push
// without "minChunkLength" goes back to 40, as the third step shows after the 0 before it. In the
// last step 9000 is first clamped to 8192 and then cut to the model's 128.
TEST(ServerTest, ChunkTokensFollowTheConfigurationAndTheModel) {
  Fixture f;
  f.profiles.files = {
      {"/profiles/small.json",
       R"({"id":"me/small","dims":8,"maxTokens":128,"pooling":"mean","onnxFile":"m.onnx","tokenizer":"bpe"})"}};
  auto s = f.Make();
  struct Step {
    std::map<std::string, std::string> values;
    int64_t chunk_tokens;
    int64_t min_length;
  } steps[] = {
      {{{"chunkTokens", "300"}}, 300, 40},
      {{{"minChunkLength", "-5"}}, 300, 0},
      {{{"chunkTokens", "nope"}}, 256, 40},
      {{{"chunkTokens", "9000"}, {"model", "me/small"}}, 128, 40},
  };
  for (const auto& step : steps) {
    s->Update(step.values);
    auto info = s->GetModelInfo(Bg());
    ASSERT_TRUE(info) << info.error().Message();
    EXPECT_EQ(info->chunk_tokens, step.chunk_tokens) << ::testing::PrintToString(step.values);
    EXPECT_EQ(info->min_chunk_length, step.min_length) << ::testing::PrintToString(step.values);
  }
}

// One closed embedder is hidden from the caller: the first attempt fails, the second answers, and
// two calls are logged. With two failures the second attempt fails as well and its error is
// returned.
TEST(ServerTest, AnEmbedderClosedUnderTheCallIsRetriedOnce) {
  Fixture f;
  f.env.mock = true;
  auto s = f.Make();
  f.closed_failures = 1;
  auto got = s->EmbedTexts(Bg(), ports::Role::kDocument, {"x"});
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(f.calls.size(), 2u);
  f.closed_failures = 2;
  got = s->EmbedTexts(Bg(), ports::Role::kDocument, {"x"});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), "embed batch: the embedder is closed");
  // The added prefix must not hide the cause, so the original error can still be found in the
  // chain.
  EXPECT_TRUE(base::Is(got.error(), ports::ErrEmbedderClosed()));
}

TEST(ServerTest, ConnectionSourceChecksWhatTheConnectionAnswers) {
  Fixture f;
  auto s = f.Make(std::make_unique<Models>());
  s->Update({{"source", "connection"}, {"chunkTokens", "512"}});
  auto info = s->GetModelInfo(Bg());
  ASSERT_TRUE(info) << info.error().Message();
  EXPECT_EQ(GetRecipe(*info), "connection:openai|remote-model|3|128|mean|" + f.models->profile.HandlingHash());
  // The pushed 512 is cut to the 128 tokens of the connection's profile.
  EXPECT_EQ(info->chunk_tokens, 128);

  // An empty error means the answer must be accepted as it is. Two texts are sent each time, so a
  // single vector is too few, and in the last case only the second vector is short.
  struct Case {
    ports::Vectors answer;
    std::string error;
  } cases[] = {
      {{{1, 2, 3}, {4, 5, 6}}, ""},
      {{{1, 2, 3}}, "expected 2 vectors, got 1"},
      {{{1, 2, 3}, {4, 5}}, "the connection returned a vector of 2 dimensions, its profile says 3"},
  };
  for (const auto& c : cases) {
    f.models->answer = c.answer;
    auto got = s->EmbedTexts(Bg(), ports::Role::kQuery, {"a", "b"});
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error().Message();
      EXPECT_EQ(*got, c.answer);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Message(), c.error);
    }
  }
  // The query prefix of the connection's profile is put before the texts are handed over.
  EXPECT_THAT(f.models->last, ElementsAre("q: a", "q: b"));
  EXPECT_TRUE(f.queue.Kinds().empty());  // the host's connection queue orders these
  // The description and the three embeddings share one fetched profile.
  EXPECT_EQ(f.models->profile_calls.load(), 1);

  // A connection error that the user can mend by a choice in the settings must arrive as a
  // PreconditionError with its message unchanged.
  f.models->embed_err = base::MakeError<ports::ConnectionError>(ports::ErrChooseConnection());
  auto none = s->EmbedTexts(Bg(), ports::Role::kDocument, {"a"});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), "choose a connection in the settings of Vector Embeddings");
  EXPECT_EQ(none.error().Code(), base::ErrorCode::kFailedPrecondition);
  EXPECT_NE(base::As<PreconditionError>(none.error()), nullptr);
}

TEST(ServerTest, WithoutTheModelAPITheConnectionIsAPrecondition) {
  Fixture f;
  auto s = f.Make();
  // The push itself reports nothing; the missing API shows up at the next description.
  s->Update({{"source", "connection"}});
  auto got = s->GetModelInfo(Bg());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), "the model API of the host is not available");
  EXPECT_NE(base::As<PreconditionError>(got.error()), nullptr);
}

// Callers that arrive during a fetch join it, a later one gets the kept profile, and a reset makes
// the next call fetch again.
TEST(ConnectionSourceTest, OneProfileFetchForConcurrentCallersAndResets) {
  auto owned = std::make_unique<Models>();
  Models* models = owned.get();
  models->gated = true;
  auto holder = std::make_shared<std::unique_ptr<Models>>(std::move(owned));
  ConnectionSource src([holder]() -> base::Result<std::unique_ptr<ports::Models>> {
    return std::unique_ptr<ports::Models>(std::move(*holder));
  });
  std::vector<std::future<base::Result<ConnectionSource::Got>>> calls;
  for (int i = 0; i < 10; ++i) {
    calls.push_back(std::async(std::launch::async, [&] { return src.GetProfile(Bg()); }));
  }
  // A caller that gives up gets its own error; the fetch goes on.
  auto [ctx, cancel] = base::WithCancel(Bg());
  // The lambda takes its own copy of the context, so canceling ends this caller's wait and not
  // that of the other ten.
  auto quitter = std::async(std::launch::async, [&, ctx = ctx] { return src.GetProfile(ctx); });
  ASSERT_TRUE(Eventually([&] { return models->profile_calls.load() == 1; }));
  cancel();
  // Collected while the gate is still shut, which proves that the caller returned without waiting
  // for the fetch.
  auto quit = quitter.get();
  ASSERT_FALSE(quit);
  EXPECT_EQ(quit.error(), base::ErrCanceled());
  models->release.Fire();
  for (auto& c : calls) {
    auto got = c.get();
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(got->profile.model, "remote-model");
  }
  EXPECT_EQ(models->profile_calls.load(), 1);
  // Answered from the kept profile, so the count stays at 1.
  ASSERT_TRUE(src.GetProfile(Bg()));
  EXPECT_EQ(models->profile_calls.load(), 1);
  // The gate is still on, but release has already fired, so the new fetch passes straight through.
  src.Reset();
  ASSERT_TRUE(src.GetProfile(Bg()));
  EXPECT_EQ(models->profile_calls.load(), 2);
}

TEST(ConnectionSourceTest, AResetCancelsTheFetchInFlight) {
  auto owned = std::make_unique<Models>();
  Models* models = owned.get();
  models->gated = true;
  auto holder = std::make_shared<std::unique_ptr<Models>>(std::move(owned));
  ConnectionSource src([holder]() -> base::Result<std::unique_ptr<ports::Models>> {
    return std::unique_ptr<ports::Models>(std::move(*holder));
  });
  auto waiter = std::async(std::launch::async, [&] { return src.GetProfile(Bg()); });
  ASSERT_TRUE(Eventually([&] { return models->profile_calls.load() == 1; }));
  // The caller's own context is never canceled here. The reset cancels the fetch at the gate, and
  // the waiter receives that error.
  src.Reset();
  auto got = waiter.get();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), base::ErrCanceled());
  // release is not fired in this test, so the gate must be off or the next fetch would hang.
  models->gated = false;
  ASSERT_TRUE(src.GetProfile(Bg()));
  // The canceled result is not kept: the next call fetches anew, from the same models object.
  EXPECT_EQ(models->profile_calls.load(), 2);
}

}  // namespace
}  // namespace quorl::plugins::engines_embeddings::backend::usecase::serving
