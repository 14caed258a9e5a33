// The text recognition program as the host starts it, against the fake host
// on loopback: canned recognition under the test switch, its tool, its file
// command, its automatic feed and its stop.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/testing/eventually.h"
#include "base/testing/temp_tree.h"
#include "engines-ocr/backend/internal/adapter/engine/testing/fixtures.h"
#include "platform/testing/plugin_program.h"
#include "plugin/sdk/server/testing/serving.h"
#include "plugin/sdk/testing/fakehost/fakehost.h"
#include "quorl/v1/hosttext.pb.h"
#include "quorl/v1/plugin.pb.h"
#include "quorl/v1/quorlv1connect/plugin.connect.h"
#include "quorl/v1/quorlv1connect/plugincommand.connect.h"
#include "quorl/v1/quorlv1connect/tools.connect.h"

namespace {

namespace fakehost = quorl::plugin::sdk::testing::fakehost;
namespace servertesting = quorl::plugin::sdk::server::testing;
namespace connect = quorl::shared::protocol::connect;
namespace ocrtesting = quorl::plugins::engines_ocr::backend::internal::adapter::engine::testing;
using quorl::base::Context;
using nlohmann::json;

// The host has to listen before its environment is handed to the program. This runs while the
// fixture's members are built and returns a value, so a failure is recorded with EXPECT; ASSERT
// would not compile here.
std::vector<std::string> Environment(fakehost::FakeHost& host) {
  EXPECT_TRUE(host.Listen());
  return host.PluginEnvironment();
}

// Starts the program afresh for each test, with one vault, V1, that holds one blank picture. The
// order of the members matters: program_ takes its environment from host_, so host_ is declared
// first and is destroyed last, after the program that talks to it.
class OcrProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto png = host_.VaultPath("V1") / "scan.png";
    // A white picture will do, as the recognition is canned. The 2>&1 puts the converter's own
    // messages into Output, which the assertion prints when it fails.
    auto made = ocrtesting::RunTool("convert -size 120x80 xc:white " + ocrtesting::Quote(png.string()) + " 2>&1");
    ASSERT_EQ(made.Status, 0) << made.Output;
    ASSERT_TRUE(program_.Start(servertesting::kToken));
  }

  // Gives the tool's structured answer as parsed JSON, or its error text as a JSON string, so that
  // both compare with ==; is_error tells which it was. When the call itself fails, the result is
  // null and is_error keeps its former value.
  json CallTool(const json& args, const std::string& vault, bool* is_error) {
    auto tools = quorl::v1::quorlv1connect::NewPluginToolServiceClient(
        servertesting::Http(), program_.Url(), servertesting::WithToken(servertesting::kToken));
    quorl::v1::CallToolRequest request;
    request.set_name("recognition_create");
    request.set_arguments(args.dump());
    request.set_vault_id(vault);
    auto response = tools->CallTool(Context::Background(), connect::Request<quorl::v1::CallToolRequest>(request));
    EXPECT_TRUE(response) << (response ? "" : response.error().Message());
    if (!response) return nullptr;
    const auto& result = response->msg().result();
    *is_error = result.is_error();
    return result.is_error() ? json(result.text()) : json::parse(result.structured());
  }
  quorl::v1::RunCommandResponse RunCommand(const std::string& path) {
    return servertesting::RunCommand(program_.Url(), "app:file.createText", path);
  }
  void Configure(const std::map<std::string, std::string>& values) { servertesting::Configure(program_.Url(), values); }
  // What the program has put since the test began: a second recognition adds to the list and does
  // not replace the first.
  std::vector<quorl::v1::PutTextVersionRequest> Puts() const {
    return host_.Sent<quorl::v1::PutTextVersionRequest>("HostTextService/PutTextVersion");
  }

  // The same token names the plugin to the host, is passed to Start and goes with the tests' own
  // calls. The id comes back as the first half of a version's id, as in
  // qx.quorl.engines.ocr/recognition.
  fakehost::FakeHost host_{{.vaults = {{.id = "V1", .name = "One", .files = {}}},
                            .shown = "V1",
                            .plugins = {{.token = servertesting::kToken,
                                         .id = "qx.quorl.engines.ocr",
                                         .permissions = {"vault:read", "vault:write"}}}}};
  // With the switch set the service opens its canned recogniser, so these tests need no model
  // files.
  quorl::platform::testing::PluginProgram program_{QUORL_ENGINES_OCR_PROGRAM, Environment(host_),
                                                   {"QUORL_TEST_MOCK_ML=true"}};
};

