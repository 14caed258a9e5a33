#include "agents-claude/backend/usecase/task/runner.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <thread>

#include "agents-claude/backend/internal/adapter/process/process.h"
#include "agents-claude/backend/internal/adapter/toolconfig/toolconfig.h"
#include "agents-claude/backend/testing/fakes.h"
#include "base/testing/temp_tree.h"

namespace quorl::plugins::agents_claude::backend::usecase::task {
namespace {

namespace fs = std::filesystem;
namespace tools = plugin::sdk::tools;
using nlohmann::json;

// The program's opening line. The runner takes from it the session to resume later, and a status
// of "failed" makes a task that was lent tools fail. nlohmann json reads a list of string-led
// pairs as an object, so json::array is spelled out to keep the server entry inside an array.
json Init(std::string session, std::string status = "connected") {
  return {{"type", "system"}, {"subtype", "init"}, {"session_id", session},
          {"mcp_servers", json::array({{{"name", "quorl"}, {"status", status}}})}};
}
json TextDelta(std::string text) {
  return {{"type", "stream_event"}, {"event", {{"type", "content_block_delta"}, {"delta", {{"type", "text_delta"}, {"text", text}}}}}};
}
// The result text stays empty, so whatever a run shows or answers has to come from the text deltas
// before it.
json Result(std::string subtype = "success", bool error = false) {
  return {{"type", "result"}, {"subtype", subtype}, {"is_error", error}, {"result", ""}};
}

// One runner over the real launcher, configuration files and run folders,
// with the stand-in program, a loopback tool endpoint and recorded tools.
class RunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = tree_.Path().string();
    fs::create_directories(root_ + "/tmp");
    fs::create_directories(root_ + "/home");
    scenario_ = root_ + "/scenario.json";
    log_ = root_ + "/log.jsonl";
    // CLAUDECODE is planted here so that a test can see the runner keep it out of the program's
    // environment.
    env_ = std::make_unique<testing::FixedEnvironment>(std::vector<std::string>{
        "PATH=" + std::string(std::getenv("PATH")), "HOME=" + root_ + "/home", "QUORL_STUB_SCENARIO=" + scenario_,
        "CLAUDECODE=1"});
    // The lookup answers HOME alone and gives an empty string for other names, so the variables of
    // the machine running the test do not count. Configuration files and run folders share the tmp
    // folder, which lets TmpEntries see what either leaves behind.
    files_ = std::make_unique<internal::adapter::toolconfig::Files>(internal::adapter::toolconfig::FilesOptions{
        .getenv = [this](const char* name) { return std::string(name) == "HOME" ? root_ + "/home" : std::string(); },
        .temp_root = root_ + "/tmp"});
    folders_ = std::make_unique<plugin::agents::runner::Folders>("quorl-claude-*", root_ + "/tmp");
    finder_ = std::make_unique<testing::FixedFinder>(testing::StubProgram());
    // Both tools carry "Search first." and search is listed before note_write, so the program's
    // arguments can show that a repeated instruction is written once and that the allowed tools
    // come in name order, not in the host's.
    host_tools_ = std::make_unique<testing::RecordingTools>(std::vector<tools::ToolInfo>{
        {.Name = "search", .Title = "Search", .Effect = tools::Effect::kReadOnly, .Instructions = {"Search first."}},
        {.Name = "note_write", .Effect = tools::Effect::kReadWrite, .Instructions = {"Search first.", "Write less."}}});
  }

  // The runner gets plain pointers into the fixture, so it must not outlive the fixture, and a
  // part replaced later reaches only a runner made after that. Leaving out the tools is the one
  // omission New accepts.
  std::unique_ptr<Runner> Make(bool with_tools = true) {
    auto runner = Runner::New({.Settings = &settings_,
                               .Finder = finder_.get(),
                               .Reasoning = &reasoning_,
                               .Launcher = &launcher_,
                               .ToolConfig = files_.get(),
                               .Environment = env_.get(),
                               .Tools = with_tools ? host_tools_.get() : nullptr,
                               .ToolServer = &server_,
                               .TempDirs = folders_.get()});
    EXPECT_TRUE(runner);
    return std::move(*runner);
  }

