/*
 * Drives the adapter from a generated client, through a served MountServer, to a Recording
 * handler, so values must survive both translations and the wire between. A test sets the
 * Recording's answers, makes a call, then reads what the Recording kept. Apart from the call
 * counter its fields are unguarded, so a test touches them only while no call is running.
 */
#include "plugin/sdk/searchsource/searchsource.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plugin/sdk/testing/mount/mount.h"
#include "shared/protocol/connect/error.h"

namespace quorl::plugin::sdk::searchsource {
namespace {

namespace connect = shared::protocol::connect;
namespace q1c = v1::quorlv1connect;
using sdk::testing::MountServer;

// Answers what the test set and keeps what it was asked.
class Recording final : public Handler {
 public:
  base::Result<Description> Describe(const base::Context&) override {
    ++calls;
    // A default-constructed error counts as none, so the description is answered until a test sets
    // describe_error.
    if (describe_error) return base::Fail(describe_error);
    return description;
  }
  base::Result<std::vector<Vector>> EmbedQueries(const base::Context&, const std::vector<std::string>& q) override {
    ++calls;
    queries = q;
    return vectors;
  }
  base::Result<std::vector<Vector>> IndexTexts(const base::Context&, const Place& p,
                                               const std::vector<Text>& t) override {
    ++calls;
    // The arguments are kept before the error is looked at, so a failing call still shows what it
    // was asked.
    place = p;
    texts = t;
    if (index_error) return base::Fail(index_error);
    return vectors;
  }
  base::Result<std::vector<Match>> SearchChunks(const base::Context&, const Place& p, const Query& q) override {
    ++calls;
    place = p;
    query = q;
    return matches;
  }

