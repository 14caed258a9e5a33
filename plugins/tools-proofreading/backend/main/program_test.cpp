// The proofreading program as the host runs it: its command over loopback,
// its texts, store and queue served by the fake host, its model calls by the
// fake host's connection service on the same port (scripted, or no
// connection at all, where the test switch lets the canned completion
// answer).
#include <memory>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/hash.h"
#include "platform/testing/plugin_program.h"
#include "plugin/sdk/contracts/llm/llm.h"
#include "plugin/sdk/server/hostcall/hostcall.h"
#include "plugin/sdk/server/testing/serving.h"
#include "plugin/sdk/testing/fakehost/connections.h"
#include "plugin/sdk/testing/fakehost/fakehost.h"
#include "quorl/v1/quorlv1connect/plugincommand.connect.h"
#include "shared/protocol/connect/http.h"
#include "shared/protocol/connect/loopback_server.h"

namespace {

namespace fakehost = quorl::plugin::sdk::testing::fakehost;
namespace servertesting = quorl::plugin::sdk::server::testing;
namespace connect = quorl::shared::protocol::connect;
using quorl::base::Context;

// The fake host registers the program under this id, and Written expects it as the first part of
// the id of each proofreading.
constexpr char kPluginID[] = "qx.quorl.tools.proofreading";

// A text version to seed into the fake host. The id has the form plugin/key, which Add splits at
// the first slash.
struct Source {
  std::string path, id;
  std::vector<std::pair<std::string, std::string>> segments;  // text, selector
};

Source Speech(int count) {
  Source s{"talk.mp3", "qx.quorl.engines.transcription/hash1", {}};
  for (int i = 1; i <= count; ++i) {
    s.segments.emplace_back("word " + std::to_string(i),
                            "{\"t\":[" + std::to_string(i) + "," + std::to_string(i + 1) + "]}");
  }
  return s;
}

// Line numbers restart on each page, so pages hold the same texts and differ only in their
// selector. Scan(12, 3) gives 36 lines.
Source Scan(int pages, int perPage) {
  Source s{"scan.pdf", "qx.quorl.engines.ocr/recognition", {}};
  for (int p = 1; p <= pages; ++p) {
    for (int l = 1; l <= perPage; ++l) {
      s.segments.emplace_back("Tbe quick brown fox jumps over the lazy dog, line " + std::to_string(l),
                              "{\"page\":" + std::to_string(p) + "}");
    }
  }
  return s;
}

// Runs the real program against a fake host on loopback. The constructor starts the server and
// then the program; a test seeds texts with Add, scripts the model with Answer, calls Run and
// reads the outcome with Written or from the requests the fakes recorded. Without rows in the
// connection options there is no model connection.
class Road {
 public:
  explicit Road(bool mock, fakehost::ConnectionHostOptions connections = {})
      : host_({.vaults = {{.id = "V1", .name = "One", .files = {}}},
               .shown = "V1",
               .plugins = {{.token = servertesting::kToken, .id = kPluginID, .permissions = {"vault:read", "vault:write"}}}}),
        connections_(WithToken(std::move(connections))) {
    auto router = std::make_shared<connect::Router>();
    // The program is given a single host port, so the connection service and the rest of the host
    // have to share one router.
    router->Mount("/quorl.v1.HostConnectionService/", connections_.Handler());
    router->Mount("/", host_.Handler());
    auto started = connect::LoopbackServer::Start(router);
    // ASSERT_ macros cannot be used in a constructor, so a failed start is recorded and the code
    // runs on; the fallback address below then yields port 0.
    EXPECT_TRUE(started);
    if (started) server_ = std::move(*started);
    const std::string base = server_ ? server_->BaseUrl() : "http://127.0.0.1:0";
    // The program wants only the port, which is whatever follows the last colon of the address.
    std::vector<std::string> extra = {"QUORL_HOST_PORT=" + base.substr(base.rfind(':') + 1),
                                      std::string("QUORL_PLUGIN_TOKEN=") + servertesting::kToken};
    if (mock) extra.push_back("QUORL_TEST_MOCK_ML=true");
    program_ = std::make_unique<quorl::platform::testing::PluginProgram>(
        QUORL_PROOFREADING_PROGRAM, quorl::plugin::sdk::server::hostcall::GetChildEnvironment(), std::move(extra));
    EXPECT_TRUE(program_->Start(servertesting::kToken));
  }

