// The transcription program as the host starts it, against the fake host on
// loopback: canned hearing under the test switch, its tool, its file
// command, its automatic feed and its stop.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/testing/plugin_program.h"
#include "plugin/sdk/server/testing/serving.h"
#include "plugin/sdk/testing/fakehost/fakehost.h"
#include "quorl/v1/hosttext.pb.h"
#include "quorl/v1/plugin.pb.h"
#include "quorl/v1/quorlv1connect/plugin.connect.h"
#include "quorl/v1/quorlv1connect/plugincommand.connect.h"
#include "quorl/v1/quorlv1connect/tools.connect.h"
#include "shared/note/domain/note.h"

namespace {

namespace fakehost = quorl::plugin::sdk::testing::fakehost;
namespace servertesting = quorl::plugin::sdk::server::testing;
namespace connect = quorl::shared::protocol::connect;
using quorl::base::Context;
using nlohmann::json;

// Starts the host listening before taking the environment from it. This runs for every program the
// fixture creates, so Listen must also return true on a host that already listens.
std::vector<std::string> Environment(fakehost::FakeHost& host) {
  EXPECT_TRUE(host.Listen());
  return host.PluginEnvironment();
}

// A WAV header over a tenth of a second of 16 kHz silence: what the
// container check accepts; the canned engine hears it without decoding.
std::string Wav() {
  // 1600 samples at 16000 a second last 0.1 s; at two bytes each they make 3200 bytes of data.
  const uint32_t samples = 1600;
  // WAV numbers are little-endian, so the lowest byte comes first: 16000, or 0x3E80, is written 80
  // 3E 00 00.
  auto u32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
  auto u16 = [](uint16_t v) { return std::string{char(v), char(v >> 8)}; };
  // The RIFF size counts everything after itself: 36 bytes of header and 3200 of data make 3236.
  // The format is PCM with one channel, 32000 bytes a second, 2 bytes a frame and 16 bits a
  // sample.
  return "RIFF" + u32(36 + samples * 2) + "WAVE" + "fmt " + u32(16) + u16(1) + u16(1) + u32(16000) + u32(32000) +
         u16(2) + u16(16) + "data" + u32(samples * 2) + std::string(samples * 2, '\0');
}

void Write(const std::filesystem::path& path, const std::string& bytes) {
  // The temporary stream closes at the end of the statement, so the bytes are written out before
  // the function returns.
  std::ofstream(path, std::ios::binary) << bytes;
}

// Runs the built program as a process of its own beside a fake host holding one vault. The helpers
// speak to the program as the host would, while Puts and Segments show what the program sent back
// to the host.
class TranscriptionProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    Write(host_.VaultPath("V1") / "talk.wav", Wav());
    Write(host_.VaultPath("V1") / "notes.md", "# notes\n");
    // Started only after both files are in the vault, so the program finds them from its first
    // call.
    ASSERT_TRUE(program_->Start(servertesting::kToken));
  }

  std::unique_ptr<quorl::platform::testing::PluginProgram> Program() {
    // Creates the program without starting it; the caller must call Start. The extra variable
    // selects the canned engine.
    return std::make_unique<quorl::platform::testing::PluginProgram>(
        QUORL_ENGINES_TRANSCRIPTION_PROGRAM, Environment(host_), std::vector<std::string>{"QUORL_TEST_MOCK_ML=true"});
  }
  // Returns the structured result as JSON, a JSON string with the message when the tool refuses,
  // or null when the call itself fails. In that last case is_error is left as it was.
  json CallTool(const std::string& path, const std::string& vault, bool* is_error = nullptr) {
    auto tools = quorl::v1::quorlv1connect::NewPluginToolServiceClient(
        servertesting::Http(), program_->Url(), servertesting::WithToken(servertesting::kToken));
    quorl::v1::CallToolRequest request;
    request.set_name("transcript_create");
    request.set_arguments(json{{"path", path}}.dump());
    request.set_vault_id(vault);
    auto response = tools->CallTool(Context::Background(), connect::Request<quorl::v1::CallToolRequest>(request));
    EXPECT_TRUE(response) << (response ? "" : response.error().Message());
    if (!response) return nullptr;
    const auto& result = response->msg().result();
    if (is_error) *is_error = result.is_error();
    return result.is_error() ? json(result.text()) : json::parse(result.structured());
  }
  quorl::v1::RunCommandResponse RunCommand(const std::string& path) {
    return servertesting::RunCommand(program_->Url(), "app:file.createText", path);
  }
  void Configure(const std::map<std::string, std::string>& values) { servertesting::Configure(program_->Url(), values); }
  void Deliver(const std::string& name) {
    auto events = quorl::v1::quorlv1connect::NewPluginEventServiceClient(
        servertesting::Http(), program_->Url(), servertesting::WithToken(servertesting::kToken));
    quorl::v1::DeliverEventRequest event;
    event.set_event(name);
    // A failed ASSERT leaves only this helper; the test that called it goes on.
    ASSERT_TRUE(events->DeliverEvent(Context::Background(), connect::Request<quorl::v1::DeliverEventRequest>(event)));
  }
  std::vector<quorl::v1::PutTextVersionRequest> Puts() const {
    // Counts from the start of the host, so versions put by an earlier process of the same test
    // are included.
    return host_.Sent<quorl::v1::PutTextVersionRequest>("HostTextService/PutTextVersion");
  }
  std::vector<quorl::v1::TextSegment> Segments(const std::string& path, const std::string& id) {
    // The host may be serving the program on another thread meanwhile, so its texts are read under
    // its lock and the segments are returned as a copy.
    std::lock_guard lock(host_.Texts().mu);
    const auto& vault = host_.Texts().texts["V1"];
    // The host keys a text by path and version id with a newline between them.
    auto it = vault.find(path + "\n" + id);
    return it == vault.end() ? std::vector<quorl::v1::TextSegment>{} : it->second.segments;
  }

  fakehost::FakeHost host_{{.vaults = {{.id = "V1", .name = "One", .files = {}}},
                            .shown = "V1",
                            .plugins = {{.token = servertesting::kToken,
                                         .id = "qx.quorl.engines.transcription",
                                         .permissions = {"vault:read", "vault:write"}}}}};
  // The initializer calls Program(), which uses host_, so host_ must stay declared above this
  // member.
  std::unique_ptr<quorl::platform::testing::PluginProgram> program_ = Program();
};

