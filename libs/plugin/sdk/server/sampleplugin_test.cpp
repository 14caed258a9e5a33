// The sample plugin as a process of its own: flags, start failures, stop
// causes, exit statuses and what reaches standard error and the host log.
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/eventually.h"
#include "platform/process.h"
#include "plugin/sdk/server/hostcall/hostcall.h"
#include "plugin/sdk/server/testing/host.h"
#include "plugin/sdk/server/testing/serving.h"
#include "quorl/v1/quorlv1connect/plugincommand.connect.h"
#include "shared/protocol/connect/testing/node_peer.h"

namespace quorl::plugin::sdk::server {
namespace {

namespace fs = std::filesystem;
using base::Context;
using testing::Bearer;
using testing::kToken;

// A folder of the test's own for the sample's log.
std::string TestDir() {
  // The test info exists only while a test runs, so this has to be called from a test body.
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const fs::path dir = fs::temp_directory_path() / ("sample " + std::string(info->name()) + "." + std::to_string(::getpid()));
  // The name is the same for each call within one test, so clearing the folder keeps the log of an
  // earlier case out of the next one.
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir.string();
}

// A file that was never made reads as no lines, which is what the cases where no closer runs
// compare with.
std::vector<std::string> Lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Owns one run of the sample: the constructor spawns it, Start hands over the token and learns the
// port, Wait collects the exit status, and the destructor ends a process the test left running.
// Url is of use only after Start, as port is 0 until then.
struct Sample {
  platform::Spawned spawned;
  std::string log;
  int port = 0;
  std::string ready;

