// The engine's host ports against the fake host in memory: the vault of a
// nearest-chunk search, the health notice as the host keeps it, and how a
// failed model call is read.
#include "engines-embeddings/backend/internal/adapter/hostports/hostports.h"

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/hash.h"
#include "llm/llm.pb.h"
#include "plugin/sdk/connection/client.h"
#include "plugin/sdk/server/hostcall/hostcall.h"
#include "plugin/sdk/testing/fakehost/connections.h"
#include "plugin/sdk/testing/fakehost/fakehost.h"
#include "quorl/v1/hostconnection.pb.h"
#include "shared/protocol/connect/curl_client.h"
#include "quorl/v1/health.pb.h"
#include "quorl/v1/hostsearch.pb.h"

namespace quorl::plugins::engines_embeddings::backend::internal::adapter::hostports {
namespace {

namespace fakehost = plugin::sdk::testing::fakehost;
namespace connection = plugin::sdk::connection;

// Two vaults with V1 shown, and one plugin that the host knows by the token "t". Tests that name
// V2 can therefore tell a port that passes the vault on from one that falls back to the shown
// vault.
class HostPortsTest : public ::testing::Test {
 protected:
  HostPortsTest()
      : host_({.vaults = {{.id = "V1", .name = "One", .files = {}}, {.id = "V2", .name = "Two", .files = {}}},
               .shown = "V1",
               .plugins = {{.token = "t", .id = "qx.quorl.engines.embeddings", .permissions = {"index:read"}}}}) {}
  plugin::sdk::host::Hosts Reach() {
    // The token must match the one in the plugin entry above, because the health test looks its
    // items up under that plugin's id. The client works in memory, so tests using this need no
    // Listen.
    return plugin::sdk::host::Hosts::Over(host_.NewInMemoryClient(), {.BaseURL = host_.BaseUrl(), .Token = "t"});
  }