// Pins the tool's name, title and texts word for word, so a change of wording in the program must
// be made here too. It then checks the calls that the tool refuses.
TEST_F(TranscriptionProgram, OffersTheToolWithItsTexts) {
  auto tools = quorl::v1::quorlv1connect::NewPluginToolServiceClient(
      servertesting::Http(), program_->Url(), servertesting::WithToken(servertesting::kToken));
  auto listing = tools->ListTools(Context::Background(), connect::Request<quorl::v1::ListToolsRequest>());
  ASSERT_TRUE(listing) << listing.error().Message();
  ASSERT_EQ(listing->msg().tools_size(), 1);
  const auto& tool = listing->msg().tools(0);
  EXPECT_EQ(tool.name(), "transcript_create");
  EXPECT_EQ(tool.title(), "Transcribe a recording");
  EXPECT_EQ(tool.description(),
            "Start the transcription of one audio or video recording of the vault, with the model the plugin's "
            "setting selects, and return its task id without waiting. The transcript is stored as a text version of "
            "the recording, which is read and searched as it is written. A transcription takes about as long as the "
            "recording. A file that is not in the vault, or is not an audio or video recording, is rejected. A "
            "recording that is already transcribed is not transcribed again: the call returns the state done and the "
            "version that is read, the transcript or a version made from it. A recording that cannot be read is "
            "reported as a failed task in the list of tasks.");
  const std::vector<std::string> instructions(tool.instructions().begin(), tool.instructions().end());
  EXPECT_EQ(instructions,
            (std::vector<std::string>{
                "Use transcript_create on an audio or video recording of the vault that has no transcript, when its "
                "words are needed now.",
                "Transcription is slow, about as long as the recording itself.",
                "transcript_create returns a task id at once and the transcription runs in the background; the "
                "transcript can be read and searched as it is written.",
                "Call transcript_create once per recording: a second call while the first runs starts nothing and "
                "reports the state running, and a call on a recording already transcribed starts nothing and "
                "reports the state done with the version that is read."}));

  // One case for each refusal: no vault, a missing file, and a file that exists but is not a
  // recording.
  const std::pair<std::pair<std::string, std::string>, std::string> refused[] = {
      {{"talk.wav", ""}, "transcript_create: the call names no vault"},
      {{"gone.wav", "V1"}, "transcript_create: gone.wav: the file is not found"},
      {{"notes.md", "V1"}, "transcript_create: notes.md: the file is not an audio or video recording"},
  };
  for (const auto& [call, message] : refused) {
    bool is_error = false;
    EXPECT_EQ(CallTool(call.first, call.second, &is_error), json(message));
    EXPECT_TRUE(is_error) << message;
  }
  // The refusals came before any turn was asked of the queue.
  EXPECT_EQ(host_.Queue().Requests(), 0u);
}