  Sample(std::vector<std::string> args, std::vector<std::string> env, const std::string& dir) {
    log = dir + "/log";
    platform::SpawnOptions options;
    options.program = QUORL_SAMPLE_PLUGIN;
    options.args = std::move(args);
    // The host connection variables are the test's to give, not inherited.
    options.env = hostcall::GetChildEnvironment();
    options.env.push_back("QUORL_TEST_SAMPLE_LOG=" + log);
    for (auto& entry : env) options.env.push_back(std::move(entry));
    options.capture_stderr = true;
    auto started = platform::Spawn(options);
    // EXPECT and not ASSERT, because a fatal assertion returns from its function and cannot be
    // used in a constructor.
    EXPECT_TRUE(started) << started.error().Message();
    if (started) spawned = std::move(*started);
  }
  ~Sample() {
    // A process already waited for must not be signalled, as its number may belong to another one
    // by then. The kill is followed by a wait so that no zombie stays behind.
    if (spawned.process && !spawned.process->Reaped()) {
      (void)spawned.process->Kill();
      (void)spawned.process->Wait(Context::Background());
    }
  }
  // Standard input stays open afterwards, since its end is one of the causes that stop the plugin.
  // False means the token could not be written or the output ended before a whole line, as when
  // start-up fails.
  bool Start(const std::string& tokenLine = std::string(kToken) + "\n") {
    if (!spawned.stdin_writer.WriteAll(tokenLine)) return false;
    std::string line;
    for (char c = 0;;) {
      // One byte per read, so that nothing after the ready line is taken from the stream.
      auto n = spawned.stdout_reader.Read(&c, 1);
      if (!n || *n == 0) return false;
      if (c == '\n') break;
      line += c;
    }
    ready = line;
    // The first "port=" is the main port, ahead of the listeners, and stoi stops at the blank:
    // "QUORL_READY port=4100 listener.mcp=4200" gives 4100.
    port = std::stoi(line.substr(line.find("port=") + 5));
    return true;
  }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
  int Wait() {
    auto status = spawned.process->Wait(Context::Background());
    EXPECT_TRUE(status);
    if (!status) return -1;
    // Signal 0 means that the process exited by itself. This is what shows in the signal cases
    // that the plugin handled the signal and was not ended by it.
    EXPECT_EQ(status->signal, 0);
    return status->code;
  }
  // Reads up to the end of the stream, so the tests call it after Wait. A reader the test has
  // closed itself counts as no output.
  std::string Stderr() {
    if (!spawned.stderr_reader.IsOpen()) return "";
    return spawned.stderr_reader.ReadAll().value_or("");
  }
};

TEST(SamplePluginTest, StartFailuresAndFlags) {
  testing::StandInHost host;
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string input;  // then standard input closes
    bool closeStderr;
    int status;
    std::string stderrText;  // exactly, or a part of it when partly
    bool partly;
    bool closers = false;  // whether the closers ran: start-up failed after the mount
  };
  // The token is read before the mount function: without one nothing is
  // mounted, so no closer runs.
  const Case cases[] = {
      {"empty token line", {"--port=0"}, {}, "\n", false, 1, "server error: empty auth token\n", false},
      {"no token at all", {"--port=0"}, {}, "", false, 1, "server error: empty auth token\n", false},
      {"mount fails", {"--port=0"}, {"QUORL_TEST_SAMPLE_FAIL_MOUNT=1"}, "tok\n", false, 1,
       "server error: the sample cannot mount\n", false},
      {"unknown flag", {"--bogus=1"}, {}, "", false, 2, "Usage:", true},
      {"port not an integer", {"-port", "x"}, {}, "", false, 2, "Usage:", true},
      {"help", {"-h"}, {}, "", false, 0, "port", true},
      {"standard error closed", {"--port=0"}, {}, "\n", true, 2, "", false},
      {"ready, then the end of input", {"--port=0"}, {}, "tok\n", false, 0, "", false, true},
  };
  for (const auto& c : cases) {
    Sample sample(c.args, c.env, TestDir());
    // Closed before any input is sent: the input is what brings on the error message, and with the
    // reader still open that message could be written and the status be 1. Report in server.cpp
    // returns 2 when its message cannot be written.
    if (c.closeStderr) (void)sample.spawned.stderr_reader.Close();
    // A program that ended on its flags has read nothing.
    (void)sample.spawned.stdin_writer.WriteAll(c.input);
    (void)sample.spawned.stdin_writer.Close();
    EXPECT_EQ(sample.Wait(), c.status) << c.name;
    const std::string err = sample.Stderr();
    // The usage text carries the program's path and the flag error, so only a telling part of it
    // is compared; the other cases must match to the byte.
    if (c.partly) {
      EXPECT_NE(err.find(c.stderrText), std::string::npos) << c.name << ": " << err;
    } else {
      EXPECT_EQ(err, c.stderrText) << c.name;
    }
    // Closers run last to first, so f3, registered last, is first in the log. They belong to the
    // way out of serving, which a missing token or a failed mount never reaches.
    const std::vector<std::string> closed = {"close f3", "close f2", "close f1"};
    EXPECT_EQ(Lines(sample.log), c.closers ? closed : std::vector<std::string>{}) << c.name;
  }
}

TEST(SamplePluginTest, AFailedStartIsPostedToTheHostLog) {
  testing::StandInHost host;
  // The token in the variable does not stand in for the blank line on standard input: start-up
  // still fails. It does serve the error report, because ReadToken fails before it sets the
  // process token and the log client falls back on the environment.
  Sample sample({"--port=0"}, {"QUORL_HOST_PORT=" + host.Port(), std::string("QUORL_PLUGIN_TOKEN=") + kToken}, TestDir());
  (void)sample.spawned.stdin_writer.WriteAll("  \n");
  EXPECT_EQ(sample.Wait(), 1);
  EXPECT_EQ(sample.Stderr(), "server error: empty auth token\n");
  // Read after Wait, as the plugin posts its failure before it exits. The posted message lacks the
  // "server error: " that the line on standard error has.
  auto logs = host.Logs();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].entry.level(), ::quorl::v1::LOG_LEVEL_ERROR);
  EXPECT_EQ(logs[0].entry.message(), "empty auth token");
  EXPECT_TRUE(logs[0].entry.properties_json().empty());
  EXPECT_EQ(logs[0].authorization, std::string("Bearer ") + kToken);
}