  // The stream is a temporary, so the file is flushed and closed before the next statement can
  // start the program. A second call replaces the scenario but keeps the log path, so entries of
  // earlier runs stay in the log.
  void Scenario(json scenario) {
    scenario["log"] = log_;
    scenario["pidfile"] = root_ + "/pid";
    std::ofstream(scenario_) << scenario.dump();
  }

  std::vector<std::string> TmpEntries() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(root_ + "/tmp")) out.push_back(e.path().filename().string());
    return out;
  }

  // The options come out as --model opus and --effort high. The id is one half of the session key,
  // so a call with another id starts a fresh session.
  static connection::Call Call(std::string id = "conn-1") {
    connection::Call call;
    call.ConnectionID = std::move(id);
    call.Options = std::map<std::string, std::string>{{"model", "opus"}, {"reasoning", "high"}};
    return call;
  }

  // Each value can be followed to its end: the note and the prompt to standard input, the vault
  // and the tool context to the host's tool call, the conversation to the session key.
  static acppb::TaskRequest Request(std::string conversation = "conv-1") {
    acppb::TaskRequest request;
    request.set_prompt("Find the river.");
    request.set_conversation(std::move(conversation));
    request.set_vault_id("vault-7");
    (*request.mutable_tool_context())["tab"] = "t-3";
    auto* note = request.add_context_notes();
    note->set_path("a.md");
    note->set_title("A");
    note->set_text("alpha");
    return request;
  }

  base::testing::TempTree tree_;
  std::string root_, scenario_, log_;
  domain::settings::Settings settings_;
  testing::PassReasoning reasoning_;
  internal::adapter::process::Launcher launcher_;
  testing::LoopbackToolServer server_;
  std::unique_ptr<testing::FixedEnvironment> env_;
  std::unique_ptr<internal::adapter::toolconfig::Files> files_;
  std::unique_ptr<plugin::agents::runner::Folders> folders_;
  std::unique_ptr<testing::FixedFinder> finder_;
  std::unique_ptr<testing::RecordingTools> host_tools_;
  std::vector<acppb::TaskFrame> frames_;
  // Frames pile up over all tasks of a test, so a test that wants those of one task reads them
  // before the next run or clears the list first.
  plugin::sdk::contracts::acp::Emit emit_ = [this](const acppb::TaskFrame& f) -> base::Result<void> {
    frames_.push_back(f);
    return base::Ok();
  };
};

// Every part but the host's tools is required; without one, the plugin does not mount.
TEST_F(RunnerTest, EveryPartButTheToolsIsRequired) {
  const Dependencies full{.Settings = &settings_,
                          .Finder = finder_.get(),
                          .Reasoning = &reasoning_,
                          .Launcher = &launcher_,
                          .ToolConfig = files_.get(),
                          .Environment = env_.get(),
                          .Tools = nullptr,
                          .ToolServer = &server_,
                          .TempDirs = folders_.get()};
  // The full set is accepted first, so a refusal below can come only from the one pointer dropped.
  // Each round starts from a new copy of it, which keeps the drops from adding up.
  ASSERT_TRUE(Runner::New(full));
  const std::vector<std::function<void(Dependencies&)>> drops = {
      [](Dependencies& d) { d.Settings = nullptr; },   [](Dependencies& d) { d.Finder = nullptr; },
      [](Dependencies& d) { d.Reasoning = nullptr; },  [](Dependencies& d) { d.Launcher = nullptr; },
      [](Dependencies& d) { d.ToolConfig = nullptr; }, [](Dependencies& d) { d.Environment = nullptr; },
      [](Dependencies& d) { d.ToolServer = nullptr; }, [](Dependencies& d) { d.TempDirs = nullptr; },
  };
  for (size_t i = 0; i < drops.size(); ++i) {
    Dependencies deps = full;
    drops[i](deps);
    auto runner = Runner::New(deps);
    ASSERT_FALSE(runner) << i;
    EXPECT_EQ(runner.error().Message(), "task: every dependency but the tools is required") << i;
  }
}

