// The index statistics program as a process of its own against the fake
// host on loopback: its answer and how host failures are answered.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/testing/plugin_program.h"
#include "plugin/sdk/server/hostcall/hostcall.h"
#include "plugin/sdk/server/testing/serving.h"
#include "plugin/sdk/testing/fakehost/fakehost.h"
#include "quorl/v1/hostsearch.pb.h"

namespace {

namespace fakehost = quorl::plugin::sdk::testing::fakehost;
namespace servertesting = quorl::plugin::sdk::server::testing;
using nlohmann::json;

// Starts the plugin program as a child process that talks to a fake host in this process. host is
// declared before program because the program's environment carries the port, which is known only
// once the host exists and listens.
struct Fixture {
  fakehost::FakeHost host;
  quorl::platform::testing::PluginProgram program;

  // Runs inside the initialiser of program. It uses EXPECT_TRUE because the ASSERT macros work
  // only in functions returning void, which rules them out here and in the constructor.
  static int Listen(fakehost::FakeHost& h) {
    EXPECT_TRUE(h.Listen());
    return h.Port();
  }
  explicit Fixture(fakehost::Options options = {})
      : host(fakehost::WithPluginToken(std::move(options), servertesting::kToken)),
        program(QUORL_INDEXSTATS_PROGRAM, quorl::plugin::sdk::server::hostcall::GetChildEnvironment(),
                {"QUORL_HOST_PORT=" + std::to_string(Listen(host))}) {
    EXPECT_TRUE(program.Start(servertesting::kToken));
  }
  // Posts to the method's path with the token the program was started with, and returns status and
  // body for failures as well.
  servertesting::Reply GetStats(const std::string& body = "{}") {
    return servertesting::Send("POST", program.Url() + "/qx.quorl.tools.index.stats/GetStats", body,
                               {{"Authorization", std::string("Bearer ") + servertesting::kToken},
                                {"Content-Type", "application/json"}});
  }
};

// Lists one plugin with this id and token that holds just the given permissions; an empty set
// makes the host refuse the call.
fakehost::Options WithPermissions(std::set<std::string> permissions) {
  fakehost::Options options;
  options.plugins = {
      {.token = servertesting::kToken, .id = "qx.quorl.tools.index.stats", .permissions = std::move(permissions)}};
  return options;
}

TEST(IndexStatsProgram, AnswersTheCountsByKind) {
  Fixture f(WithPermissions({"index:read"}));
  quorl::v1::GetIndexStatsResponse stats;
  stats.set_recipe("r1");
  stats.set_model("m1");
  stats.set_dimensions(384);
  stats.set_chunk_count(40);
  stats.set_vector_count(10);
  stats.set_source_count(5);
  stats.set_database_bytes(4096);
  stats.set_vector_bytes(1024);
  // md counts as notes, while MD is not matched and lands in other. pdf has 12 chunks but no
  // sources, so it is missing from the kinds below.
  for (auto [ext, sources, chunks] : std::vector<std::tuple<const char*, int, int>>{
           {"md", 3, 30}, {"MD", 1, 5}, {"pdf", 0, 12}, {"epub", 1, 5}}) {
    auto* e = stats.add_extensions();
    e->set_extension(ext);
    e->set_source_count(sources);
    e->set_chunk_count(chunks);
  }
  f.host.Searches().SetIndex(stats, {});
  // An empty body is accepted just like an empty object.
  auto reply = f.GetStats("");
  ASSERT_EQ(reply.status, 200) << reply.body;
  // waiting is 40 chunks less 10 vectors, so 30. The whole object is compared, so an extra field,
  // such as a speed after this single call, would fail the test.
  EXPECT_EQ(json::parse(reply.body),
            (json{{"vectors", 10}, {"chunks", 40}, {"waiting", 30}, {"sources", 5},
                  {"kinds", {{{"kind", "notes"}, {"sources", 3}, {"chunks", 30}},
                             {{"kind", "epub"}, {"sources", 1}, {"chunks", 5}},
                             {{"kind", "other"}, {"sources", 1}, {"chunks", 5}}}},
                  {"model", "m1"}, {"recipe", "r1"}, {"dimensions", 384}, {"profile", "balanced"}, {"threads", 1},
                  {"databaseBytes", 4096}, {"vectorBytes", 1024}}));
  // Valid JSON that is not an object is refused as a bad request.
  EXPECT_EQ(f.GetStats("[1]").status, 400);
}

// Each block has its own host and program, so a failure set up in one does not carry over into the
// next.
TEST(IndexStatsProgram, HostFailuresAreAnsweredByCode) {
  {
    Fixture f(WithPermissions({"index:read"}));
    f.host.Searches().SetNoModel(true);
    auto reply = f.GetStats();
    EXPECT_EQ(reply.status, 412);
    EXPECT_EQ(json::parse(reply.body),
              (json{{"code", "failed_precondition"}, {"message", "host: the installation has no embedding model"}}));
  }
  {
    Fixture f(WithPermissions({"index:read"}));
    // Makes the fake host answer this method with the given error. The reply has the same status
    // as for the missing model, but its message lacks the "host: " prefix.
    f.host.Program("HostSearchService/GetIndexStats", {.code = quorl::v1::HOST_SEARCH_ERROR_CODE_NO_VAULT});
    auto reply = f.GetStats();
    EXPECT_EQ(reply.status, 412);
    EXPECT_EQ(json::parse(reply.body), (json{{"code", "failed_precondition"}, {"message", "no vault is shown"}}));
  }
  {
    // The host's refusal comes through as 403. Only the start of the message is compared, which
    // leaves open how the permission is named after it.
    Fixture f(WithPermissions({}));
    auto reply = f.GetStats();
    EXPECT_EQ(reply.status, 403);
    EXPECT_EQ(json::parse(reply.body)["code"], "permission_denied");
    EXPECT_TRUE(json::parse(reply.body)["message"].get<std::string>().starts_with(
        "host: the plugin does not hold the permission: "));
  }
  {
    Fixture f(WithPermissions({"index:read"}));
    // An internal error of the host becomes a 500 whose message begins with the step that failed.
    f.host.Program("HostSearchService/GetIndexStats", {.status = quorl::base::ErrorCode::kInternal, .message = "boom"});
    auto reply = f.GetStats();
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(json::parse(reply.body)["code"], "internal");
    EXPECT_TRUE(json::parse(reply.body)["message"].get<std::string>().starts_with("read the index statistics: "));
  }
}

}  // namespace