// The host hands the token over on standard input only: the host clients
// that the mount function made before serving carry it all the same, and
// the plugin's environment never held it.
TEST(SamplePluginTest, HostClientsMadeByTheMountCarryTheTokenFromStandardInput) {
  testing::StandInHost host;
  // Only the host's port is given, so a token in the host's log can have come from standard input
  // alone.
  Sample sample({"--port=0"}, {"QUORL_HOST_PORT=" + host.Port()}, TestDir());
  ASSERT_TRUE(sample.Start());
  const auto logged = testing::Send("POST", sample.Url("/sample/log"), R"({"text":"from the mount's client"})",
                                    {Bearer()});
  EXPECT_EQ(logged.status, 200) << logged.body;
  auto logs = host.Logs();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].entry.message(), "from the mount's client");
  EXPECT_EQ(logs[0].authorization, std::string("Bearer ") + kToken);
  // This shows the environment the process was started with, and it can be read only while the
  // process lives, hence before standard input is closed.
  std::ifstream environ("/proc/" + std::to_string(sample.spawned.process->Pid()) + "/environ");
  // The extra parentheses around the first iterator keep the line from being parsed as a function
  // declaration.
  const std::string env((std::istreambuf_iterator<char>(environ)), std::istreambuf_iterator<char>());
  // Proves that the read worked; on an empty string the check for the token below would pass
  // without testing anything.
  EXPECT_NE(env.find("QUORL_HOST_PORT="), std::string::npos);
  EXPECT_EQ(env.find(kToken), std::string::npos);
  (void)sample.spawned.stdin_writer.Close();
  EXPECT_EQ(sample.Wait(), 0);
}

TEST(SamplePluginTest, EveryStopCauseEndsWithStatusZeroAndTheClosersLastToFirst) {
  struct Case {
    const char* name;
    std::function<void(Sample&)> stop;
  };
  const Case cases[] = {
      {"standard input closed", [](Sample& s) { (void)s.spawned.stdin_writer.Close(); }},
      {"SIGTERM", [](Sample& s) { (void)s.spawned.process->Signal(SIGTERM); }},
      {"SIGINT", [](Sample& s) { (void)s.spawned.process->Signal(SIGINT); }},
      {"SIGHUP", [](Sample& s) { (void)s.spawned.process->Signal(SIGHUP); }},
      {"Shutdown", [](Sample& s) {
         // The answer has to arrive although it is this very call that stops the server: the gate
         // completes a response before it counts the request as done.
         auto answer = testing::Lifecycle("http://127.0.0.1:" + std::to_string(s.port))->Shutdown(Context::Background(), {});
         ASSERT_TRUE(answer) << answer.error().Message();
         EXPECT_TRUE(answer->msg().success());
       }},
  };
  for (const auto& c : cases) {
    // A new process for each cause, since a stopped sample cannot be started again.
    Sample sample({"--port=0"}, {}, TestDir());
    ASSERT_TRUE(sample.Start()) << c.name;
    EXPECT_NE(sample.ready.find(" listener.mcp="), std::string::npos) << sample.ready;
    // Start has returned, so the ready line is out. The server subscribes to the signals before it
    // writes that line, so a signal sent now is caught.
    c.stop(sample);
    EXPECT_EQ(sample.Wait(), 0) << c.name;
    EXPECT_EQ(sample.Stderr(), "") << c.name;
    EXPECT_EQ(Lines(sample.log), (std::vector<std::string>{"close f3", "close f2", "close f1"})) << c.name;
  }
}

TEST(SamplePluginTest, FailingClosersAndAnOverlongRequestEndWithStatusOne) {
  {
    // The block ends this sample before the second TestDir call empties the same folder.
    Sample sample({"--port=0"}, {"QUORL_TEST_SAMPLE_FAIL_CLOSE=1"}, TestDir());
    ASSERT_TRUE(sample.Start());
    (void)sample.spawned.stdin_writer.Close();
    EXPECT_EQ(sample.Wait(), 1);
    // A failing closer does not keep the next from running: f2 and f1 both fail, their errors are
    // joined in the order they ran, and the log below still shows all three.
    EXPECT_EQ(sample.Stderr(), "server error: f2 failed\nf1 failed\n");
    EXPECT_EQ(Lines(sample.log), (std::vector<std::string>{"close f3", "close f2", "close f1"}));
  }
  Sample sample({"--port=0"}, {}, TestDir());
  ASSERT_TRUE(sample.Start());
  // Keeps one request in progress for longer than the grace period. The call blocks until the
  // plugin answers or goes away, so it needs a thread of its own.
  std::thread slow([&] {
    shared::protocol::connect::HttpClientRequest request;
    request.url = sample.Url("/sample/sleep");
    request.header.Add("Authorization", std::string("Bearer ") + kToken);
    request.body = R"({"ms":60000})";
    (void)testing::Http()->Do(Context::Background(), std::move(request));  // cut off by the server
  });
  // The stop comes once the request is under way in the plugin.
  ASSERT_TRUE(base::testing::Eventually([&] { return Lines(sample.log) == std::vector<std::string>{"sleep 60000"}; }));
  (void)sample.spawned.stdin_writer.Close();
  // The sleep outlasts the grace, so the drain gives up and the status is 1. Had the stop come
  // before the request was admitted, nothing would be in progress and the status would be 0.
  EXPECT_EQ(sample.Wait(), 1);
  // The end of the process breaks the connection and lets the request return. The thread uses
  // sample by reference, so it must be joined before sample is destroyed.
  slow.join();
  EXPECT_EQ(sample.Stderr(), "server error: shutdown: context deadline exceeded\n");
}