TEST_F(RunnerTest, ToolCallReachesTheHostAndTheSessionIsResumed) {
  // The program makes the $call itself, between its opening line and its text, so a call in the
  // host's record proves the whole way from the program through the endpoint to the tools.
  Scenario({{"lines", json::array({Init("sess-1"),
                                   {{"$call", {{"name", "search"}, {"arguments", {{"query", "river"}}}}}},
                                   TextDelta("Found "), TextDelta("it."), Result()})}});
  auto runner = Make();
  auto done = runner->RunTask(base::Context::Background(), Call(), Request(), emit_);
  ASSERT_TRUE(done) << done.error().Message();
  EXPECT_EQ(done->stop_reason(), acppb::STOP_REASON_END_TURN);

  // The agent's call reached the host with the task's vault, context and connection.
  const auto calls = host_tools_->Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Name, "search");
  // Compared as parsed JSON, so spacing in the forwarded arguments does not matter.
  EXPECT_EQ(json::parse(calls[0].Arguments), json({{"query", "river"}}));
  EXPECT_EQ(calls[0].VaultID, "vault-7");
  EXPECT_EQ(calls[0].ConnectionID, "conn-1");
  EXPECT_EQ(calls[0].Context, (std::map<std::string, std::string>{{"tab", "t-3"}}));

  auto log = testing::ReadLog(log_);
  ASSERT_EQ(log.size(), 1u);
  // Mode 600 leaves the configuration file to its owner alone; it is the one place that holds the
  // endpoint's token.
  EXPECT_EQ(log[0]["configMode"], "600");
  EXPECT_EQ(log[0]["stdin"], "The note a.md (A):\n\nalpha\n\nFind the river.");
  EXPECT_EQ(log[0]["calls"][0]["answer"]["result"]["content"][0]["text"], "ok search");
  const auto argv = log[0]["argv"].get<std::vector<std::string>>();
  auto after = [&](const std::string& flag) {
    auto it = std::find(argv.begin(), argv.end(), flag);
    return it == argv.end() || it + 1 == argv.end() ? std::string("<none>") : *(it + 1);
  };
  EXPECT_EQ(after("--allowedTools"), "WebSearch,mcp__quorl__note_write,mcp__quorl__search");
  EXPECT_EQ(after("--append-system-prompt"), "Search first. Write less.");
  EXPECT_EQ(after("--model"), "opus");
  EXPECT_EQ(after("--effort"), "high");
  EXPECT_EQ(after("--resume"), "<none>");
  EXPECT_EQ(after("--setting-sources"), "");
  // The endpoint's token is only in the configuration file: not in the
  // arguments, the environment, the frames or the program's log.
  ASSERT_EQ(server_.Tokens().size(), 1u);
  const std::string token = server_.Tokens()[0];
  ASSERT_EQ(token.size(), 64u);
  for (const auto& a : argv) EXPECT_EQ(a.find(token), std::string::npos) << a;
  EXPECT_EQ(log[0]["env"].dump().find(token), std::string::npos);
  for (const auto& f : frames_) EXPECT_EQ(f.SerializeAsString().find(token), std::string::npos);
  EXPECT_FALSE(log[0]["env"].contains("CLAUDECODE"));
  EXPECT_TRUE(fs::path(log[0]["cwd"].get<std::string>()).filename().string().starts_with("quorl-claude-"));

  // The configuration is gone with the run; the run folder stays until Close.
  EXPECT_EQ(server_.ServedCount(), 1);
  EXPECT_EQ(server_.ClosedCount(), 1);
  for (const auto& name : TmpEntries()) EXPECT_FALSE(name.starts_with("quorl-tools-")) << name;

  std::string text;
  for (const auto& f : frames_) {
    if (f.has_agent_message_chunk()) text += f.agent_message_chunk().text();
  }
  EXPECT_EQ(text, "Found it.");

  // The next task of the conversation resumes the session; another
  // connection's does not.
  Scenario({{"lines", json::array({Init("sess-2"), Result()})}});
  ASSERT_TRUE(runner->RunTask(base::Context::Background(), Call(), Request(), emit_));
  ASSERT_TRUE(runner->RunTask(base::Context::Background(), Call("conn-2"), Request(), emit_));
  // A request without a conversation has an empty session key, so it can neither find a session
  // nor leave one for others.
  ASSERT_TRUE(runner->RunTask(base::Context::Background(), Call(), Request(""), emit_));
  log = testing::ReadLog(log_);
  ASSERT_EQ(log.size(), 4u);
  auto resumed = [&](size_t i) {
    const auto a = log[i]["argv"].get<std::vector<std::string>>();
    auto it = std::find(a.begin(), a.end(), "--resume");
    return it == a.end() ? std::string() : *(it + 1);
  };
  // Entry 0 is the first task. Entry 1 repeats its conversation and connection and resumes sess-1,
  // entry 2 differs in the connection, and entry 3 has no conversation.
  EXPECT_EQ(resumed(1), "sess-1");
  EXPECT_EQ(resumed(2), "");
  EXPECT_EQ(resumed(3), "");

  ASSERT_TRUE(runner->Close());
  EXPECT_TRUE(TmpEntries().empty());
}

