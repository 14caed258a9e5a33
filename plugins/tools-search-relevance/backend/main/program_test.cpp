// The relevance program as a process of its own against the fake host on
// loopback: its floor API and the calibration an index change starts.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/testing/eventually.h"
#include "platform/testing/plugin_program.h"
#include "plugin/sdk/host/store.h"
#include "plugin/sdk/server/hostcall/hostcall.h"
#include "plugin/sdk/server/testing/serving.h"
#include "plugin/sdk/testing/fakehost/fakehost.h"
#include "quorl/v1/hostqueue.pb.h"
#include "quorl/v1/hostsearch.pb.h"
#include "quorl/v1/quorlv1connect/plugin.connect.h"

namespace {

namespace fakehost = quorl::plugin::sdk::testing::fakehost;
namespace servertesting = quorl::plugin::sdk::server::testing;
namespace connect = quorl::shared::protocol::connect;
namespace host = quorl::plugin::sdk::host;
using quorl::base::Context;
using nlohmann::json;

// The token has to be the one the program is started with, and the id has to match the service
// name in the URLs of Post; the fake host grants these three permissions to that pair.
fakehost::Options WithPermissions() {
  fakehost::Options options;
  options.plugins = {{.token = servertesting::kToken,
                      .id = "qx.quorl.tools.search.relevance",
                      .permissions = {"index:read", "search:policy", "vault:read"}}};
  return options;
}

// The host is declared before the program because members are built in that order: the program's
// environment needs the port of a host that is already listening.
struct Fixture {
  fakehost::FakeHost host{WithPermissions()};
  quorl::platform::testing::PluginProgram program;