TEST(SamplePluginTest, RoutesOverTheSocketAndHeadWithoutABody) {
  Sample sample({"--port=0"}, {}, TestDir());
  ASSERT_TRUE(sample.Start());
  // The wildcard for the rest of the path spans the slash, so the value is "a/b.txt" and not just
  // "a".
  EXPECT_EQ(testing::Send("GET", sample.Url("/plugin/files/a/b.txt"), "", {Bearer()}).body, "a/b.txt");
  auto head = testing::Send("HEAD", sample.Url("/plugin/pages/3"), "", {Bearer()});
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
  // The path is known under GET only, so another method gets 405 and not 404.
  EXPECT_EQ(testing::Send("PUT", sample.Url("/plugin/pages/3"), "", {Bearer()}).status, 405);
  auto echo = testing::Send("POST", sample.Url("/sample/echo"), R"({"text":"hi"})", {Bearer(), {"Quorl-Vault", "v1"}});
  EXPECT_EQ(echo.body, "{\"text\":\"hi\",\"vault\":\"v1\"}\n");
  auto wrapped = testing::Send("POST", sample.Url("/sample/echo"), R"({"text":"fail:not_found"})", {Bearer()});
  EXPECT_EQ(wrapped.status, 404);
  // The body tells this 404 from one of the route table: it is the sample's own not_found error,
  // turned into an HTTP status and a JSON text.
  EXPECT_EQ(wrapped.body, "{\"code\":\"not_found\",\"message\":\"the sample fails as asked\"}\n");
}