  // gtest builds a new fixture object for each test, so recorded requests and health items do not
  // carry over from one test to the next.
  fakehost::FakeHost host_;
};

TEST_F(HostPortsTest, SearchesTheNearestChunksOfTheNamedVault) {
  v1::ChunkMatch m;
  m.set_chunk_id("c1");
  m.set_score(0.5);
  host_.Searches().SetNearest({m});
  // NewPlaces gives back an opener, and the vault is chosen only when that opener is called. The
  // result holds a pointer, hence the double step in (*place)-> below.
  auto place = NewPlaces(Reach())("V2");
  ASSERT_TRUE(place);
  // Each field gets a value other than its default, so a field the port forgot to copy would
  // arrive as zero or empty and fail a check below.
  auto found = (*place)->FindNearestChunks(base::Context::Background(), {.recipe = "r",
                                                                          .vector = {0.6f, 0.8f},
                                                                          .limit = 3,
                                                                          .kinds = {"note", "pdf"},
                                                                          .path_prefix = "Sea/",
                                                                          .floor = 0.25});
  ASSERT_TRUE(found) << found.error().Message();
  EXPECT_EQ(*found, (std::vector<ports::NearestMatch>{{"c1", 0.5}}));
  const auto asked = host_.Requests("HostSearchService/FindNearestChunks");
  // Asserted, not merely expected, because the first element is read straight after; exactly one
  // request also shows that the search was not repeated.
  ASSERT_EQ(asked.size(), 1u);
  // The vault travels in a request header and is not part of the search message.
  EXPECT_EQ(asked[0].header.Get("Quorl-Vault").value_or(""), "V2");
  const auto sent = host_.Sent<v1::FindNearestChunksRequest>("HostSearchService/FindNearestChunks");
  EXPECT_EQ(sent[0].place().recipe(), "r");
  EXPECT_EQ(sent[0].vector_size(), 2);
  EXPECT_EQ(sent[0].limit(), 3);
  // The size must hold before kinds(1) is read. Looking at the second entry shows that the order
  // is kept as well.
  ASSERT_EQ(sent[0].kinds_size(), 2);
  EXPECT_EQ(sent[0].kinds(1), "pdf");
  EXPECT_EQ(sent[0].path_prefix(), "Sea/");
  EXPECT_DOUBLE_EQ(sent[0].floor(), 0.25);
}

TEST_F(HostPortsTest, ReportsAndClearsTheHealthNotice) {
  auto health = NewHealth(Reach())();
  ASSERT_TRUE(health);
  // The action is given in the port's own type; the checks below show its command and values
  // arriving in the host's message, just as kError arrives as HEALTH_SEVERITY_ERROR.
  const ports::HealthAction open{.command = "app:settings.open", .values = {{"setting", "source"}}, .title = ""};
  auto reported = (*health)->Report(base::Context::Background(), "source", ports::Severity::kError,
                                    "Choose a connection", "", open);
  ASSERT_TRUE(reported) << reported.error().Message();
  // This is a copy, keyed first by plugin id and then by the key of the notice. Indexing a map
  // with operator[] adds missing entries, so contains is asked first and any addition stays in the
  // copy.
  auto items = host_.Health().Items();
  ASSERT_TRUE(items["qx.quorl.engines.embeddings"].contains("source"));
  const v1::HealthItem& item = items["qx.quorl.engines.embeddings"]["source"];
  EXPECT_EQ(item.text(), "Choose a connection");
  EXPECT_EQ(item.severity(), v1::HEALTH_SEVERITY_ERROR);
  EXPECT_EQ(item.action().command(), "app:settings.open");
  EXPECT_EQ(item.action().values().at("setting"), "source");

  // Clear takes the same key that Report was given, here "source"; that key is what ties the two
  // calls together.
  ASSERT_TRUE((*health)->Clear(base::Context::Background(), "source"));
  EXPECT_FALSE(host_.Health().Items()["qx.quorl.engines.embeddings"].contains("source"));
}

TEST_F(HostPortsTest, FetchesModelFilesThroughTheHostWithTheirDigest) {
  // This test goes through a real HTTP client instead of the in-memory one, so the host has to
  // listen before its address is handed to the client.
  ASSERT_TRUE(host_.Listen());
  host_.Models().Serve("https://models.test/m.onnx", "weights");
  auto fetch = NewFetch(plugin::sdk::host::Hosts::Over(plugin::sdk::server::hostcall::HTTPClient(),
                                                        {.BaseURL = host_.BaseUrl(), .Token = "t"}));
  const auto ctx = base::Context::Background();
  // The wanted digest is computed from the very bytes being served. Fetch answers with a path and
  // not with the content, so the file is read back in binary mode and compared.
  auto path = fetch->Fetch(ctx, "https://models.test/m.onnx", base::Sha256Hex("weights"));
  ASSERT_TRUE(path) << path.error().Message();
  std::ifstream in(*path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "weights");
  // The host's refusal is the failure, word for word.
  auto wrong = fetch->Fetch(ctx, "https://models.test/m.onnx", std::string(64, '0'));
  ASSERT_FALSE(wrong);
  // The message gives the digest of the served bytes first and the one asked for second.
  EXPECT_EQ(wrong.error().Message(), "fetch https://models.test/m.onnx: the file's digest is " +
                                         base::Sha256Hex("weights") + ", not " + std::string(64, '0'));
  // No endpoint: the endpoint's failure.
  auto none = NewFetch(plugin::sdk::host::Hosts(plugin::sdk::server::hostcall::HTTPClient(),
                                                base::Fail(base::NewError("no host"))))
                  ->Fetch(ctx, "https://models.test/m.onnx", "");
  // NewFetch accepted hosts without an endpoint; the error shows up only when Fetch runs, and its
  // text comes through with nothing put in front.
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), "no host");
}

// The user's model connection through the host's connection service, its
// answers programmed frame by frame.
class HostModelsTest : public ::testing::Test {
 protected:
  // The same connection is offered for both operations. A failed Listen is only expected against,
  // since gtest's ASSERT macros return from the function and cannot be used in a constructor.
  HostModelsTest() : host_({.rows = {{"llm.embed", {{.id = "c1", .name = "Local"}}},
                                     {"llm.profile", {{.id = "c1", .name = "Local"}}}}}) {
    EXPECT_TRUE(host_.Listen());
  }
  // Records a failure and returns null when the opener fails, so each test must assert that the
  // pointer is not null before using it.
  std::unique_ptr<ports::Models> Open() {
    auto models = NewModels(plugin::sdk::host::Hosts::Over(shared::protocol::connect::NewCurlClient(),
                                                           {.BaseURL = host_.BaseUrl(), .Token = "token-1"}))();
    EXPECT_TRUE(models) << models.error().Message();
    return models ? std::move(*models) : nullptr;
  }
  // Builds a frame that ends a call with success: the result message is serialised into the done
  // field as bytes.
  static v1::HostConnectionServiceCallResponse Done(const google::protobuf::Message& m) {
    v1::HostConnectionServiceCallResponse frame;
    frame.set_done(m.SerializeAsString());
    return frame;
  }

  fakehost::ConnectionHost host_;
};