  void Add(const Source& source) {
    auto& texts = host_.Texts();
    // The server may be reading these texts for the program at the same time, hence the host's own
    // mutex. Adding the same source twice would append its segments to the stored ones.
    std::lock_guard lock(texts.mu);
    auto& stored = texts.texts["V1"][source.path + "\n" + source.id];
    stored.version.set_id(source.id);
    stored.version.set_path(source.path);
    // "qx.quorl.engines.ocr/recognition" becomes plugin id "qx.quorl.engines.ocr" and key
    // "recognition".
    stored.version.set_plugin_id(source.id.substr(0, source.id.find('/')));
    stored.version.set_key(source.id.substr(source.id.find('/') + 1));
    stored.version.set_kind("recognition");
    // Every source gets this hash, and the proofreading is expected to carry it as its input hash.
    stored.version.set_text_hash("h");
    stored.version.set_create_time_unix_ms(++texts.created);
    for (const auto& [text, selector] : source.segments) {
      quorl::v1::TextSegment seg;
      seg.set_text(text);
      seg.set_selector(selector);
      stored.segments.push_back(std::move(seg));
    }
  }

  // Sends the command as the host would. A false result means the call itself failed; a
  // proofreading that fails still returns a response, with the reason in its error and message.
  // With an empty version the argument is left out and the program chooses the version.
  quorl::base::Result<connect::Response<quorl::v1::RunCommandResponse>> Run(const std::string& path,
                                                                           const std::string& version = "",
                                                                           const Context& ctx = Context::Background()) {
    auto commands = quorl::v1::quorlv1connect::NewPluginCommandServiceClient(
        servertesting::Http(), program_->Url(), servertesting::WithToken(servertesting::kToken));
    quorl::v1::RunCommandRequest run;
    run.set_command("proofreading.create");
    run.set_path(path);
    if (!version.empty()) (*run.mutable_arguments())["version-id"] = version;
    return commands->RunCommand(ctx, connect::Request<quorl::v1::RunCommandRequest>(run));
  }

  // Pushes just the given keys to the running program, which needs no restart. The ASSERT_ inside
  // ends this helper only, not the test that called it.
  void Configure(std::map<std::string, std::string> values) {
    connect::Request<quorl::v1::ConfigureRequest> push;
    for (auto& [k, v] : values) (*push.mutable_msg()->mutable_values())[k] = v;
    auto configured = servertesting::Lifecycle(program_->Url())->Configure(Context::Background(), push);
    ASSERT_TRUE(configured) << configured.error().Message();
  }

  // The proofreading of a source as the host keeps it.
  std::vector<std::string> Written(const Source& source, quorl::v1::TextVersion* version = nullptr) {
    // The key depends on the source's id alone: "proofread-" and the first 16 hex digits of its
    // SHA-256, 10 + 16 = 26 characters. A second run over the same version therefore lands on the
    // same entry.
    const std::string key = "proofread-" + quorl::base::Sha256Hex(source.id).substr(0, 16);
    auto& texts = host_.Texts();
    std::lock_guard lock(texts.mu);
    auto it = texts.texts["V1"].find(source.path + "\n" + kPluginID + "/" + key);
    // Nothing stored gives an empty list and leaves version untouched.
    if (it == texts.texts["V1"].end()) return {};
    if (version) *version = it->second.version;
    std::vector<std::string> out;
    for (const auto& s : it->second.segments) out.push_back(s.text());
    return out;
  }

  // Stops the program to collect what it wrote to stderr, so it has to be a test's last use of the
  // program.
  std::string StopAndReadErrors() { return program_->Stop().stderr_text; }
  std::string Url() const { return program_->Url(); }

  fakehost::FakeHost& Host() { return host_; }
  fakehost::ConnectionHost& Connections() { return connections_; }

 private:
  // Used in the initialiser list, because the token must be in the options before connections_ is
  // built from them.
  static fakehost::ConnectionHostOptions WithToken(fakehost::ConnectionHostOptions options) {
    options.token = servertesting::kToken;
    return options;
  }