  // Runs inside the constructor's initializer list, so listening and reading the port are one
  // step: the port is asked for after Listen has been called, before the program's environment is
  // put together.
  static int Listen(fakehost::FakeHost& h) {
    EXPECT_TRUE(h.Listen());
    return h.Port();
  }
  Fixture()
      : program(QUORL_RELEVANCE_PROGRAM, quorl::plugin::sdk::server::hostcall::GetChildEnvironment(),
                {"QUORL_HOST_PORT=" + std::to_string(Listen(host))}) {
    // The program is a process of its own, so the tests reach it over HTTP and see its effects
    // through the requests the fake host has recorded.
    EXPECT_TRUE(program.Start(servertesting::kToken));
  }
  servertesting::Reply Post(const std::string& method, const std::string& body) {
    return servertesting::Send("POST", program.Url() + "/qx.quorl.tools.search.relevance/" + method, body,
                               {{"Authorization", std::string("Bearer ") + servertesting::kToken},
                                {"Content-Type", "application/json"}});
  }
  // The shown vault with its notes titled; vectors 0: no passage has one.
  void Index(int titles, int vectors = 60) {
    // The statistics take both counts from vectors, while the embedding state below keeps 60
    // passages whatever vectors is.
    quorl::v1::GetIndexStatsResponse stats;
    stats.set_chunk_count(vectors);
    stats.set_vector_count(vectors);
    stats.set_source_count(3);
    stats.set_dimensions(2);
    quorl::v1::GetEmbeddingStateResponse embedding;
    embedding.set_recipe("r1");
    embedding.set_model("m1");
    // With vectors 0 this reads as 60 passages and none embedded, the state Calibrate answers with
    // no-vectors before it looks at a title. With the default 60 the passages are fully embedded.
    embedding.set_chunk_count(60);
    embedding.set_embedded_count(vectors);
    embedding.set_is_ready(true);
    host.Searches().SetIndex(stats, embedding);
    host.Searches().SetBestSimilarity(0.5);
    fakehost::Lookups lookups;
    for (int i = 0; i < titles; ++i) {
      // Counting from 100 keeps the names at three digits, so 25 titles run from n100.md to
      // n124.md and sort in the order they were made.
      std::string path = "n" + std::to_string(100 + i) + ".md";
      quorl::v1::HostNoteRef ref;
      ref.set_path(path);
      ref.set_title("Title " + std::to_string(i));
      lookups.notes[path] = ref;
      // ReadTitles asks the host for paths of the type "note"; without this entry the titles would
      // not be found.
      lookups.types[path] = "note";
    }
    host.SetLookups("V1", std::move(lookups));
  }
};

TEST(RelevanceProgram, GetFloorWithoutAModelIsTheDefault) {
  Fixture f;
  f.host.Searches().SetNoModel(true);
  // An empty body is accepted like an empty request, and a missing model is no error for reading
  // the floor: the answer falls back to 0.3.
  auto reply = f.Post("GetFloor", "");
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(json::parse(reply.body), (json{{"floor", 0.3}, {"source", "default"}, {"model", ""}, {"automaticFloor", 0.3},
                                           {"isManual", false}, {"manualFloor", 0}}));
  reply = f.Post("CalibrateFloor", "{}");
  // Calibrating needs the model, so the same state is an error here: ConvertError makes it
  // "unavailable", which travels as 503, and keeps the wrapped text as the message.
  EXPECT_EQ(reply.status, 503);
  EXPECT_EQ(json::parse(reply.body)["message"], "read the embedding state: host: the installation has no embedding model");
}

TEST(RelevanceProgram, CalibratingWithoutAnyVectorSaysSo) {
  Fixture f;
  // The 25 titles are as many as the calibrating tests below use, so the missing vectors alone
  // decide the outcome.
  f.Index(25, 0);
  auto reply = f.Post("CalibrateFloor", "{}");
  ASSERT_EQ(reply.status, 200) << reply.body;
  // Having nothing to calibrate from is an outcome within a 200 answer, not an error.
  EXPECT_EQ(json::parse(reply.body)["outcome"], "no-vectors");
  EXPECT_EQ(json::parse(reply.body)["state"]["source"], "default");  // nothing calibrated
}

TEST(RelevanceProgram, AManualFloorOutOfBoundsIsRefused) {
  Fixture f;
  // A floor set by hand needs no titles, so the vault has none here.
  f.Index(0);
  // Zero is outside the range and 1 is inside it: 0, -1 and 1.5 are refused, and the call after
  // the loop sets exactly 1.
  for (const char* body : {R"({"isManual":true,"floor":0})", R"({"isManual":true,"floor":-1})",
                           R"({"isManual":true,"floor":1.5})"}) {
    auto reply = f.Post("SetFloor", body);
    EXPECT_EQ(reply.status, 400) << body;
    EXPECT_EQ(json::parse(reply.body), (json{{"code", "invalid_argument"},
                                             {"message", "host: a floor is a cosine similarity above 0 and at most 1"}}));
  }
  auto on = f.Post("SetFloor", R"({"isManual":true,"floor":1})");
  ASSERT_EQ(on.status, 200) << on.body;
  // SetFloor wraps the state in a "state" field, whereas GetFloor returns it bare.
  EXPECT_EQ(json::parse(on.body)["state"]["source"], "manual");
  // A body that does not parse is refused as the caller's error.
  EXPECT_EQ(f.Post("GetFloor", "not json").status, 400);
}

TEST(RelevanceProgram, AnIndexChangeCalibratesOnceAndStoresTheFloor) {
  Fixture f;
  f.Index(25);
  auto events = quorl::v1::quorlv1connect::NewPluginEventServiceClient(
      servertesting::Http(), f.program.Url(), servertesting::WithToken(servertesting::kToken));
  quorl::v1::DeliverEventRequest request;
  // The vault follows the colon, and it has to be the V1 that Index filled and that the store
  // client below reads.
  request.set_event("onIndexChanged:V1");
  auto delivered = events->DeliverEvent(Context::Background(), connect::Request<quorl::v1::DeliverEventRequest>(request));
  ASSERT_TRUE(delivered);
  // The delivery is answered before the calibration ends, so an empty reason says that the event
  // was accepted and nothing about the calibration.
  EXPECT_EQ(delivered->msg().reason(), "");

  // A second client to the fake host's store, with the plugin's token and the vault V1, sees the
  // files the process writes.
  auto store = host::NewStoreClientOver(f.host.NewInMemoryClient(), f.host.BaseUrl(), servertesting::kToken)
                   .With(host::domain::VaultID("V1"));
  std::string name;
  ASSERT_TRUE(quorl::base::testing::Eventually(
      [&] {
        // An empty folder or a failed listing means "not yet", so the poll goes on until its 60
        // seconds are over.
        auto files = store.List(Context::Background());
        if (!files || files->empty()) return false;
        name = (*files)[0].Name;
        // The record alone is not enough: the floor must also have been handed to the host before
        // the checks below run.
        return !f.host.Requests("HostSearchService/SetSearchFloor").empty();
      },
      std::chrono::seconds(60)));
  // The whole name is 6 + 16 + 5 = 27 characters, the first 6 being "floor-".
  EXPECT_TRUE(name.starts_with("floor-") && name.size() == 6 + 16 + 5) << name;
  auto bytes = store.Read(Context::Background(), name);
  ASSERT_TRUE(bytes);
  auto record = json::parse(*bytes);
  EXPECT_EQ(record["recipe"], "r1");
  // QueryCount counts the titles that got a vector, so 25 means none of the 25 was dropped.
  EXPECT_EQ(record["calibration"]["queryCount"], 25);
  // The record is stored as compact JSON, with neither spaces nor line breaks.
  EXPECT_EQ(bytes->find(' '), std::string::npos);
  EXPECT_EQ(bytes->find('\n'), std::string::npos);
  auto state = json::parse(f.Post("GetFloor", "{}").body);
  EXPECT_EQ(state["source"], "calibrated");

  // A second change finds the record: no second calibration.
  auto again = events->DeliverEvent(Context::Background(), connect::Request<quorl::v1::DeliverEventRequest>(request));
  ASSERT_TRUE(again);
  // One embedding request in total after two events shows that the second made no new one.
  EXPECT_EQ(f.host.Requests("HostSearchService/EmbedTexts").size(), 1u);
  // Stopping comes before the releases are counted, because the second event's worker may still be
  // running; the process joins its workers before it ends.
  auto stopped = f.program.Stop();
  EXPECT_EQ(stopped.code, 0) << stopped.stderr_text;
  EXPECT_EQ(f.host.Requests("PluginService/ReleaseProcess").size(), 2u) << "one release per event";
}

// Whatever becomes of the calibration an event starts, the process is
// released once for that event: after it, after its failure, when the stop
// cancels it, and at once for an event that names no vault.
TEST(RelevanceProgram, EveryEventReleasesTheProcessOnce) {
  // One event and how its calibration goes; without an embed answer the fake host replies in its
  // usual way.
  struct Case {
    std::string name;
    std::string event;
    std::optional<fakehost::Reply> embed;  // the answer of the calibration's embedding
    bool stop_while_embedding = false;
  };
  const std::vector<Case> cases = {
      {"calibrated", "onIndexChanged:V1", std::nullopt},
      {"the embedding fails", "onIndexChanged:V1",
       fakehost::Reply{.status = quorl::base::ErrorCode::kInternal, .message = "embedder broke"}},
      {"the stop cancels it", "onIndexChanged:V1", fakehost::Reply{.hang = true}, true},
      {"no vault named", "onIndexChanged:", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh host and process for each case start the request counts at zero.
    Fixture f;
    f.Index(25);
    // The answer has to be in place before the event is delivered, since the calibration may reach
    // the embedding at once.
    if (c.embed) f.host.Program("HostSearchService/EmbedTexts", *c.embed);
    auto events = quorl::v1::quorlv1connect::NewPluginEventServiceClient(
        servertesting::Http(), f.program.Url(), servertesting::WithToken(servertesting::kToken));
    quorl::v1::DeliverEventRequest request;
    request.set_event(c.event);
    ASSERT_TRUE(events->DeliverEvent(Context::Background(), connect::Request<quorl::v1::DeliverEventRequest>(request)));
    auto releases = [&] { return f.host.Requests("PluginService/ReleaseProcess").size(); };
    if (c.stop_while_embedding) {
      // The stop must land in the middle of the calibration, so the test waits until the hanging
      // embedding request has arrived at the host.
      ASSERT_TRUE(quorl::base::testing::Eventually(
          [&] { return !f.host.Requests("HostSearchService/EmbedTexts").empty(); }, std::chrono::seconds(60)));
      // The worker asks for the release after Ensure returns, and Ensure is still waiting for the
      // embedding here.
      EXPECT_EQ(releases(), 0u) << "released while still calibrating";
    } else {
      // Here the work must finish first: an earlier stop would cancel the calibration and turn
      // this into the other case.
      ASSERT_TRUE(quorl::base::testing::Eventually([&] { return releases() > 0; }, std::chrono::seconds(60)));
    }
    auto stopped = f.program.Stop();
    EXPECT_EQ(stopped.code, 0) << stopped.stderr_text;
    // Counted again after the process has ended, so a second release made late would show.
    EXPECT_EQ(releases(), 1u);
    // The bare prefix names no vault, so no embedding is expected although the release is.
    const bool calibrates = c.event != "onIndexChanged:";
    EXPECT_EQ(f.host.Requests("HostSearchService/EmbedTexts").size(), calibrates ? 1u : 0u);
    const auto reports = f.host.Sent<quorl::v1::ReportTaskRequest>("HostQueueService/ReportTask");
    // The hanging case has an embed answer too, so the flag is needed to keep it out of the
    // failures.
    if (c.embed && !c.stop_while_embedding) {
      ASSERT_EQ(reports.size(), 1u);
      EXPECT_NE(reports[0].task().error().find("embedder broke"), std::string::npos)
          << reports[0].task().error();
    } else {
      // This branch also covers the successful calibration, which finishes the task and reports
      // none.
      EXPECT_TRUE(reports.empty()) << "a cancelled calibration is no failure";
    }
  }
}

}  // namespace