// The expected texts are written out in full, so a change of wording in the service fails here
// until both sides agree.
TEST_F(OcrProgram, OffersTheToolWithItsTexts) {
  auto tools = quorl::v1::quorlv1connect::NewPluginToolServiceClient(
      servertesting::Http(), program_.Url(), servertesting::WithToken(servertesting::kToken));
  auto listing = tools->ListTools(Context::Background(), connect::Request<quorl::v1::ListToolsRequest>());
  ASSERT_TRUE(listing) << listing.error().Message();
  // Asserted rather than expected, since tools(0) is read right after it.
  ASSERT_EQ(listing->msg().tools_size(), 1);
  const auto& tool = listing->msg().tools(0);
  EXPECT_EQ(tool.name(), "recognition_create");
  EXPECT_EQ(tool.title(), "Recognize a scanned document");
  EXPECT_EQ(tool.description(),
            "Start the text recognition of one scanned PDF or image of the vault, with the model the plugin's setting "
            "selects, and return its task id without waiting. The recognized text is stored as the text version of "
            "the file, which is read and searched once the recognition ends. A recognition takes up to an hour for a "
            "book. A file that is not in the vault is rejected. A file that is already recognized is not recognized "
            "again: the call returns the state done and the version that is read, the recognized text or a version "
            "made from it.");
  const std::vector<std::string> instructions(tool.instructions().begin(), tool.instructions().end());
  EXPECT_EQ(instructions,
            (std::vector<std::string>{
                "Use recognition_create on a scanned PDF or an image that has no text layer, or on a file whose "
                "search results are unreadable text.",
                "Recognition is slow, up to an hour for a book.",
                "recognition_create returns a task id at once and the recognition runs in the background; once it "
                "ends, the recognized text can be read and searched.",
                "Call recognition_create once per file: a second call while the first runs starts nothing and "
                "reports the state running, and a call on a file already recognized starts nothing and reports the "
                "state done with the version that is read."}));
  bool is_error = false;
  // A refusal is a normal tool response with the error mark set, not a failed call: first for an
  // empty vault id, then for a path the vault does not hold.
  EXPECT_EQ(CallTool({{"path", "scan.png"}}, "", &is_error), json("recognition_create: the call names no vault"));
  EXPECT_TRUE(is_error);
  EXPECT_EQ(CallTool({{"path", "gone.png"}}, "V1", &is_error), json("recognition_create: gone.png: the file is not found"));
}

// Follows one run asked for by the user from the command to the stop, with a second start through
// both the tool and the command while it is alive.
TEST_F(OcrProgram, RecognizesOnTheCommandAndThenAnswersDone) {
  // In manual mode the request waits until the test sends it a state, which keeps the run alive
  // while the repeated starts below are made.
  host_.Queue().SetManual(true);
  EXPECT_EQ(RunCommand("scan.png").message(), "recognizing scan.png");
  ASSERT_TRUE(host_.Queue().WaitForRequests(Context::Background(), 1));
  // A run from the command counts as started by the user; the feed's runs in the tests below do
  // not.
  EXPECT_TRUE(host_.Queue().IsUserStarted(0));
  bool is_error = false;
  // The task id is made of the word recognize, the vault and the path, so the tool can name the
  // run that the command started.
  const json running = CallTool({{"path", "scan.png"}}, "V1", &is_error);
  EXPECT_EQ(running, (json{{"taskId", "recognize:V1:scan.png"}, {"path", "scan.png"}, {"state", "running"}}));
  // Where the tool gives the state running as a plain answer, the command turns the same situation
  // into an error with a message.
  auto again = RunCommand("scan.png");
  EXPECT_NE(again.error(), 0);
  EXPECT_EQ(again.message(), "scan.png: the file is already being recognized") << again.DebugString();

  // Gives the run its turn. The request closes as the run ends, after the text has been put, so
  // Puts can be read below without polling.
  host_.Queue().Send(0, quorl::v1::WORK_STATE_RUNNING);
  ASSERT_TRUE(host_.Queue().WaitClosed(Context::Background(), 0));
  ASSERT_EQ(Puts().size(), 1u);
  EXPECT_EQ(Puts()[0].key(), "recognition");
  EXPECT_EQ(Puts()[0].kind(), "recognition");
  auto stopped = program_.Stop();
  EXPECT_EQ(stopped.code, 0) << stopped.stderr_text;
  EXPECT_NE(stopped.stderr_text.find("engines-ocr: QUORL_TEST_MOCK_ML is true: canned recognition\n"), std::string::npos)
      << stopped.stderr_text;
}