  // The order matters: members are destroyed in reverse, so the program goes first, then the
  // server, and last the two fakes whose handlers the server calls.
  fakehost::FakeHost host_;
  fakehost::ConnectionHost connections_;
  std::unique_ptr<connect::LoopbackServer> server_;
  std::unique_ptr<quorl::platform::testing::PluginProgram> program_;
};

// Every call answered with this completion.
void Answer(Road& road, const std::string& text) {
  quorl::plugin::sdk::contracts::llm::pb::CompleteResult result;
  result.set_text(text);
  quorl::v1::HostConnectionServiceCallResponse done;
  // The connection service carries results as serialized bytes, so the completion is packed before
  // it goes into the response.
  done.set_done(result.SerializeAsString());
  road.Connections().Program("llm.complete", {done});
}

// One connection for "llm.complete". With it the scripted reply is used, and the canned completion
// stays out even when its switch is on.
fakehost::ConnectionHostOptions OneRow() {
  fakehost::ConnectionHostOptions options;
  options.rows["llm.complete"] = {{.id = "c1", .name = "Local"}};
  return options;
}

// With the defaults of 40 lines and 4 shared, speech batches begin 36 lines apart, so 100 lines
// need three: 40 + 36 + 36 = 112. The scan adds one for each of its 12 pages, which makes 15
// calls.
TEST(ProofreadingProgram, TheCannedModelMarksEveryLineOfSpeechAndPages) {
  Road road(/*mock=*/true);
  const Source speech = Speech(100);
  const Source scan = Scan(12, 3);
  road.Add(speech);
  road.Add(scan);
  struct Case {
    const Source& source;
    std::string message;
  } cases[] = {
      {speech, "proofread 100 lines of talk.mp3 and corrected 100"},
      {scan, "proofread 36 lines of scan.pdf and corrected 36"},
  };
  for (const Case& c : cases) {
    auto ran = road.Run(c.source.path, c.source.id);
    ASSERT_TRUE(ran) << ran.error().Message();
    EXPECT_EQ(ran->msg().error(), quorl::v1::COMMAND_ERROR_CODE_UNSPECIFIED) << ran->msg().message();
    EXPECT_EQ(ran->msg().message(), c.message);
    quorl::v1::TextVersion version;
    const auto lines = road.Written(c.source, &version);
    ASSERT_EQ(lines.size(), c.source.segments.size()) << c.source.path;
    for (size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i], c.source.segments[i].first + " [proofread]") << c.source.path << " " << i;
    }
    EXPECT_EQ(version.kind(), "proofreading");
    EXPECT_EQ(version.source_version_id(), c.source.id);
    EXPECT_EQ(version.input_hash(), "h");
    EXPECT_TRUE(version.key().starts_with("proofread-")) << version.key();
    EXPECT_EQ(version.key().size(), 26u);
    EXPECT_EQ(version.file(), version.key() + ".jsonl");
  }
  // No run reached past a batch, so the speech took one pass of three
  // batches; the scan took one batch a page.
  EXPECT_EQ(road.Connections().Calls().size(), 15u);
  // The real call is tried before the canned completion answers, which is why the service has
  // calls to show although it has no connection.
  for (const auto& call : road.Connections().Calls()) {
    EXPECT_EQ(call.operation(), "llm.complete");
    EXPECT_EQ(call.priority(), quorl::v1::PRIORITY_INTERACTIVE);
  }
  // A run that succeeds leaves no task behind, unlike the failed run in the next test.
  EXPECT_TRUE(road.Host().Queue().Tasks().empty());
  // With the switch on, the program names it on stderr; the next test checks that it stays silent
  // otherwise.
  EXPECT_NE(road.StopAndReadErrors().find("QUORL_TEST_MOCK_ML"), std::string::npos);
}

