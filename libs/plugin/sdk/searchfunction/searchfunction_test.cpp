/*
 * Tests the registry directly and the service through a real client and a mounted server, so
 * statuses and messages are checked as the host receives them. Fixture wires the two ends
 * together, and its Match and Find build the requests. The functions under test are small lambdas
 * that misbehave on purpose, returning paths that were not offered or more than the limit, to show
 * that the service does the trimming. The last test covers argument lookup without a server.
 */
#include "plugin/sdk/searchfunction/searchfunction.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/format.h"
#include "plugin/sdk/testing/mount/mount.h"
#include "shared/protocol/connect/error.h"

namespace quorl::plugin::sdk::searchfunction {
namespace {

namespace connect = shared::protocol::connect;
namespace q1c = v1::quorlv1connect;
using sdk::testing::MountServer;
using Paths = std::vector<std::string>;

// Mounts the registry before the server starts serving, then connects a client to its address. The
// fixture keeps its own pointer to the registry, so a test can add functions while the server
// runs.
struct Fixture {
  Fixture() {
    registry = std::make_shared<Registry>();
    Mount(server, registry);
    server.Serve();
    client = q1c::NewSearchFunctionServiceClient(MountServer::Http(), server.BaseUrl(), MountServer::ClientOptions());
  }
  base::Result<connect::Response<v1::MatchDocumentsResponse>> Match(std::string name, Paths paths) {
    connect::Request<v1::MatchDocumentsRequest> req;
    req.mutable_msg()->mutable_call()->set_function(name);
    // Distinct values for the two texts, so that a mix-up of vault and index generation in the
    // Call would show.
    req.mutable_msg()->mutable_call()->set_vault_id("v7");
    req.mutable_msg()->mutable_call()->set_index_generation("g3");
    for (auto& p : paths) req.mutable_msg()->add_paths(p);
    return client->MatchDocuments(base::Context::Background(), req);
  }
  base::Result<connect::Response<v1::FindDocumentsResponse>> Find(std::string name, int32_t limit) {
    connect::Request<v1::FindDocumentsRequest> req;
    req.mutable_msg()->mutable_call()->set_function(name);
    req.mutable_msg()->set_limit(limit);
    return client->FindDocuments(base::Context::Background(), req);
  }
  MountServer server;
  std::shared_ptr<Registry> registry;
  std::unique_ptr<q1c::SearchFunctionServiceClient> client;
};

// Ignores the limit and returns all its paths with the given estimate, so any cut seen in an
// answer was made by the service. The fixed warning "w" shows that warnings are passed along.
Function Finding(Paths paths, int64_t estimate) {
  return Function{.Find = [paths, estimate](const base::Context&, const Call&, int64_t) -> base::Result<Found> {
    return Found{paths, estimate, "w"};
  }};
}

TEST(SearchFunctionTest, AddingANameTwiceKeepsTheFirst) {
  Registry registry;
  ASSERT_TRUE(registry.Add("hasTag", Finding({"first"}, 1)));
  auto again = registry.Add("hasTag", Finding({"second"}, 1));
  ASSERT_FALSE(again);
  EXPECT_TRUE(base::Is(again.error(), ErrFunctionExists()));
  EXPECT_EQ(again.error().Message(), "a function of that name is already added: hasTag");
  auto kept = registry.Get("hasTag");
  ASSERT_TRUE(kept);
  // The refused second Add must not have replaced the function, so the call still gives "first".
  EXPECT_EQ(kept->Find(base::Context::Background(), {}, 1)->Paths, Paths{"first"});
}

TEST(SearchFunctionTest, MatchKeepsOnlyOfferedPathsInTheFunctionsOrder) {
  Fixture f;
  Call seen;
  Paths offered_seen;
  ASSERT_TRUE(f.registry->Add("hasTag", Function{.Match = [&](const base::Context&, const Call& call, const Paths& p)
                                                     -> base::Result<Matched> {
    seen = call;
    offered_seen = p;
    // "c" was not offered and must vanish; "b" comes twice and stays twice.
    return Matched{{"b", "c", "b"}, "slow tag index"};
  }}));
  auto answer = f.Match("hasTag", {"a", "b"});
  ASSERT_TRUE(answer) << answer.error().Message();
  EXPECT_EQ(Paths(answer->msg().paths().begin(), answer->msg().paths().end()), (Paths{"b", "b"}));
  EXPECT_EQ(answer->msg().warning(), "slow tag index");
  EXPECT_EQ(seen.VaultID, "v7");
  EXPECT_EQ(seen.IndexGeneration, "g3");
  EXPECT_EQ(offered_seen, (Paths{"a", "b"}));
}

TEST(SearchFunctionTest, FindCutsToTheLimitAndRaisesTheEstimate) {
  struct Case {
    int32_t limit;
    int64_t estimate;
    Paths want;
    int64_t want_estimate;
  };
  const Paths five{"p1", "p2", "p3", "p4", "p5"};
  // Each row holds limit, estimate, expected paths and expected estimate. With limit 2, an
  // estimate of 3 stands but 1 is raised to the two paths sent. Limit -4 sends no paths and keeps
  // the estimate of 9. Limit 9 exceeds the five paths, so all are sent and the estimate of 0
  // becomes 5.
  for (const Case& c : std::vector<Case>{{2, 3, {"p1", "p2"}, 3},
                                         {2, 1, {"p1", "p2"}, 2},
                                         {0, 0, {}, 0},
                                         {-4, 9, {}, 9},
                                         {9, 0, five, 5}}) {
    // A new fixture for each row, because a second Add of "find" to the same registry would be
    // refused.
    Fixture f;
    ASSERT_TRUE(f.registry->Add("find", Finding(five, c.estimate)));
    auto answer = f.Find("find", c.limit);
    ASSERT_TRUE(answer) << answer.error().Message();
    EXPECT_EQ(Paths(answer->msg().paths().begin(), answer->msg().paths().end()), c.want) << c.limit;
    EXPECT_EQ(answer->msg().estimated_count(), c.want_estimate) << c.limit;
    EXPECT_EQ(answer->msg().warning(), "w");
  }
}

TEST(SearchFunctionTest, FailuresReachTheHostAsStatuses) {
  Fixture f;
  // Has no Match member, so a Match call finds the name but ends as unimplemented, not as not
  // found.
  ASSERT_TRUE(f.registry->Add("onlyFind", Finding({"x"}, 1)));
  ASSERT_TRUE(f.registry->Add("picky", Function{.Match = [](const base::Context&, const Call&, const Paths&)
                                                    -> base::Result<Matched> {
    return base::Fail(base::Errorf("%w: tag must be text", ErrInvalidArguments()));
  }}));
  ASSERT_TRUE(f.registry->Add("broken", Function{.Match = [](const base::Context&, const Call&, const Paths&)
                                                     -> base::Result<Matched> {
    // A plain error that does not wrap ErrInvalidArguments; WriteError passes it on, and the
    // client sees the code unknown with the same text.
    return base::Fail(base::NewError("tag index missing"));
  }}));
  struct Case {
    std::string name;
    connect::Code code;
    std::string message;
  };
  // The second row shows that quotes within a name are escaped in the message, since it is
  // formatted with %q.
  for (const Case& c : std::vector<Case>{
           {"nope", connect::Code::kNotFound, R"(no search function "nope")"},
           {"say \"hi\"", connect::Code::kNotFound, R"(no search function "say \"hi\"")"},
           {"onlyFind", connect::Code::kUnimplemented, "the function does not match paths"},
           {"picky", connect::Code::kInvalidArgument, "invalid arguments: tag must be text"},
           {"broken", connect::Code::kUnknown, "tag index missing"},
       }) {
    auto answer = f.Match(c.name, {"a"});
    ASSERT_FALSE(answer) << c.name;
    EXPECT_EQ(connect::CodeOf(answer.error()), c.code) << c.name;
    EXPECT_EQ(connect::MessageOf(answer.error()), c.message) << c.name;
  }
  // The opposite gap: "picky" has Match but no Find, so its refusal of arguments is never reached.
  auto find = f.Find("picky", 3);
  ASSERT_FALSE(find);
  EXPECT_EQ(connect::CodeOf(find.error()), connect::Code::kUnimplemented);
  EXPECT_EQ(connect::MessageOf(find.error()), "the function does not find paths");
}

TEST(SearchFunctionTest, FunctionsAddedAfterMountingAreServed) {
  Fixture f;
  // Fails while the name is missing, which shows that the later success comes from a fresh lookup
  // and not from a list taken at mounting.
  EXPECT_FALSE(f.Find("late", 1));
  ASSERT_TRUE(f.registry->Add("late", Finding({"x"}, 0)));
  auto answer = f.Find("late", 1);
  ASSERT_TRUE(answer) << answer.error().Message();
  // The function gives an estimate of 0 and one path, and the limit of 1 lets that path through.
  EXPECT_EQ(answer->msg().paths_size(), 1);
}

TEST(SearchFunctionTest, TheFirstArgumentOfANameDecides) {
  // "tag" appears twice, first as an integer and then as a text, to show that the lookup stops at
  // the first name and does not go on to find a fitting kind.
  std::vector<v1::SearchFunctionArgument> list(4);
  list[0].set_name("tag");
  list[0].set_int_value(3);
  list[1].set_name("tag");
  list[1].set_string_value("later");
  list[2].set_name("exact");
  list[2].set_bool_value(true);
  list[3].set_name("Name");
  list[3].set_string_value("n");
  const Arguments args(list);
  EXPECT_EQ(args.GetString("tag"), std::nullopt);
  EXPECT_EQ(args.GetInt("tag"), 3);
  EXPECT_EQ(args.GetBool("exact"), true);
  EXPECT_EQ(args.GetString("exact"), std::nullopt);
  EXPECT_EQ(args.GetString("Name"), "n");
  // Names are compared exactly, so "name" does not find "Name".
  EXPECT_EQ(args.GetString("name"), std::nullopt);
  EXPECT_EQ(args.GetString("missing"), std::nullopt);
}

}  // namespace
}  // namespace quorl::plugin::sdk::searchfunction