TEST_F(RunnerTest, FailuresOfTheProgram) {
  struct Case {
    std::string name;
    json scenario;
    std::string shown;  // the last agent message; empty: none
    bool stop;          // a stop failure, else a TaskDone
    acppb::StopReason reason;
  };
  // The text shown is chosen in steps: a line that starts with "Error:" beats the warning before
  // it, without one the last line is taken, and with no error output the exit status is. The step
  // limit ends the turn with a reason of its own and is no failure, while an unreachable vault
  // fails the task even though the program reported success.
  const std::vector<Case> cases = {
      {"stderr error line", {{"lines", json::array({Init("s")})}, {"stderr", "warning: x\nError: quota\n"}, {"exit", 1}},
       "quota", true, acppb::STOP_REASON_UNSPECIFIED},
      {"last stderr line", {{"lines", json::array()}, {"stderr", "first\nsecond\n"}, {"exit", 2}}, "second", true,
       acppb::STOP_REASON_UNSPECIFIED},
      {"exit status", {{"lines", json::array()}, {"exit", 3}}, "exit status 3", true, acppb::STOP_REASON_UNSPECIFIED},
      {"step limit", {{"lines", json::array({Init("s"), Result("error_max_turns", true)})}}, "", false,
       acppb::STOP_REASON_MAX_TURN_REQUESTS},
      {"vault unreachable", {{"lines", json::array({Init("s", "failed"), Result()})}},
       "the agent could not reach this vault", true, acppb::STOP_REASON_UNSPECIFIED},
  };
  auto runner = Make();
  for (const auto& c : cases) {
    frames_.clear();
    Scenario(c.scenario);
    auto done = runner->RunTask(base::Context::Background(), Call(), Request(), emit_);
    // A stop failure carries no TaskDone, so the reason column is left unspecified in those rows
    // and is not compared.
    if (c.stop) {
      ASSERT_FALSE(done) << c.name;
      EXPECT_TRUE(connection::IsStop(done.error())) << c.name << ": " << done.error().Message();
    } else {
      ASSERT_TRUE(done) << c.name << ": " << done.error().Message();
      EXPECT_EQ(done->stop_reason(), c.reason) << c.name;
    }
    std::string shown;
    // Only the last frame counts, since a failure's text is sent as the closing agent message.
    // After the step limit no message follows, which leaves the text empty.
    if (!frames_.empty() && frames_.back().has_agent_message_chunk()) shown = frames_.back().agent_message_chunk().text();
    EXPECT_EQ(shown, c.shown) << c.name;
  }
  EXPECT_TRUE(runner->Close());
}

TEST_F(RunnerTest, DetectsTheInstalledProgram) {
  auto runner = Make();
  auto found = runner->DetectConnections(base::Context::Background(), Call());
  ASSERT_TRUE(found);
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ((*found)[0].Name, "Claude Code");
  EXPECT_EQ((*found)[0].Path, testing::StubProgram());
  EXPECT_TRUE((*found)[0].Fields.empty());
  // An empty path stands for a program that was not found. Detection then gives an empty list and
  // no error, while Answer fails. The first runner still points to the finder replaced here, so
  // both checks take a new runner.
  finder_ = std::make_unique<testing::FixedFinder>("");
  auto none = Make()->DetectConnections(base::Context::Background(), Call());
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  auto answer = Make()->Answer(base::Context::Background(), Call(), "", "x");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().Message(), "claude code is not installed");
}

TEST_F(RunnerTest, MissingProgramTriesTheNextRow) {
  // The empty path fails at the lookup, the other only when the program is started. By then a
  // configuration may have been written, hence the check for leftovers. Both end in the try-next
  // failure and not in a stop, so the caller can go on to its next choice.
  for (std::string path : {std::string(), root_ + "/no-such-claude"}) {
    finder_ = std::make_unique<testing::FixedFinder>(path);
    auto runner = Make();
    auto done = runner->RunTask(base::Context::Background(), Call(), Request(), emit_);
    ASSERT_FALSE(done);
    EXPECT_TRUE(connection::IsTryNext(done.error())) << path << ": " << done.error().Message();
    EXPECT_TRUE(runner->Close());
    for (const auto& name : TmpEntries()) EXPECT_FALSE(name.starts_with("quorl-tools-")) << name;
  }
}