TEST(ProofreadingProgram, WithoutAConnectionProofreadingIsOffAndNothingIsWritten) {
  Road road(/*mock=*/false);
  road.Add(Speech(10));
  auto ran = road.Run("talk.mp3");
  // The call succeeds and the failure is in the response, where the user gets the message of
  // ErrOff word for word.
  ASSERT_TRUE(ran) << ran.error().Message();
  EXPECT_EQ(ran->msg().error(), quorl::v1::COMMAND_ERROR_CODE_FAILED);
  EXPECT_EQ(ran->msg().message(),
            "proofreading is off: add a connection on the Connections page, then choose it in the settings of LLM "
            "Proofreading");
  // The requests are checked, and not just the stored texts, so even an attempt to write would
  // fail the test.
  EXPECT_TRUE(road.Host().Requests("HostTextService/PutTextVersion").empty());
  EXPECT_TRUE(road.Host().Requests("HostStoreService/WriteStoreFile").empty());
  auto tasks = road.Host().Queue().Tasks();
  // The failed run stays in the queue as one task with the same message the command returned.
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(tasks.begin()->second.error(), ran->msg().message());
  // An unknown version fails with the use case's words.
  auto unknown = road.Run("talk.mp3", "x/y");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->msg().message(), "x/y of talk.mp3: file does not exist");
  EXPECT_EQ(road.StopAndReadErrors().find("QUORL_TEST_MOCK_ML"), std::string::npos);
}

// One reply is given to a scan and to a speech with the same line, so a difference in outcome
// comes from the kind of source and the setting.
TEST(ProofreadingProgram, ThePageGuardFollowsTheSettingsAndSpeechHasNone) {
  Road road(/*mock=*/true, OneRow());
  Source scan{"scan.pdf", "qx.quorl.engines.ocr/recognition", {{"Tbe cat sat", R"({"page":1})"}}};
  Source speech{"talk.mp3", "qx.quorl.engines.transcription/h", {{"Tbe cat sat", R"({"t":[0,1]})"}}};
  road.Add(scan);
  road.Add(speech);
  // Four of nine letters change: above the default bound of 0.3. A real
  // connection answers, so the canned completion stays out.
  Answer(road, "1|The dog sat");
  auto ran = road.Run("scan.pdf");
  ASSERT_TRUE(ran) << ran.error().Message();
  EXPECT_EQ(ran->msg().message(), "proofread 1 lines of scan.pdf and corrected 0");
  // A refused correction does not stop the run: the proofreading is still written, with the
  // source's line in it.
  EXPECT_EQ(road.Written(scan), (std::vector<std::string>{"Tbe cat sat"}));
  ran = road.Run("talk.mp3");
  ASSERT_TRUE(ran);
  EXPECT_EQ(ran->msg().message(), "proofread 1 lines of talk.mp3 and corrected 1");
  EXPECT_EQ(road.Written(speech), (std::vector<std::string>{"The dog sat"}));

  // The change of four letters in nine, about 0.44, lies between the old bound of 0.3 and this
  // one, so the same reply is now accepted.
  road.Configure({{"maxEditDistance", "0.5"}});
  road.Configure({{"maxEditDistance", "abc"}, {"batchSize", "0"}});  // ignored: 0.5 stays
  // Named, since the live version is now the proofreading itself.
  ran = road.Run("scan.pdf", scan.id);
  ASSERT_TRUE(ran);
  EXPECT_EQ(ran->msg().message(), "proofread 1 lines of scan.pdf and corrected 1");
  EXPECT_EQ(road.Written(scan), (std::vector<std::string>{"The dog sat"}));

  // A reply that writes a mark is no answer.
  Answer(road, "1|The ⟦dog sat");
  ran = road.Run("talk.mp3", speech.id);
  ASSERT_TRUE(ran);
  EXPECT_EQ(ran->msg().message(),
            "proofread 1 lines of talk.mp3 and corrected 0; the model returned no reply for 1 batches");
  // The earlier run stored "The dog sat" under this key. The new run starts from the source
  // version again and replaces it with the uncorrected line.
  EXPECT_EQ(road.Written(speech), (std::vector<std::string>{"Tbe cat sat"}));
}

// The system prompt of each model call the connection service saw.
std::vector<std::string> SystemPrompts(Road& road) {
  std::vector<std::string> out;
  for (const auto& call : road.Connections().Calls()) {
    quorl::plugin::sdk::contracts::llm::pb::CompleteRequest request;
    EXPECT_TRUE(request.ParseFromString(call.payload()));
    EXPECT_GE(request.messages_size(), 1);
    // EXPECT_ does not stop the function, so this guard keeps an empty request from being indexed.
    if (request.messages_size() > 0) {
      EXPECT_EQ(request.messages(0).role(), "system");
      out.push_back(request.messages(0).text());
    }
  }
  return out;
}