// The scan is on the feed before the switch is touched, so what changes between the two halves of
// the test is the setting's value.
TEST_F(OcrProgram, TheFeedRecognizesNewScansOnlyWhileSwitchedOn) {
  host_.Feed().Record("V1", "scan.png", "file.added", 7);
  // The capital T does not switch the feed on: the event below is delivered without an error, yet
  // no request reaches the queue.
  Configure({{"recognizeAutomatically", "True"}});
  auto events = quorl::v1::quorlv1connect::NewPluginEventServiceClient(
      servertesting::Http(), program_.Url(), servertesting::WithToken(servertesting::kToken));
  quorl::v1::DeliverEventRequest event;
  event.set_event("onFilesChanged:V1");
  ASSERT_TRUE(events->DeliverEvent(Context::Background(), connect::Request<quorl::v1::DeliverEventRequest>(event)));
  EXPECT_EQ(host_.Queue().Requests(), 0u);

  // Switching on is enough to start a pass: no further event is delivered, and the scan recorded
  // earlier is picked up.
  Configure({{"recognizeAutomatically", "true"}});
  ASSERT_TRUE(host_.Queue().WaitForRequests(Context::Background(), 1));
  EXPECT_FALSE(host_.Queue().IsUserStarted(0));
  ASSERT_TRUE(host_.Queue().WaitClosed(Context::Background(), 0));
  auto stopped = program_.Stop();
  EXPECT_EQ(stopped.code, 0) << stopped.stderr_text;
  ASSERT_EQ(Puts().size(), 1u);
  EXPECT_EQ(Puts()[0].path(), "scan.png");
}