// Reads the process table under /proc, so it works on Linux. A child that has ended but was not
// waited for still has its entry there, so false means it was reaped too. A missing or empty pid
// file also gives false, which is why the tests first wait for the program to say something.
bool Alive(const std::string& pidfile) {
  std::ifstream in(pidfile);
  std::string pid;
  in >> pid;
  return !pid.empty() && fs::exists("/proc/" + pid);
}

TEST_F(RunnerTest, CancelKillsTheProgramAndReturnsTheCallersError) {
  // The $hang step keeps the program from ending by itself, so RunTask can return only if the
  // cancelled context brings the program down.
  Scenario({{"lines", json::array({Init("s"), TextDelta("working"), {{"$hang", true}}})}});
  auto runner = Make();
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  // The emitter returns Ok, so the error checked below cannot come from sending a frame; it has to
  // be the context's own. Cancel is a structured binding, and the emitter takes its own copy of
  // it.
  plugin::sdk::contracts::acp::Emit emit = [&, cancel = cancel](const acppb::TaskFrame&) -> base::Result<void> {
    cancel();  // the user stops the task once the agent has said something
    return base::Ok();
  };
  auto done = runner->RunTask(ctx, Call(), Request(), emit);
  ASSERT_FALSE(done);
  EXPECT_TRUE(base::Is(done.error(), base::ErrCanceled())) << done.error().Message();
  EXPECT_FALSE(Alive(root_ + "/pid"));
  EXPECT_TRUE(runner->Close());
}

TEST_F(RunnerTest, CloseMidRunStopsItAndReportsCleanUpErrors) {
  Scenario({{"lines", json::array({Init("s"), TextDelta("working"), {{"$hang", true}}})}});
  // Set before the run, because the endpoint is closed while the run is being cleaned up.
  server_.FailClose("the endpoint did not stop");
  auto runner = Make();
  std::mutex mu;
  std::condition_variable cv;
  bool spoke = false;
  plugin::sdk::contracts::acp::Emit emit = [&](const acppb::TaskFrame&) -> base::Result<void> {
    std::lock_guard lock(mu);
    spoke = true;
    cv.notify_all();
    return base::Ok();
  };
  base::Result<acppb::TaskDone> done;
  std::thread task([&] { done = runner->RunTask(base::Context::Background(), Call(), Request(), emit); });
  {
    std::unique_lock lock(mu);
    // The predicate covers a frame that arrived before this wait began. Waiting for it makes sure
    // that Close meets a program already running, not one still to be started.
    cv.wait(lock, [&] { return spoke; });
  }
  // Close is called while the other thread is still inside RunTask. The result is read only after
  // the join, which orders the thread's write before the reads here.
  auto closed = runner->Close();
  task.join();
  ASSERT_FALSE(done);
  EXPECT_TRUE(connection::IsStop(done.error()));
  ASSERT_FALSE(closed);
  // The clean-up error comes back from Close, while the task itself reports a stop. The program is
  // gone and the folders are removed even though the endpoint failed to close.
  EXPECT_NE(closed.error().Message().find("the endpoint did not stop"), std::string::npos) << closed.error().Message();
  EXPECT_FALSE(Alive(root_ + "/pid"));
  EXPECT_TRUE(TmpEntries().empty());
  // After Close a found program is refused.
  auto after = runner->RunTask(base::Context::Background(), Call(), Request(), emit_);
  ASSERT_FALSE(after);
  EXPECT_TRUE(connection::IsStop(after.error()));
  auto answer = runner->Answer(base::Context::Background(), Call(), "", "hi");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().Message(), "the plugin is stopping");
}