  Description description;
  base::Error describe_error, index_error;
  // Answers both EmbedQueries and IndexTexts, so a test sets it anew before switching from one to
  // the other.
  std::vector<Vector> vectors;
  std::vector<Match> matches;
  // Counts calls of all four operations, the failing ones too, which lets one zero prove that none
  // arrived.
  std::atomic<int> calls = 0;
  Place place;
  std::vector<Text> texts;
  std::vector<std::string> queries;
  Query query;
};

// Mounts before serving, so the route exists when the first call arrives. Members are destroyed in
// reverse order: the client goes before the server it talks to, and the adapter mounted in the
// server holds its own reference to the handler.
struct Fixture {
  Fixture() {
    handler = std::make_shared<Recording>();
    Mount(server, handler);
    server.Serve();
    client = q1c::NewSearchSourceServiceClient(MountServer::Http(), server.BaseUrl(), MountServer::ClientOptions());
  }
  MountServer server;
  std::shared_ptr<Recording> handler;
  std::unique_ptr<q1c::SearchSourceServiceClient> client;
};

TEST(SearchSourceTest, CallsPassThroughUnchangedInBothDirections) {
  Fixture f;
  const auto ctx = base::Context::Background();
  // Filled by position, in the order Description declares its fields: width 3, chunk tokens 256,
  // minimum text length 12, concurrency 0, floor hint 0.42. Swapping two int32_t fields in the
  // struct would still compile but fail the checks below.
  f.handler->description = {"Mini", "mini-v1", 3, 256, 12, 0, 0.42};
  auto described = f.client->DescribeSearchSource(ctx, {});
  ASSERT_TRUE(described) << described.error().Message();
  EXPECT_EQ(described->msg().name(), "Mini");
  EXPECT_EQ(described->msg().recipe(), "mini-v1");
  EXPECT_EQ(described->msg().width(), 3);
  EXPECT_EQ(described->msg().chunk_tokens(), 256);
  EXPECT_EQ(described->msg().min_text_length(), 12);
  EXPECT_EQ(described->msg().concurrency(), 0);  // the host, not the adapter, reads 0 as 1
  EXPECT_DOUBLE_EQ(described->msg().floor_hint(), 0.42);

  // Two vectors for three texts: the adapter counts nothing.
  f.handler->vectors = {{1, 2}, {3.5f}};
  connect::Request<v1::IndexTextsRequest> index;
  index.mutable_msg()->mutable_place()->set_vault_id("v1");
  index.mutable_msg()->mutable_place()->set_recipe("mini-v1");
  for (const char* id : {"c1", "c2", "c3"}) {
    auto* t = index.mutable_msg()->add_texts();
    t->set_chunk_id(id);
    t->set_path(std::string(id) + ".md");
    t->set_version_id("ver");
    t->set_text("text of " + std::string(id));
  }
  auto indexed = f.client->IndexTexts(ctx, index);
  ASSERT_TRUE(indexed) << indexed.error().Message();
  // The vectors hold two values and one value while the description said 3, so their widths go
  // unchecked as well as their number.
  ASSERT_EQ(indexed->msg().vectors_size(), 2);
  EXPECT_EQ(std::vector<float>(indexed->msg().vectors(0).values().begin(), indexed->msg().vectors(0).values().end()),
            (std::vector<float>{1, 2}));
  EXPECT_EQ(f.handler->place, (Place{"v1", "mini-v1"}));
  ASSERT_EQ(f.handler->texts.size(), 3u);
  // Comparing the last text whole shows that order is kept and that each of the four strings lands
  // in its own field.
  EXPECT_EQ(f.handler->texts[2], (Text{"c3", "c3.md", "ver", "text of c3"}));

  // No place: an empty one.
  f.handler->matches = {{"c2", 0.9}, {"c1", 0.5}};
  connect::Request<v1::SearchSourceServiceSearchChunksRequest> search;
  search.mutable_msg()->set_query("tides");
  search.mutable_msg()->set_limit(7);
  search.mutable_msg()->add_kinds("note");
  search.mutable_msg()->add_kinds("pdf");
  search.mutable_msg()->set_path_prefix("sea/");
  search.mutable_msg()->set_floor(0.3);
  auto found = f.client->SearchChunks(ctx, search);
  ASSERT_TRUE(found) << found.error().Message();
  ASSERT_EQ(found->msg().matches_size(), 2);
  EXPECT_EQ(found->msg().matches(0).chunk_id(), "c2");
  EXPECT_DOUBLE_EQ(found->msg().matches(1).score(), 0.5);
  // The IndexTexts call left {"v1", "mini-v1"} in this field, so an empty Place proves that
  // SearchChunks passed one of its own.
  EXPECT_EQ(f.handler->place, Place{});
  EXPECT_EQ(f.handler->query, (Query{"tides", 7, {"note", "pdf"}, "sea/", 0.3}));

  // One vector for two queries: EmbedQueries does not compare the numbers either.
  f.handler->vectors = {{0.25f, -1}};
  connect::Request<v1::EmbedQueriesRequest> embed;
  embed.mutable_msg()->add_queries("q1");
  embed.mutable_msg()->add_queries("q2");
  auto embedded = f.client->EmbedQueries(ctx, embed);
  ASSERT_TRUE(embedded) << embedded.error().Message();
  EXPECT_EQ(embedded->msg().vectors_size(), 1);
  EXPECT_EQ(f.handler->queries, (std::vector<std::string>{"q1", "q2"}));
}

TEST(SearchSourceTest, FailuresKeepTheirCodeAndMessage) {
  Fixture f;
  const auto ctx = base::Context::Background();
  // This code must pass from the handler through the adapter and the wire to the client, where
  // CodeOf reads it back.
  f.handler->describe_error = base::NewError(base::ErrorCode::kFailedPrecondition, "the model file is missing");
  auto described = f.client->DescribeSearchSource(ctx, {});
  ASSERT_FALSE(described);
  EXPECT_EQ(connect::CodeOf(described.error()), connect::Code::kFailedPrecondition);
  EXPECT_EQ(connect::MessageOf(described.error()), "the model file is missing");

  // An error made without a code reaches the client as kUnknown, with its text unchanged. The
  // request is empty, and still the handler is called, since the adapter turns no request away for
  // having no texts.
  f.handler->index_error = base::NewError("disk full");
  auto indexed = f.client->IndexTexts(ctx, {});
  ASSERT_FALSE(indexed);
  EXPECT_EQ(connect::CodeOf(indexed.error()), connect::Code::kUnknown);
  EXPECT_EQ(connect::MessageOf(indexed.error()), "disk full");
}

TEST(SearchSourceTest, ACallWithoutTheTokenNeverReachesTheHandler) {
  Fixture f;
  // The empty string stands for a client with no options at all, the other for a client that sends
  // a token the server does not accept.
  for (std::string token : {"", "wrong"}) {
    auto client = q1c::NewSearchSourceServiceClient(MountServer::Http(), f.server.BaseUrl(),
                                                    token.empty() ? std::vector<connect::Option>{}
                                                                  : MountServer::ClientOptions(token));
    auto described = client->DescribeSearchSource(base::Context::Background(), {});
    ASSERT_FALSE(described) << token;
    EXPECT_EQ(connect::CodeOf(described.error()), connect::Code::kUnauthenticated) << token;
  }
  // The error code alone would not show where the call stopped; the count proves that it ended
  // before the handler.
  EXPECT_EQ(f.handler->calls, 0);
}

}  // namespace
}  // namespace quorl::plugin::sdk::searchsource
