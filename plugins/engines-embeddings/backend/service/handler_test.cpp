/*
 * Exercises the handler, its health reporter and its error codes inside one process, with the host
 * replaced by recording fakes and the model by the deterministic embedder. A test builds an
 * Engine, calls the handler, then reads what the fakes recorded: vaults opened, searches sent,
 * health calls made, queue turns taken. The error fields of the fakes are read at each call, so a
 * test can make the host fail and recover between two calls. The last tests call the code mapping
 * and the notice text directly or through small tables of cases.
 */
#include "handler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "base/testing/temp_tree.h"
#include "engines-embeddings/backend/internal/adapter/mockembedder/mockembedder.h"
#include "engines-embeddings/backend/usecase/ports/testing/fakes.h"
#include "plugin/sdk/server/hostcall/hostcall.h"

namespace quorl::plugins::engines_embeddings::backend::service {
namespace {

namespace mock = internal::adapter::mockembedder;
using ::testing::ElementsAre;

// Stands in for the host's index: it records what it is asked and gives the same two matches to
// every search that does not fail.
struct Places {
  std::vector<std::string> vaults;
  std::vector<ports::NearestQuery> queries;
  // An unset error means success. The first fails the opening of a vault, the second the search in
  // an opened one.
  base::Error open_err, find_err;
  std::vector<ports::NearestMatch> answer{{"c1", 0.9}, {"c2", 0.5}};

  // The function keeps a pointer to this object, so the object must outlive the handler and stay
  // where it is.
  ports::OpenPlace Open() {
    return [this](const std::string& vault) -> base::Result<std::unique_ptr<ports::PlaceSearch>> {
      // Recorded before the error is looked at, so a refused opening is counted too.
      vaults.push_back(vault);
      if (open_err) return base::Fail(open_err);
      return std::unique_ptr<ports::PlaceSearch>(std::make_unique<Search>(this));
    };
  }
  // Holds only a pointer back, so the records survive although a new client is made for each
  // search.
  struct Search final : ports::PlaceSearch {
    explicit Search(Places* p) : p(p) {}
    Places* p;
    base::Result<std::vector<ports::NearestMatch>> FindNearestChunks(const base::Context&,
                                                                     const ports::NearestQuery& q) override {
      p->queries.push_back(q);
      if (p->find_err) return base::Fail(p->find_err);
      return p->answer;
    }
  };
};

// Stands in for the host's health service and for the place where undelivered reports are told, so
// a test can compare attempts with faults.
struct HealthLog {
  std::vector<std::string> calls;  // "report <text>" or "clear"
  std::vector<std::string> faults;
  // With the first set no client is made and no call is recorded; with the second the call is
  // recorded and then fails.
  base::Error open_err, call_err;
  std::optional<ports::HealthAction> last_action;