TEST_F(RunnerTest, WithoutToolsTheAnswerFormIsUsed) {
  // The spaces around Hello show that Answer returns the text as it came, untrimmed.
  Scenario({{"lines", json::array({Init("s", "failed"), TextDelta(" Hello "), Result()})}});
  auto runner = Make(/*with_tools=*/false);
  auto done = runner->RunTask(base::Context::Background(), Call(), Request(), emit_);
  ASSERT_TRUE(done) << done.error().Message();  // no vault was expected
  EXPECT_EQ(server_.ServedCount(), 0);
  auto answer = runner->Answer(base::Context::Background(), Call(), "Be brief.", "Say hello.");
  ASSERT_TRUE(answer) << answer.error().Message();
  EXPECT_EQ(*answer, " Hello ");
  const auto log = testing::ReadLog(log_);
  ASSERT_EQ(log.size(), 2u);
  // The task and the answer are treated alike: one turn at most, and no tool configuration among
  // the arguments.
  for (const auto& entry : log) {
    const auto argv = entry["argv"].get<std::vector<std::string>>();
    auto it = std::find(argv.begin(), argv.end(), "--max-turns");
    ASSERT_NE(it, argv.end());
    EXPECT_EQ(*(it + 1), "1");
    EXPECT_EQ(std::find(argv.begin(), argv.end(), "--mcp-config"), argv.end());
  }
  EXPECT_EQ(log[1]["stdin"], "Say hello.");

  // The program reports success here but sends no text, and Answer turns that into an error, so a
  // caller does not get an empty answer as a result.
  Scenario({{"lines", json::array({Init("s"), Result()})}});
  auto empty = runner->Answer(base::Context::Background(), Call(), "", "x");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().Message(), "the program ended the answer with no text");
  EXPECT_TRUE(runner->Close());
}

TEST(SessionsTest, KeepsTheMostRecentlySet) {
  Sessions sessions;
  // Sets k0 to k64, one more than the 64 kept, so k0 has dropped out and k1 is the oldest left.
  for (int i = 0; i < 65; ++i) sessions.Set("k" + std::to_string(i), "s" + std::to_string(i));
  EXPECT_EQ(sessions.Get("k0"), "");
  EXPECT_EQ(sessions.Get("k1"), "s1");
  sessions.Set("k1", "again");  // now the most recent
  // Setting k1 again moved it behind k64, so k2 is now the oldest, and this new key pushes out k2
  // and not k1.
  sessions.Set("k65", "s65");
  EXPECT_EQ(sessions.Get("k1"), "again");
  EXPECT_EQ(sessions.Get("k2"), "");
  // An empty key is not stored. Together with the empty SessionKey of a request without a
  // conversation, this keeps such tasks from sharing one session.
  sessions.Set("", "s");
  EXPECT_EQ(sessions.Get(""), "");
  EXPECT_EQ(Runner::SessionKey("", "c"), "");
  // The length is given because a string built from the bare literal would end at the NUL.
  EXPECT_EQ(Runner::SessionKey("a", "c"), std::string("a\0c", 3));
}

TEST(GetFailureMessageTest, Table) {
  const base::Error err = base::NewError("exit status 1");
  struct Case {
    std::string tail, want;
  };
  // An error line wins even when other lines follow it, as "more" does, and its prefix is found in
  // three spellings and behind leading spaces. With nothing after the prefix it does not count, so
  // "error:" comes back whole as the last line. A tail of blanks falls back to the error's own
  // text.
  const std::vector<Case> cases = {
      {"", "exit status 1"},
      {"  \n ", "exit status 1"},
      {"warning: x\nError: quota\nmore", "quota"},
      {"ERROR:  spaced  \n", "spaced"},
      {"error:", "error:"},
      {"first\nlast line\n", "last line"},
      {"  error: indented", "indented"},
  };
  for (const auto& c : cases) EXPECT_EQ(GetFailureMessage(err, c.tail), c.want) << c.tail;
}

TEST(WritePromptTest, NotesThenPrompt) {
  acppb::TaskRequest request;
  auto* a = request.add_context_notes();
  a->set_path("a.md");
  a->set_title("Alpha");
  a->set_text("one");
  auto* b = request.add_context_notes();
  b->set_path("b.md");
  b->set_text("two");
  // The second note has no title, so its parentheses are left out. The blank line after each note
  // is written even when no prompt follows.
  EXPECT_EQ(WritePrompt(request), "The note a.md (Alpha):\n\none\n\nThe note b.md:\n\ntwo\n\n");
  request.set_prompt("Go.");
  EXPECT_EQ(WritePrompt(request), "The note a.md (Alpha):\n\none\n\nThe note b.md:\n\ntwo\n\nGo.");
}

}  // namespace
}  // namespace quorl::plugins::agents_claude::backend::usecase::task