TEST_F(HostModelsTest, EmbedsAtThePriorityOfTheRoleAndReadsTheProfile) {
  quorl::llm::EmbedResult vectors;
  // Makes the vectors {x, 1 - x}, roughly {0.6, 0.4} and {0.8, 0.2}. The expectation below repeats
  // the same float arithmetic, so exact comparison works.
  for (float x : {0.6f, 0.8f}) {
    auto* v = vectors.add_vectors();
    v->add_values(x);
    v->add_values(1 - x);
  }
  // Programmed once, yet it answers both Embed calls of the loop below.
  host_.Program("llm.embed", {Done(vectors)});
  quorl::llm::Profile profile;
  profile.set_model("m");
  profile.set_source("conn:local");
  profile.set_pooling("mean");
  profile.set_query_prefix("q: ");
  // The profile's width is what the port hands on as dimensions.
  profile.set_width(2);
  profile.set_max_tokens(512);
  host_.Program("llm.profile", {Done(profile)});

  auto models = Open();
  ASSERT_NE(models, nullptr);
  const auto ctx = base::Context::Background();
  // The order matters: the query goes first, so calls[0] belongs to it and calls[1] to the
  // document when the priorities are checked.
  for (ports::Role role : {ports::Role::kQuery, ports::Role::kDocument}) {
    auto got = models->Embed(ctx, role, {"a", "b"});
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(*got, (ports::Vectors{{0.6f, 1 - 0.6f}, {0.8f, 1 - 0.8f}}));
  }
  auto read = models->GetEmbeddingProfile(ctx);
  ASSERT_TRUE(read) << read.error().Message();
  EXPECT_EQ(read->model, "m");
  EXPECT_EQ(read->source, "conn:local");
  EXPECT_EQ(read->query_prefix, "q: ");
  EXPECT_EQ(read->dimensions, 2);
  EXPECT_EQ(read->max_tokens, 512);

  const auto calls = host_.Calls();
  // Two embeddings and one profile read; opening the models made no call of its own.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].operation(), "llm.embed");
  EXPECT_EQ(calls[0].priority(), v1::PRIORITY_INTERACTIVE);
  EXPECT_EQ(calls[1].priority(), v1::PRIORITY_BACKGROUND);
  quorl::llm::EmbedRequest sent;
  // The payload is the serialised request. Both texts travel in one call, not in a call each.
  ASSERT_TRUE(sent.ParseFromString(calls[0].payload()));
  EXPECT_EQ(sent.texts_size(), 2);
}

TEST_F(HostModelsTest, NoConnectionIsAFailureOfTheUsersChoice) {
  v1::HostConnectionServiceCallResponse none;
  // The frame carries a failure in place of a done result.
  none.mutable_failure()->set_error(v1::CALL_ERROR_CODE_NO_CONNECTION);
  host_.Program("llm.profile", {none});
  auto models = Open();
  ASSERT_NE(models, nullptr);
  auto read = models->GetEmbeddingProfile(base::Context::Background());
  ASSERT_FALSE(read);
  EXPECT_NE(base::As<ports::ConnectionError>(read.error()), nullptr);
  EXPECT_EQ(read.error().Message(), "choose a connection in the settings of Vector Embeddings");
}

TEST(ReadModelError, MarksOnlyFailuresOfTheConnectionChoice) {
  const base::Error all_failed = base::MakeError<connection::AllFailedError>(
      std::vector<connection::Failure>{{"a", "rate limited", connection::Reason::kRateLimited}});
  const base::Error stopped =
      base::MakeError<connection::StoppedError>(connection::Failure{"b", "invalid request", connection::Reason::kInvalidRequest});
  struct Case {
    const char* name;
    base::Error err;
    bool is_choice;
    std::string text;
  };
  // The first case wraps the sentinel in another error, so the reading has to look through the
  // chain, and its "call:" prefix gives way to the fixed advice. The other two choice failures
  // keep their own text, while a cancelled call must not be blamed on the connection.
  const std::vector<Case> cases = {
      {"no connection", base::Errorf("call: %w", connection::ErrNoConnection()), true,
       "choose a connection in the settings of Vector Embeddings"},
      {"every connection failed", all_failed, true, all_failed.Message()},
      {"a stop", stopped, true, stopped.Message()},
      {"cancelled", base::ErrCanceled(), false, base::ErrCanceled().Message()},
      {"anything else", base::NewError("boom"), false, "boom"},
  };
  for (const Case& c : cases) {
    const base::Error got = ReadModelError(c.err);
    EXPECT_EQ(base::As<ports::ConnectionError>(got) != nullptr, c.is_choice) << c.name;
    EXPECT_EQ(got.Message(), c.text) << c.name;
  }
}

}  // namespace
}  // namespace quorl::plugins::engines_embeddings::backend::internal::adapter::hostports