  ports::OpenHealth Open() {
    return [this]() -> base::Result<std::unique_ptr<ports::Health>> {
      if (open_err) return base::Fail(open_err);
      return std::unique_ptr<ports::Health>(std::make_unique<Client>(this));
    };
  }
  ports::ReportFault Fault() {
    return [this](const std::string& text, const base::Error& err) { faults.push_back(text + ": " + err.Message()); };
  }
  struct Client final : ports::Health {
    explicit Client(HealthLog* l) : l(l) {}
    HealthLog* l;
    base::Result<void> Report(const base::Context& ctx, const std::string& key, ports::Severity severity,
                              const std::string& text, const std::string& detail,
                              const std::optional<ports::HealthAction>& action) override {
      EXPECT_EQ(key, "source");
      EXPECT_EQ(severity, ports::Severity::kError);
      EXPECT_EQ(detail, "");
      // The tests call with a context that has no deadline, so the one seen here must have been
      // added by the reporter.
      EXPECT_TRUE(ctx.Deadline().has_value());
      l->last_action = action;
      l->calls.push_back("report " + text);
      // The failure comes after the recording, so the list counts attempts, not deliveries.
      if (l->call_err) return base::Fail(l->call_err);
      return {};
    }
    base::Result<void> Clear(const base::Context&, const std::string& key) override {
      EXPECT_EQ(key, "source");
      l->calls.push_back("clear");
      if (l->call_err) return base::Fail(l->call_err);
      return {};
    }
  };
};

// The engine as the mount makes it, on fakes of the host and the deterministic embedder.
struct Engine {
  // With the mock on, calls succeed. With it off, the model is one without a profile, so each call
  // that needs a model fails as a precondition; this is how the tests reach the notice.
  explicit Engine(bool use_mock, std::string log_path = "") {
    env.mock = use_mock;
    env.log_path = log_path;
    if (!use_mock) env.overrides.model = "nobody/nothing";
    server = std::make_unique<usecase::serving::Server>(usecase::serving::Server::Deps{
        .queue = queue,
        .machine = machine,
        .profiles = profiles,
        .env = env,
        .open_local = [](const base::Context&, const domain::model::ModelInfo&,
                         const domain::model::LocalModel&) -> base::Result<std::unique_ptr<ports::Embedder>> {
          // The empty log path means embeddings made through this path are not logged, unlike
          // those of the mock below.
          return std::unique_ptr<ports::Embedder>(std::make_unique<mock::Embedder>(""));
        },
        .new_mock =
            [](const std::string& log) {
              return std::unique_ptr<ports::Embedder>(std::make_unique<mock::Embedder>(log));
            },
        .mock_info = mock::GetMockModel(),
        .open_models = {},
        .report = health_log.Fault()});
    reporter = std::make_unique<Reporter>(health_log.Open(), health_log.Fault());
    // The handler keeps references to the server, the reporter and the cache, so all three must
    // exist before it.
    handler = std::make_unique<Handler>(*server, places.Open(), *reporter, cache);
  }
  ports::testing::FakeQueue queue;
  ports::testing::FakeMachine machine;
  ports::testing::FakeProfiles profiles;
  ports::testing::FakeEnvironment env;
  Places places;
  HealthLog health_log;
  domain::querycache::Cache cache;
  // Declared after the fakes and the cache, with the handler last. Members are destroyed in
  // reverse, so the handler goes first and never outlives what it refers to.
  std::unique_ptr<usecase::serving::Server> server;
  std::unique_ptr<Reporter> reporter;
  std::unique_ptr<Handler> handler;
};

// One static context, so that a reference to it stays valid for the whole run.
const base::Context& Bg() {
  static const base::Context ctx = base::Context::Background();
  return ctx;
}

// Each line of the log is one call of the embedder; a file never written counts 0.
size_t Lines(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  size_t n = 0;
  while (std::getline(in, line)) ++n;
  return n;
}

// The recipe and the separate fields must agree on the width of 2112, while the chunk size of 256
// appears only as a field of its own.
TEST(HandlerTest, DescribesTheDeterministicModel) {
  Engine e(true);
  auto d = e.handler->Describe(Bg());
  ASSERT_TRUE(d) << d.error().Message();
  EXPECT_EQ(*d, (Description{.Name = "mock-embedding",
                             .Recipe = "mock|mock-embedding|2112|512|mean|0417d403",
                             .Width = 2112,
                             .ChunkTokens = 256,
                             .MinTextLength = 40,
                             .Concurrency = 1,
                             .FloorHint = 0}));
}

// The embedder maps words of one meaning to one vector, so "Automobile" must equal "car" and
// "ship" must equal "vessel". This also proves the order: swapped results would not match.
TEST(HandlerTest, IndexAndQueryRolesAndVectors) {
  Engine e(true);
  auto docs = e.handler->IndexTexts(Bg(), {.VaultID = "v", .Recipe = "r"},
                                    {{.ChunkID = "1", .Text = "Automobile"}, {.ChunkID = "2", .Text = "ship"}});
  ASSERT_TRUE(docs) << docs.error().Message();
  EXPECT_THAT(*docs, ElementsAre(mock::EmbedMock("car"), mock::EmbedMock("vessel")));
  auto queries = e.handler->EmbedQueries(Bg(), {"car"});
  ASSERT_TRUE(queries);
  EXPECT_THAT(*queries, ElementsAre(mock::EmbedMock("automobile")));
  // One turn for each call, not for each text: false for the two documents, true for the query,
  // which counts as started by the user.
  EXPECT_THAT(e.queue.Kinds(), ElementsAre(false, true));
  auto none = e.handler->EmbedQueries(Bg(), {});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  // An empty list is answered without a turn, so the count stays at two.
  EXPECT_EQ(e.queue.Kinds().size(), 2u);
}

// Searches twice with the same recipe and text, so the second must take its vector from the cache
// while still opening the vault and asking it.
TEST(HandlerTest, SearchEmbedsAQueryOnceAndAsksTheNamedVault) {
  base::testing::TempTree tree;
  const std::string log = tree.Path("embed.log").string();
  Engine e(true, log);
  const Place place{.VaultID = "vault-1", .Recipe = "mock|mock-embedding|2112|512|mean|0417d403"};
  // Every field has a value other than its default, so one that is lost on the way to the host
  // fails a check below.
  const Query q{.Text = "automobile", .Limit = 7, .Kinds = {"note", "pdf"}, .PathPrefix = "cars/", .Floor = 0.25};
  for (int i = 0; i < 2; ++i) {
    auto got = e.handler->SearchChunks(Bg(), place, q);
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_THAT(*got, ElementsAre(Match{"c1", 0.9}, Match{"c2", 0.5}));
  }
  EXPECT_EQ(Lines(log), 1u);
  EXPECT_EQ(e.queue.Kinds(), std::vector<bool>{true});
  // The vault is opened anew for each search; only the vector is kept.
  EXPECT_THAT(e.places.vaults, ElementsAre("vault-1", "vault-1"));
  ASSERT_EQ(e.places.queries.size(), 2u);
  const auto& sent = e.places.queries[0];
  EXPECT_EQ(sent.recipe, place.Recipe);
  // "automobile" was asked and the vector of "car" is expected, as the two share one.
  EXPECT_EQ(sent.vector, mock::EmbedMock("car"));
  EXPECT_EQ(sent.limit, 7);
  EXPECT_THAT(sent.kinds, ElementsAre("note", "pdf"));
  EXPECT_EQ(sent.path_prefix, "cars/");
  EXPECT_EQ(sent.floor, 0.25);
  // Another recipe is another cache key.
  ASSERT_TRUE(e.handler->SearchChunks(Bg(), {.VaultID = "vault-1", .Recipe = "other"}, q));
  EXPECT_EQ(Lines(log), 2u);
}

// Covers both places where the host can fail a search, first at opening the vault and then at the
// lookup, and what each leaves in the cache.
TEST(HandlerTest, SearchFailures) {
  Engine e(true);
  e.places.open_err = base::NewError("no search client");
  auto unopened = e.handler->SearchChunks(Bg(), {.VaultID = "v", .Recipe = "r"}, {.Text = "car"});
  ASSERT_FALSE(unopened);
  // The code is added but the text stays the cause's own, without a prefix.
  EXPECT_EQ(unopened.error().Code(), base::ErrorCode::kUnavailable);
  EXPECT_EQ(unopened.error().Message(), "no search client");
  // The query was embedded and kept before the vault failed.
  EXPECT_EQ(e.cache.Size(), 1u);

  e.places.open_err = {};
  e.places.find_err = base::NewError("host: the recipe is not the one of the model in use");
  // The same recipe and text as before, so the vector comes from the cache and only the lookup can
  // fail.
  auto failed = e.handler->SearchChunks(Bg(), {.VaultID = "v", .Recipe = "r"}, {.Text = "car"});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "find the nearest passages: host: the recipe is not the one of the model in use");
  // The prefix in the message must not hide the cause: the original error is still found inside.
  EXPECT_TRUE(base::Is(failed.error(), e.places.find_err));
  // Still the single turn of the first search, which shows that its vector was used again.
  EXPECT_EQ(e.queue.Kinds().size(), 1u);
}

// Four failures with the same text must give one report, and two successes one withdrawal, so two
// calls in all.
TEST(HandlerTest, ThePreconditionNoticeIsSentWhenItsTextChanges) {
  Engine e(false);
  for (int i = 0; i < 2; ++i) {
    auto d = e.handler->Describe(Bg());
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().Code(), base::ErrorCode::kFailedPrecondition);
    // Another method, but the same failure text, so it adds no report either.
    auto q = e.handler->EmbedQueries(Bg(), {"x"});
    ASSERT_FALSE(q);
    EXPECT_EQ(q.error().Code(), base::ErrorCode::kFailedPrecondition);
  }
  ASSERT_EQ(e.health_log.calls.size(), 1u);
  EXPECT_THAT(e.health_log.calls[0], ::testing::StartsWith("report No profile for the model \"nobody/nothing\""));
  ASSERT_TRUE(e.health_log.last_action);
  EXPECT_EQ(e.health_log.last_action->command, "app:settings.open");
  EXPECT_EQ(e.health_log.last_action->values, (std::map<std::string, std::string>{{"setting", "source"}}));
  // A success withdraws it: even one with nothing to embed.
  auto none = e.handler->IndexTexts(Bg(), {}, {});
  ASSERT_TRUE(none);
  EXPECT_EQ(e.health_log.calls.back(), "clear");
  EXPECT_EQ(e.health_log.calls.size(), 2u);
  ASSERT_TRUE(e.handler->IndexTexts(Bg(), {}, {}));
  EXPECT_EQ(e.health_log.calls.size(), 2u);
}