// The feed answers for a scan by the host's live version: a change that
// leaves its content as it was finds it recognised, an edit recognises it
// again from the new content.
TEST_F(OcrProgram, TheFeedRecognizesAnEditedScanAgain) {
  host_.Queue().SetManual(true);
  host_.Feed().Record("V1", "scan.png", "file.added", 7);
  Configure({{"recognizeAutomatically", "true"}});
  ASSERT_TRUE(host_.Queue().WaitForRequests(Context::Background(), 1));
  host_.Queue().Send(0, quorl::v1::WORK_STATE_RUNNING);
  ASSERT_TRUE(host_.Queue().WaitClosed(Context::Background(), 0));
  ASSERT_EQ(Puts().size(), 1u);

  auto events = quorl::v1::quorlv1connect::NewPluginEventServiceClient(
      servertesting::Http(), program_.Url(), servertesting::WithToken(servertesting::kToken));
  quorl::v1::DeliverEventRequest event;
  event.set_event("onFilesChanged:V1");
  // Records a change and delivers its event. A failing ASSERT in here leaves the lambda and not
  // the test, which then runs on with the failure recorded.
  auto changed = [&] {
    host_.Feed().Record("V1", "scan.png", "file.changed", 7);
    auto delivered =
        events->DeliverEvent(Context::Background(), connect::Request<quorl::v1::DeliverEventRequest>(event));
    ASSERT_TRUE(delivered) << delivered.error().Message();
    EXPECT_EQ(delivered->msg().reason(), "");
  };
  bool is_error = false;
  // The pass ran within the event: a run it started would be registered now.
  changed();
  // The picture's bytes are untouched, so the live version still answers for it and the state is
  // done; a run started by the pass would show as running.
  EXPECT_EQ(CallTool({{"path", "scan.png"}}, "V1", &is_error),
            (json{{"taskId", "recognize:V1:scan.png"},
                  {"path", "scan.png"},
                  {"state", "done"},
                  {"version", "qx.quorl.engines.ocr/recognition"}}));

  const auto png = host_.VaultPath("V1") / "scan.png";
  // Draws over the same path, so the file keeps its name while its bytes change, and with them the
  // input hash compared at the end.
  auto edited = ocrtesting::RunTool("convert -size 120x80 xc:white -fill black -draw 'rectangle 10,10 60,40' " +
                                    ocrtesting::Quote(png.string()) + " 2>&1");
  ASSERT_EQ(edited.Status, 0) << edited.Output;
  changed();
  EXPECT_EQ(CallTool({{"path", "scan.png"}}, "V1", &is_error)["state"], "running");
  // Requests are counted over the whole test, so the second run is number 2 for this wait and
  // index 1 in the calls that follow.
  ASSERT_TRUE(host_.Queue().WaitForRequests(Context::Background(), 2));
  EXPECT_FALSE(host_.Queue().IsUserStarted(1));
  host_.Queue().Send(1, quorl::v1::WORK_STATE_RUNNING);
  ASSERT_TRUE(host_.Queue().WaitClosed(Context::Background(), 1));
  const auto puts = Puts();
  ASSERT_EQ(puts.size(), 2u);
  EXPECT_EQ(puts[1].path(), "scan.png");
  EXPECT_NE(puts[1].input_hash(), puts[0].input_hash()) << "made from the edited content";
  // The run gives its turn back as it ends, a moment before it counts as done.
  EXPECT_TRUE(quorl::base::testing::Eventually(
      [&] { return CallTool({{"path", "scan.png"}}, "V1", &is_error)["state"] == "done"; }, std::chrono::seconds(60)));
  auto stopped = program_.Stop();
  EXPECT_EQ(stopped.code, 0) << stopped.stderr_text;
  // Still two after the stop: one for the new scan, one for the edit and none for the change that
  // left the content alone.
  EXPECT_EQ(host_.Queue().Requests(), 2u);
}

// The stop ends the feed's pass that waits on the host and the run that
// waits for its turn, and the program leaves cleanly: the run's turn is
// given back and its task taken off the list, and nothing is reported.
TEST_F(OcrProgram, TheStopEndsAWaitingPassAndALiveRun) {
  // Manual mode without a Send leaves the run waiting for its turn until the stop ends it.
  host_.Queue().SetManual(true);
  EXPECT_EQ(RunCommand("scan.png").message(), "recognizing scan.png");
  ASSERT_TRUE(host_.Queue().WaitForRequests(Context::Background(), 1));
  // Has to be set before Configure, which starts the pass: the pass then hangs in its call for the
  // file changes.
  host_.Program("HostVaultService/ListFileChanges", {.hang = true});
  Configure({{"recognizeAutomatically", "true"}});
  // Waits until the hanging call has reached the host; a stop sent earlier could end the program
  // before the pass waits at all.
  ASSERT_TRUE(quorl::base::testing::Eventually(
      [&] { return !host_.Requests("HostVaultService/ListFileChanges").empty(); }, std::chrono::seconds(60)));

  auto stopped = program_.Stop();
  EXPECT_EQ(stopped.code, 0) << stopped.stderr_text;
  // Compared whole, so a cancelled pass or run that is reported as an error fails the test.
  EXPECT_EQ(stopped.stderr_text, "engines-ocr: QUORL_TEST_MOCK_ML is true: canned recognition\n");
  ASSERT_TRUE(host_.Queue().WaitClosed(Context::Background(), 0));
  EXPECT_TRUE(host_.Queue().Tasks().empty());
  // One call exactly: a task left on the list fails this test, and so does one that is finished
  // twice.
  EXPECT_EQ(host_.Requests("HostQueueService/FinishTask").size(), 1u);
  // A run that never got its turn has stored nothing.
  EXPECT_TRUE(Puts().empty());
}

}  // namespace