// The command service the sample mounts through the command package stands
// behind the same token check as the server's own services.
TEST(SamplePluginTest, ItsCommandRunsBehindTheToken) {
  namespace v1 = ::quorl::v1;
  Sample sample({"--port=0"}, {}, TestDir());
  ASSERT_TRUE(sample.Start());
  struct Case {
    const char* name;
    std::string token, command, text;
    v1::CommandErrorCode error;
    std::string message;
  };
  // The last two cases are failures of the command, not of the call: the answer arrives as a
  // normal response with the error code and message inside.
  const Case cases[] = {
      {"runs", kToken, "upper", "abc", v1::COMMAND_ERROR_CODE_UNSPECIFIED, "ABC"},
      {"unknown id", kToken, "lower", "abc", v1::COMMAND_ERROR_CODE_UNKNOWN_COMMAND, "no command of that id: lower"},
      {"bad arguments", kToken, "upper", "", v1::COMMAND_ERROR_CODE_BAD_ARGUMENTS,
       "the arguments do not fit the command: upper needs a text"},
  };
  for (const auto& c : cases) {
    auto client = v1::quorlv1connect::NewPluginCommandServiceClient(testing::Http(), sample.Url(""), testing::WithToken(c.token));
    shared::protocol::connect::Request<v1::RunCommandRequest> request;
    request.mutable_msg()->set_command(c.command);
    request.mutable_msg()->set_path("notes/a.md");
    (*request.mutable_msg()->mutable_arguments())["text"] = c.text;
    auto answer = client->RunCommand(Context::Background(), request);
    // Holds for the failing commands as well; only a refused call, like the one with the wrong
    // token below, comes back without an answer.
    ASSERT_TRUE(answer) << c.name << ": " << answer.error().Message();
    EXPECT_EQ(answer->msg().error(), c.error) << c.name;
    EXPECT_EQ(answer->msg().message(), c.message) << c.name;
  }
  auto refused = v1::quorlv1connect::NewPluginCommandServiceClient(testing::Http(), sample.Url(""), testing::WithToken("x"))
                     ->RunCommand(Context::Background(), {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(shared::protocol::connect::CodeOf(refused.error()), shared::protocol::connect::Code::kUnauthenticated);
}

// The token is in argv of no process, in no line the plugin writes and in
// no error text a caller gets back.
TEST(SamplePluginTest, TheTokenLeaksNowhere) {
  testing::StandInHost host;
  // The failing closers are wanted here: they make the plugin write an error line and post one to
  // the host, which gives the search below more texts to look through.
  Sample sample({"--port=0"}, {"QUORL_HOST_PORT=" + host.Port(), std::string("QUORL_PLUGIN_TOKEN=") + kToken,
                               "QUORL_TEST_SAMPLE_FAIL_CLOSE=1"},
                TestDir());
  ASSERT_TRUE(sample.Start());
  std::ifstream cmdline("/proc/" + std::to_string(sample.spawned.process->Pid()) + "/cmdline");
  const std::string argv((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
  // An empty read would let the next check pass without having looked at the arguments.
  EXPECT_FALSE(argv.empty());
  EXPECT_EQ(argv.find(kToken), std::string::npos);
  EXPECT_EQ(sample.ready.find(kToken), std::string::npos);

  std::vector<std::string> texts;
  // Shares its first 63 characters with the real token, so the refusals below are for a near miss
  // and not for something plainly different.
  const std::string near = std::string(kToken).substr(0, 63) + "x";
  auto refused = testing::Lifecycle(sample.Url(""), near)->Ping(Context::Background(), {});
  ASSERT_FALSE(refused);
  texts.push_back(refused.error().Message());
  // This call and the two after it draw error texts from different places: the token check, the
  // decoding of the body and the method itself.
  texts.push_back(testing::Send("POST", sample.Url("/sample/echo"), "{}", {Bearer(near)}).body);
  texts.push_back(testing::Send("POST", sample.Url("/sample/echo"), "not json", {Bearer()}).body);
  texts.push_back(testing::Send("POST", sample.Url("/sample/echo"), R"({"text":"fail:internal"})", {Bearer()}).body);
  (void)sample.spawned.stdin_writer.Close();
  EXPECT_EQ(sample.Wait(), 1);
  texts.push_back(sample.Stderr());
  // Collected after Wait, when the report of the failed closers has been sent.
  for (const auto& entry : host.Logs()) texts.push_back(entry.entry.message());
  ASSERT_FALSE(host.Logs().empty()) << "the failing closers were posted";
  for (const auto& text : texts) EXPECT_EQ(text.find(kToken), std::string::npos) << text;
}

// An independent Connect implementation calls Ping, the event service and a
// JSON method of the sample plugin, in the binary and the JSON codec.
TEST(SamplePluginTest, TheNodePeerCallsIt) {
  auto paths = shared::protocol::connect::testing::NodePeerPaths::Of(QUORL_SOURCE_DIR, QUORL_PROTO_DESCRIPTOR_SET);
  ASSERT_EQ(paths.Missing(), "");
  // Replaces the script that Of chose with the one written for this server; the other paths stay
  // as they are.
  paths.script = std::string(QUORL_SOURCE_DIR) + "/libs/plugin/sdk/server/interop_peer.cjs";
  Sample sample({"--port=0"}, {}, TestDir());
  ASSERT_TRUE(sample.Start());
  shared::protocol::connect::testing::NodePeer peer(paths, {paths.descriptor_set, sample.Url(""), kToken});
  ASSERT_TRUE(peer.started());
  // The output is read to its end before the wait, so the peer cannot block on a full pipe while
  // the test waits for it to exit.
  const std::string out = peer.ReadAll();
  EXPECT_EQ(peer.Wait(), 0) << out;
  EXPECT_NE(out.find("done 0 failures"), std::string::npos) << out;
  size_t oks = 0;
  // The first search has no line break in front, because the first line has none before it; later
  // ones need it. "ok a" and "ok b" on two lines are found at 0 and 4, which makes 2.
  for (size_t at = out.find("ok "); at != std::string::npos; at = out.find("\nok ", at + 1)) ++oks;
  // The count catches a peer that reports no failures but made fewer calls than expected.
  EXPECT_EQ(oks, 7u) << out;
}

}  // namespace
}  // namespace quorl::plugin::sdk::server