// The context is cancelled before the call, which gives a failure that is not a precondition. The
// host is told internal, and the health service is not called at all.
TEST(HandlerTest, OtherFailuresAreInternalAndLeaveTheNotice) {
  Engine e(true);
  auto [ctx, cancel] = base::WithCancel(Bg());
  cancel();
  auto held = e.handler->EmbedQueries(ctx, {"quorlmockhold"});
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error().Code(), base::ErrorCode::kInternal);
  EXPECT_TRUE(e.health_log.calls.empty());
}

// The codes the host reads: a model whose files cannot be had (the host's
// fetch refused, offline) is unavailable, which the host shows as meaning
// search waiting; a precondition stays one; the rest is internal.
TEST(HandlerTest, AModelThatCannotBeHadIsAnsweredUnavailable) {
  const base::Error fetch = base::NewError(base::ErrorCode::kUnavailable, "fetching https://hub/m.onnx: no host");
  struct Case {
    base::Error err;
    base::ErrorCode code;
  };
  // The first case wraps the fetch error with further text, so its code must be found through the
  // wrapping. The last carries no special code and falls through to internal.
  const Case cases[] = {
      {base::Errorf("opening onnx embedding engine: fetch m.onnx of a/b: %w", fetch), base::ErrorCode::kUnavailable},
      {usecase::serving::Precondition(base::NewError("choose a connection")), base::ErrorCode::kFailedPrecondition},
      {base::NewError("opening onnx embedding engine: no such graph"), base::ErrorCode::kInternal},
  };
  for (const auto& c : cases) {
    const base::Error answered = GetRPCError(c.err);
    EXPECT_EQ(answered.Code(), c.code) << c.err.Message();
    // Only the code may change; the words the user reads stay the same.
    EXPECT_EQ(answered.Message(), c.err.Message());
  }
}