// Follows one recording through two processes: a run held at its turn, the finished transcript,
// and a restart that must find the transcript instead of hearing the recording again.
TEST_F(TranscriptionProgram, TranscribesOnTheCommandAndAnswersDoneOnceWhole) {
  // In manual mode the turn is granted only by the Send below, which holds the run still while the
  // calls in between look at it.
  host_.Queue().SetManual(true);
  EXPECT_EQ(RunCommand("talk.wav").message(), "transcribing talk.wav");
  ASSERT_TRUE(host_.Queue().WaitForRequests(Context::Background(), 1));
  // A run begun by the command is marked as the user's; one begun by the feed is not, as the
  // feed's test checks.
  EXPECT_TRUE(host_.Queue().IsUserStarted(0));
  EXPECT_EQ(CallTool("talk.wav", "V1"),
            (json{{"taskId", "transcription:V1:talk.wav"}, {"path", "talk.wav"}, {"state", "running"}}));
  // For a recording under way the command answers with an error, where the tool reports the state
  // running.
  auto again = RunCommand("talk.wav");
  EXPECT_NE(again.error(), 0);
  EXPECT_EQ(again.message(), "talk.wav: the recording is already being transcribed") << again.DebugString();

  // Grants the turn, and the run can go on to its end.
  host_.Queue().Send(0, quorl::v1::WORK_STATE_RUNNING);
  ASSERT_TRUE(host_.Queue().WaitClosed(Context::Background(), 0));
  const std::string key = quorl::shared::note::domain::HashContent(Wav());
  const auto puts = Puts();
  // The canned run puts two versions, first the partial file and then the whole one. Both carry
  // the same key, the hash of the recording's bytes, and only the file name tells them apart.
  ASSERT_EQ(puts.size(), 2u);
  for (size_t i = 0; i < puts.size(); ++i) {
    EXPECT_EQ(puts[i].path(), "talk.wav");
    EXPECT_EQ(puts[i].key(), key);
    EXPECT_EQ(puts[i].input_hash(), key);
    EXPECT_EQ(puts[i].kind(), "transcript");
    EXPECT_EQ(puts[i].source_version_id(), "");
    EXPECT_EQ(puts[i].file(), key + (i == 0 ? ".partial.jsonl" : ".jsonl"));
  }
  // The version id is the plugin's id, a slash and the content key; the tool returns the same id
  // below.
  const std::string id = "qx.quorl.engines.transcription/" + key;
  const auto segments = Segments("talk.wav", id);
  ASSERT_EQ(segments.size(), 1u);
  EXPECT_EQ(segments[0].text(), "Mock transcribed text for automated test.\n");
  EXPECT_EQ(segments[0].selector(), R"({"t":[0,1]})");
  // The process must end with code 0, and its standard error is read from the stop's result.
  auto stopped = program_->Stop();
  EXPECT_EQ(stopped.code, 0) << stopped.stderr_text;
  EXPECT_NE(stopped.stderr_text.find("engines-transcription: QUORL_TEST_MOCK_ML is true: canned transcription\n"),
            std::string::npos)
      << stopped.stderr_text;
  EXPECT_TRUE(host_.Queue().Tasks().empty());

  // A new process finds the whole transcript: done, with no turn asked.
  program_ = Program();
  // The host object is the same, so the stored transcript and the counts of the first process are
  // still there.
  ASSERT_TRUE(program_->Start(servertesting::kToken));
  EXPECT_EQ(CallTool("talk.wav", "V1"), (json{{"taskId", "transcription:V1:talk.wav"},
                                             {"path", "talk.wav"},
                                             {"state", "done"},
                                             {"version", id}}));
  // Still the one request of the first process.
  EXPECT_EQ(host_.Queue().Requests(), 1u);

  // The command starts a run anyway; it finds the whole transcript listed
  // and hears nothing.
  EXPECT_EQ(RunCommand("talk.wav").message(), "transcribing talk.wav");
  // The counts are compared after the process has ended, so a late request or put could not go
  // unnoticed.
  stopped = program_->Stop();
  EXPECT_EQ(stopped.code, 0) << stopped.stderr_text;
  EXPECT_EQ(host_.Queue().Requests(), 1u);
  EXPECT_EQ(Puts().size(), 2u);
  EXPECT_TRUE(host_.Queue().Tasks().empty());
}