// Sends a scan through the command and a note through the HTTP route, then compares the system
// prompts the two calls carried.
TEST(ProofreadingProgram, ATypedNoteIsAskedWithItsOwnPromptNotTheOneForRecognisedPages) {
  Road road(/*mock=*/false, OneRow());
  Source scan{"scan.pdf", "qx.quorl.engines.ocr/recognition", {{"Tbe cat sat", R"({"page":1})"}}};
  road.Add(scan);
  Answer(road, "1|The cat sat");
  auto ran = road.Run("scan.pdf");
  ASSERT_TRUE(ran) << ran.error().Message();
  ASSERT_EQ(ran->msg().error(), quorl::v1::COMMAND_ERROR_CODE_UNSPECIFIED) << ran->msg().message();

  // The note's text as the front-end sends it.
  auto note = servertesting::Send("POST", road.Url() + "/qx.quorl.tools.proofreading/CorrectText",
                                  R"({"text":"# Garden\nTeh cat sat on teh wall."})",
                                  {{"Authorization", std::string("Bearer ") + servertesting::kToken},
                                   {"Content-Type", "application/json"}});
  // The scripted reply was written for the scan, so only the status of the note's answer is
  // checked, not its text.
  ASSERT_EQ(note.status, 200) << note.body;
  const std::vector<std::string> prompts = SystemPrompts(road);
  // One call for each request, in the order they were sent: the scan's prompt first, the note's
  // second.
  ASSERT_EQ(prompts.size(), 2u);
  EXPECT_TRUE(prompts[0].starts_with("You are proofreading text a machine read off the pages")) << prompts[0];
  EXPECT_TRUE(prompts[1].starts_with("You are proofreading a note that a person typed.")) << prompts[1];
  // The word appears in the opening of the scan's prompt, so its absence shows that the note's
  // prompt does not include that text.
  EXPECT_EQ(prompts[1].find("machine"), std::string::npos) << prompts[1];
}

TEST(ProofreadingProgram, CancellingTheCommandCancelsTheRun) {
  Road road(/*mock=*/true);
  road.Add(Speech(10));
  // In manual mode the queue grants no turn by itself, which holds the run at a known point.
  road.Host().Queue().SetManual(true);
  auto [ctx, cancel] = quorl::base::WithCancel(Context::Background());
  // Run blocks until the command ends, so it needs a thread of its own. Its result is dropped
  // because the test judges by what the host saw.
  std::thread caller([&, ctx = ctx] { (void)road.Run("talk.mp3", "", ctx); });
  // The run waits for its turn; the host never grants it.
  ASSERT_TRUE(road.Host().Queue().WaitForRequests(Context::Background(), 1));
  // Cancelled only after the request for a turn has arrived; any earlier, and the run might end
  // before it had begun to wait.
  cancel();
  caller.join();
  // The plugin closes its request for a turn once the command is gone.
  ASSERT_TRUE(road.Host().Queue().WaitClosed(Context::Background(), 0));
  EXPECT_TRUE(road.Host().Requests("HostTextService/PutTextVersion").empty());
  // No model call either: the run has to get its turn before it asks the model.
  EXPECT_TRUE(road.Connections().Calls().empty());
}

}  // namespace

namespace {

TEST(ProofreadingProgram, WithoutTheHostEndpointTheProgramFailsToStart) {
  // The list of extra variables is empty, where Road passes the host's port and the token.
  quorl::platform::testing::PluginProgram program(QUORL_PROOFREADING_PROGRAM,
                                                  quorl::plugin::sdk::server::hostcall::GetChildEnvironment(), {});
  EXPECT_FALSE(program.Start(servertesting::kToken));
  // Stop is still needed after a failed start, since it returns the exit code and stderr that show
  // why the program ended.
  const auto ended = program.Stop();
  EXPECT_EQ(ended.code, 1);
  EXPECT_NE(ended.stderr_text.find("host: QUORL_HOST_PORT is not set"), std::string::npos) << ended.stderr_text;
}

}  // namespace