// Two ways a notice can stay undelivered: with no host port nothing is said, while a host that
// fails the call gives a fault each time. In neither case does the caller's own error change.
TEST(HandlerTest, HealthReportsWithoutAHostAndWhenTheyFail) {
  {
    Engine e(false);
    e.health_log.open_err = plugin::sdk::server::hostcall::ErrNoHostPort();
    auto d = e.handler->Describe(Bg());
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().Code(), base::ErrorCode::kFailedPrecondition);
    // The missing port is expected, so it must not reach the fault report.
    EXPECT_TRUE(e.health_log.faults.empty());
  }
  {
    Engine e(false);
    e.health_log.call_err = base::NewError("host gone");
    ASSERT_FALSE(e.handler->Describe(Bg()));
    ASSERT_FALSE(e.handler->Describe(Bg()));
    // Not delivered, so tried again.
    EXPECT_EQ(e.health_log.calls.size(), 2u);
    // One fault for each attempt, each with the fixed text first and the cause after it.
    EXPECT_THAT(e.health_log.faults, ElementsAre("embeddings: report the health of the source: host gone",
                                                 "embeddings: report the health of the source: host gone"));
  }
}

// Checks both sides of the limit: 120 characters stay whole, while 200 are cut to "X", 118 more
// and the ellipsis, again 120. The accented word shows that the first character is handled whole
// although it takes more than one byte.
TEST(HandlerTest, HealthText) {
  const std::string long_text(200, 'x');
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"choose a connection in the settings of Vector Embeddings",
       "Choose a connection in the settings of Vector Embeddings"},
      {"éclair", "Éclair"},
      {"Already", "Already"},
      {long_text, "X" + std::string(118, 'x') + "…"},
      {std::string(120, 'y'), "Y" + std::string(119, 'y')},
  };
  for (const auto& c : cases) EXPECT_EQ(GetHealthText(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace quorl::plugins::engines_embeddings::backend::service