// The file's header gets past the tool's check, so the call starts a task, and the failure shows
// only when the run tries to open the recording.
TEST_F(TranscriptionProgram, ARecordingNoDecoderReadsFailsWithoutATurn) {
  // The length 12 is given because the text begins with zero bytes, at which a plain C string
  // would end. The literal is split because the f of ftyp would otherwise be read as part of the
  // hex escape.
  Write(host_.VaultPath("V1") / "memo.m4a", std::string("\0\0\0\x18" "ftypM4A ", 12) + std::string(64, 'x'));
  // The answer is started, not an error: the tool returns before the recording has been opened.
  EXPECT_EQ(CallTool("memo.m4a", "V1"),
            (json{{"taskId", "transcription:V1:memo.m4a"}, {"path", "memo.m4a"}, {"state", "started"}}));
  // The host knows the task by the plugin's id, a slash and the task id that the tool returned.
  auto failed = host_.Queue().WaitFailed(Context::Background(),
                                         "qx.quorl.engines.transcription/transcription:V1:memo.m4a");
  ASSERT_TRUE(failed) << failed.error().Message();
  // Only the beginning is compared; the reason that follows it is left open.
  EXPECT_TRUE(failed->error().starts_with("memo.m4a cannot be opened: ")) << failed->error();
  // Opening comes before the request for a turn, so an unreadable recording takes no place in the
  // queue.
  EXPECT_EQ(host_.Queue().Requests(), 0u);
  auto stopped = program_->Stop();
  EXPECT_EQ(stopped.code, 0) << stopped.stderr_text;
  EXPECT_NE(stopped.stderr_text.find("engines-transcription: transcribe memo.m4a: memo.m4a cannot be opened: "),
            std::string::npos)
      << stopped.stderr_text;
  EXPECT_TRUE(Puts().empty());
}

// Records two added files, delivers the event with the feed off, and then switches it on.
TEST_F(TranscriptionProgram, TheFeedTranscribesNewRecordingsOnlyWhileSwitchedOn) {
  // A note in the feed beside the recording: the puts checked at the end must come from the
  // recording alone.
  host_.Feed().Record("V1", "notes.md", "file.added", 3);
  host_.Feed().Record("V1", "talk.wav", "file.added", 7);
  // The value is compared with its case: "True" leaves the feed off, while "true" below turns it
  // on.
  Configure({{"transcribeAutomatically", "True"}});
  // The event arrives while the feed is off and must start nothing.
  Deliver("onFilesChanged:V1");
  EXPECT_EQ(host_.Queue().Requests(), 0u);

  // An unknown model leaves the model as it was and still switches the feed.
  Configure({{"transcribeAutomatically", "true"}, {"model", "whisper"}});
  // No second event is delivered: switching the feed on is enough for the recording added earlier
  // to be taken up.
  ASSERT_TRUE(host_.Queue().WaitForRequests(Context::Background(), 1));
  // A run from the feed is not marked as started by the user.
  EXPECT_FALSE(host_.Queue().IsUserStarted(0));
  ASSERT_TRUE(host_.Queue().WaitClosed(Context::Background(), 0));
  auto stopped = program_->Stop();
  EXPECT_EQ(stopped.code, 0) << stopped.stderr_text;
  const auto puts = Puts();
  ASSERT_EQ(puts.size(), 2u);
  EXPECT_EQ(puts[1].path(), "talk.wav");
  // A partial file's name also ends in .jsonl, so the second condition is needed to tell that this
  // is the whole transcript.
  EXPECT_TRUE(puts[1].file().ends_with(".jsonl") && !puts[1].file().ends_with(".partial.jsonl")) << puts[1].file();
}

TEST_F(TranscriptionProgram, TheStopCancelsARunWaitingForItsTurn) {
  // No Send follows in this test, so the run is still waiting for its turn when the program is
  // stopped.
  host_.Queue().SetManual(true);
  EXPECT_EQ(RunCommand("talk.wav").message(), "transcribing talk.wav");
  ASSERT_TRUE(host_.Queue().WaitForRequests(Context::Background(), 1));
  auto stopped = program_->Stop();
  // A waiting run must not keep the program from ending, nor change its exit code.
  EXPECT_EQ(stopped.code, 0) << stopped.stderr_text;
  // Cancelled, not failed: the task is gone and nothing was put.
  EXPECT_TRUE(host_.Queue().WaitClosed(Context::Background(), 0));
  EXPECT_TRUE(host_.Queue().Tasks().empty());
  EXPECT_TRUE(Puts().empty());
}

}  // namespace
