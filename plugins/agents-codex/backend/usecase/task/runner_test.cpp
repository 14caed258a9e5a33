#include "agents-codex/backend/usecase/task/runner.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <thread>

#include "agents-codex/backend/internal/adapter/codexcli/codexcli.h"
#include "agents-codex/backend/testing/testing.h"
#include "base/testing/eventually.h"
#include "base/testing/scoped_env.h"
#include "base/testing/temp_tree.h"

namespace quorl::plugins::agents_codex::backend::usecase::task {
namespace {

namespace fs = std::filesystem;
namespace tools = plugin::sdk::tools;
namespace codexcli = internal::adapter::codexcli;
using nlohmann::json;

// The event that names the thread. It gives no frame, so a run that prints only this has shown
// nothing.
json Thread(std::string id) { return {{"type", "thread.started"}, {"thread_id", id}}; }
// A finished item of the given type. "agent_message" becomes a message frame and "reasoning" a
// thought frame.
json Completed(std::string type, std::string text) {
  return {{"type", "item.completed"}, {"item", {{"id", "i"}, {"type", type}, {"text", text}}}};
}

// The path is public so that a test can change it between runs; the configured path is ignored.
class FixedFinder final : public ports::Finder {
 public:
  std::string Find(std::string_view) const override { return path; }
  std::string path;
};

// Leaves out the ids of tool calls and keeps those of messages, which show whether two texts
// belong to one message.
std::string Describe(const acppb::TaskFrame& f) {
  if (f.has_agent_message_chunk()) return f.agent_message_chunk().message_id() + " " + f.agent_message_chunk().text();
  if (f.has_agent_thought_chunk()) return f.agent_thought_chunk().message_id() + " " + f.agent_thought_chunk().text();
  if (f.has_tool_call()) return "call " + f.tool_call().title() + " " + f.tool_call().raw_input_json();
  return "update " + acppb::ToolCallStatus_Name(f.tool_call_update().status());
}

// One runner over the real launcher, command lines, run folders and MCP
// endpoint, with the stand-in program and recorded host tools.
class RunnerTest : public ::testing::Test {
 protected:
  // The order matters: the program's path must be known before the check at the end can look for
  // the modules beside it. The folders and commands made here replace those of the members, so
  // that both kinds of run folder land in root_/tmp.
  void SetUp() override {
    root_ = tree_.Path().string();
    fs::create_directories(root_ + "/tmp");
    scenario_ = root_ + "/scenario.json";
    log_ = root_ + "/log.jsonl";
    env_.Set("QUORL_STUB_SCENARIO", scenario_);
    // The host's connection variables never reach the program; a key of
    // the user's does, and goes no further.
    env_.Set("QUORL_PLUGIN_TOKEN", "host-plugin-token-1234");
    env_.Set("OPENAI_API_KEY", "sk-user-key-5678");
    finder_.path = testing::StubProgram();
    folders_ = plugin::agents::runner::Folders("quorl-codex-tasks-*", root_ + "/tmp");
    commands_ = codexcli::Commands(root_ + "/tmp");
    ASSERT_TRUE(fs::exists(fs::path(finder_.path).parent_path() / "node_modules/@modelcontextprotocol/sdk"))
        << "the stand-in's MCP client is not installed: run scripts/setup";
  }

  // Without tools the runner takes the other command, the one for plain answers.
  std::unique_ptr<Runner> Make(bool with_tools = true) {
    auto runner = Runner::New({.Settings = &settings_,
                               .Finder = &finder_,
                               .Commands = &commands_,
                               .Launcher = &launcher_,
                               .Tools = with_tools ? &host_tools_ : nullptr,
                               .ToolServer = &server_,
                               .TempDirs = &folders_});
    EXPECT_TRUE(runner);
    return std::move(*runner);
  }

  // Every scenario gets the same log and pid file, so a test can find them without naming them.
  // The file is replaced, so the latest scenario counts for the next start.
  void Scenario(json scenario) {
    scenario["log"] = log_;
    scenario["pidfile"] = root_ + "/pid";
    std::ofstream(scenario_) << scenario.dump();
  }

  // The starts of the program, in order.
  std::vector<json> Starts() {
    std::vector<json> out;
    for (auto& e : testing::ReadLog(log_)) {
      // The log mixes starts and tool calls; only a start has "argv".
      if (e.contains("argv")) out.push_back(e);
    }
    return out;
  }
  std::vector<json> ToolCalls() {
    std::vector<json> out;
    for (auto& e : testing::ReadLog(log_)) {
      // Each entry is the answer the program got from the tool endpoint, not what the host
      // received; host_tools_ has that side.
      if (e.contains("call")) out.push_back(e["call"]);
    }
    return out;
  }

  // Empty means that no run folder was left behind.
  std::vector<std::string> TmpEntries() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(root_ + "/tmp")) out.push_back(e.path().filename().string());
    return out;
  }

  // The connection id is part of what a thread is remembered under, so another id stands for
  // another connection with the same options.
  static connection::Call Call(std::string id = "conn-1") {
    connection::Call call;
    call.ConnectionID = std::move(id);
    call.Options = std::map<std::string, std::string>{{"model", "gpt-5"}, {"reasoning", "high"}};
    return call;
  }

  // An empty conversation makes a task whose thread is not remembered. The vault and the context
  // are there to be found again in the tool call that reaches the host.
  static acppb::TaskRequest Request(std::string conversation = "conv-1") {
    acppb::TaskRequest request;
    request.set_prompt("Find the river.");
    request.set_conversation(std::move(conversation));
    request.set_vault_id("vault-7");
    (*request.mutable_tool_context())["tab"] = "t-3";
    auto* note = request.add_context_notes();
    note->set_path("a.md");
    note->set_text("alpha");
    return request;
  }

  std::vector<std::string> Frames() {
    std::vector<std::string> out;
    for (const auto& f : frames_) out.push_back(Describe(f));
    return out;
  }

  // Members are destroyed in reverse order, so the tree goes last, after everything that may still
  // have a folder in it.
  base::testing::TempTree tree_;
  base::testing::ScopedEnv env_;
  std::string root_, scenario_, log_;
  plugin::agents::settings::AdapterSettings settings_;
  FixedFinder finder_;
  codexcli::Launcher launcher_;
  plugin::sdk::mcpendpoint::Server server_;
  // Both tools carry the instruction "Search first.", and the prompt must show it once: "Search
  // first. Write less.". The second has no title.
  testing::RecordingTools host_tools_{std::vector<tools::ToolInfo>{{.Name = "search",
                                                                    .Title = "Search",
                                                                    .InputSchema = R"({"type":"object"})",
                                                                    .Effect = tools::Effect::kReadOnly,
                                                                    .Instructions = {"Search first."}},
                                                                   {.Name = "note_write",
                                                                    .InputSchema = R"({"type":"object"})",
                                                                    .Effect = tools::Effect::kReadWrite,
                                                                    .Instructions = {"Search first.", "Write less."}}}};
  std::vector<acppb::TaskFrame> frames_;
  plugin::sdk::contracts::acp::Emit emit_ = [this](const acppb::TaskFrame& f) -> base::Result<void> {
    frames_.push_back(f);
    return base::Ok();
  };
  // Both in the test's own temporary folder, set in SetUp.
  plugin::agents::runner::Folders folders_{"quorl-codex-tasks-*"};
  codexcli::Commands commands_;
};

// Every part but the host's tools is required; without one, the plugin does not mount.
TEST_F(RunnerTest, EveryPartButTheToolsIsRequired) {
  // This set has no tools and must still be accepted; only then does dropping one more part prove
  // anything.
  const Dependencies full{.Settings = &settings_,
                          .Finder = &finder_,
                          .Commands = &commands_,
                          .Launcher = &launcher_,
                          .Tools = nullptr,
                          .ToolServer = &server_,
                          .TempDirs = &folders_};
  ASSERT_TRUE(Runner::New(full));
  // One function for each required part. Each works on a fresh copy of full, so exactly one part
  // is absent at a time, and i names it when the check fails.
  const std::vector<std::function<void(Dependencies&)>> drops = {
      [](Dependencies& d) { d.Settings = nullptr; }, [](Dependencies& d) { d.Finder = nullptr; },
      [](Dependencies& d) { d.Commands = nullptr; }, [](Dependencies& d) { d.Launcher = nullptr; },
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

// Follows one tool call the whole way: from the program through the endpoint to the host, and the
// host's answer back to the program. The later turns then show when the thread is used again.
TEST_F(RunnerTest, ToolCallReachesTheHostAndTheThreadIsResumed) {
  Scenario({{"lines", json::array({Thread("th-1"),
                                   Completed("reasoning", "Thinking."),
                                   Completed("agent_message", "Looking. "),
                                   {{"$call", {{"id", "c1"}, {"name", "search"}, {"arguments", {{"query", "river"}}}}}},
                                   Completed("agent_message", "Found it.")})}});
  auto runner = Make();
  auto done = runner->RunTask(base::Context::Background(), Call(), Request(), emit_);
  ASSERT_TRUE(done) << done.error().Message();
  EXPECT_EQ(done->stop_reason(), acppb::STOP_REASON_END_TURN);
  // The tool call between the two texts ends the first message, so "Found it." comes as m2 and not
  // as more of m1.
  EXPECT_EQ(Frames(), (std::vector<std::string>{"t1 Thinking.", "m1 Looking. ", R"(call Search {"query":"river"})",
                                                "update TOOL_CALL_STATUS_COMPLETED", "m2 Found it."}));

  // The agent's call reached the host with the task's vault, context and connection.
  const auto calls = host_tools_.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Name, "search");
  // Compared as parsed JSON, so spacing and the order of keys do not matter.
  EXPECT_EQ(json::parse(calls[0].Arguments), json({{"query", "river"}}));
  EXPECT_EQ(calls[0].VaultID, "vault-7");
  EXPECT_EQ(calls[0].ConnectionID, "conn-1");
  EXPECT_EQ(calls[0].Context, (std::map<std::string, std::string>{{"tab", "t-3"}}));
  const auto answered = ToolCalls();
  ASSERT_EQ(answered.size(), 1u);
  EXPECT_EQ(answered[0]["result"]["content"][0]["text"], "ok search") << answered[0].dump();

  auto starts = Starts();
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0]["stdin"], "Search first. Write less.\n\nThe note a.md:\n\nalpha\n\nFind the river.");
  const auto argv = starts[0]["argv"].get<std::vector<std::string>>();
  // Ten fixed arguments, two pairs for the endpoint and five for the model, the reasoning and the
  // input make 10 + 4 + 5 = 19. The checks below index into them, so the size is asserted first.
  ASSERT_GE(argv.size(), 19u);
  EXPECT_EQ(
      std::vector<std::string>(argv.begin(), argv.begin() + 10),
      (std::vector<std::string>{"exec", "--json", "--sandbox", "workspace-write", "-c", R"(approval_policy="never")",
                                "-c", "sandbox_workspace_write.exclude_slash_tmp=true", "-c",
                                "sandbox_workspace_write.exclude_tmpdir_env_var=true"}));
  // Only the beginning is compared, because the port differs from run to run.
  EXPECT_TRUE(argv[11].starts_with(R"(mcp_servers.quorl.url="http://127.0.0.1:)")) << argv[11];
  EXPECT_EQ(argv[13], R"(mcp_servers.quorl.bearer_token_env_var="QUORL_TOKEN")");
  EXPECT_EQ(std::vector<std::string>(argv.begin() + 14, argv.end()),
            (std::vector<std::string>{"--model", "gpt-5", "-c", R"(model_reasoning_effort="high")", "-"}));
  // The token is in the program's environment only.
  const std::string token = starts[0]["env"].value("QUORL_TOKEN", "");
  // The length is asserted before the searches: an empty token would be found in every string.
  ASSERT_EQ(token.size(), 64u);
  for (const auto& a : argv) EXPECT_EQ(a.find(token), std::string::npos) << a;
  ASSERT_TRUE(starts[0]["cmdline"].is_array());
  EXPECT_EQ(starts[0]["cmdline"].dump().find(token), std::string::npos);
  EXPECT_EQ(done->SerializeAsString().find(token), std::string::npos);
  for (const auto& f : frames_) EXPECT_EQ(f.SerializeAsString().find(token), std::string::npos);
  EXPECT_FALSE(starts[0]["env"].contains("QUORL_PLUGIN_TOKEN"));
  EXPECT_EQ(starts[0]["env"].value("OPENAI_API_KEY", ""), "sk-user-key-5678");
  EXPECT_TRUE(fs::path(starts[0]["cwd"].get<std::string>()).filename().string().starts_with("quorl-codex-tasks-"));

  // The next turn of the conversation resumes the thread; another
  // connection's and a task without a conversation do not.
  Scenario({{"lines", json::array({Completed("agent_message", "again")})}});
  ASSERT_TRUE(runner->RunTask(base::Context::Background(), Call(), Request(), emit_));
  ASSERT_TRUE(runner->RunTask(base::Context::Background(), Call("conn-2"), Request(), emit_));
  ASSERT_TRUE(runner->RunTask(base::Context::Background(), Call(), Request(""), emit_));
  // One start from the first turn and three from these, in the order of the calls: index 1 is the
  // same conversation, 2 another connection and 3 no conversation.
  starts = Starts();
  ASSERT_EQ(starts.size(), 4u);
  // A resumed run ends with "resume", the thread and "-"; a new one has an option in the place of
  // "resume".
  auto tail = [&](size_t i) {
    const auto a = starts[i]["argv"].get<std::vector<std::string>>();
    return std::vector<std::string>(a.end() - 3, a.end());
  };
  EXPECT_EQ(tail(1), (std::vector<std::string>{"resume", "th-1", "-"}));
  EXPECT_NE(tail(2)[0], "resume");
  EXPECT_NE(tail(3)[0], "resume");

  // The shared folder of the tool tasks stays between turns and goes with Close. A second Close
  // must succeed as well, since the destructor also calls it.
  ASSERT_TRUE(runner->Close());
  EXPECT_TRUE(TmpEntries().empty());
  ASSERT_TRUE(runner->Close());
  // A closed runner refuses both kinds of work with an error and starts no program.
  auto after = runner->RunTask(base::Context::Background(), Call(), Request(), emit_);
  ASSERT_FALSE(after);
  EXPECT_TRUE(connection::IsStop(after.error()));
  auto answer = runner->Answer(base::Context::Background(), Call(), "", "hi");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().Message(), "the plugin is stopping");
}

TEST_F(RunnerTest, AResumeThatFailsBeforeAnythingIsRunOnceMoreAsANewThread) {
  auto runner = Make();
  // The first turn prints only its thread, so that th-1 is remembered and frames_ stays empty for
  // the comparison below.
  Scenario({{"lines", json::array({Thread("th-1")})}});
  ASSERT_TRUE(runner->RunTask(base::Context::Background(), Call(), Request(), emit_));
  // The "resume" part holds for starts that resume a thread. The second turn therefore fails at
  // its first start and succeeds at the next one, which asks for a new thread.
  Scenario({{"lines", json::array({Thread("th-2"), Completed("agent_message", "fresh")})},
            {"resume", {{"stderr", "Error: thread not found\n"}, {"exit", 1}}}});
  auto done = runner->RunTask(base::Context::Background(), Call(), Request(), emit_);
  ASSERT_TRUE(done) << done.error().Message();
  auto starts = Starts();
  // Start 0 is the first turn, start 1 the resume of th-1 that fails, start 2 the second try
  // within the same turn. The caller sees one success and no trace of the failure.
  ASSERT_EQ(starts.size(), 3u);
  auto has_resume = [&](size_t i) {
    const auto a = starts[i]["argv"].get<std::vector<std::string>>();
    return std::find(a.begin(), a.end(), "resume") != a.end();
  };
  EXPECT_TRUE(has_resume(1));
  EXPECT_FALSE(has_resume(2));
  EXPECT_EQ(Frames(), (std::vector<std::string>{"m1 fresh"}));
  // The new thread is the one remembered, and a failure after a frame is
  // shown rather than retried.
  Scenario(
      {{"lines", json::array({Completed("agent_message", "partial")})}, {"stderr", "Error: quota\n"}, {"exit", 1}});
  frames_.clear();
  auto failed = runner->RunTask(base::Context::Background(), Call(), Request(), emit_);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(connection::IsStop(failed.error()));
  starts = Starts();
  // One more start and not two: the text "partial" had already been sent, and a second run would
  // have shown the answer twice.
  ASSERT_EQ(starts.size(), 4u);
  const auto last = starts[3]["argv"].get<std::vector<std::string>>();
  EXPECT_EQ(std::vector<std::string>(last.end() - 3, last.end()), (std::vector<std::string>{"resume", "th-2", "-"}));
  // The failure comes as a message of its own, m2, with the "Error: " of the error output taken
  // off.
  EXPECT_EQ(Frames(), (std::vector<std::string>{"m1 partial", "m2 quota"}));
}

// One row for each way a run can end, with the kind of result and the frames seen on the way. Stop
// means the failure was shown and no other connection should be tried; try next means nothing was
// shown, so another may answer.
TEST_F(RunnerTest, Outcomes) {
  enum class Want { kDone, kStop, kTryNext, kCancelled };
  struct Case {
    std::string name;
    json scenario;
    std::string program;  // empty: the stand-in
    Want want;
    std::vector<std::string> frames;
  } cases[] = {
      {"start failure", {{"lines", json::array()}}, root_ + "/missing/codex", Want::kTryNext, {}},
      {"quota",
       {{"lines", json::array()}, {"stderr", "warning: x\nError: quota\n"}, {"exit", 1}},
       "",
       Want::kStop,
       {"m1 quota"}},
      {"events then exit 0", {{"lines", json::array({Completed("agent_message", "ok")})}}, "", Want::kDone, {"m1 ok"}},
      {"only error output",
       {{"lines", json::array({Thread("th")})}, {"stderr", "boom\n"}},
       "",
       Want::kStop,
       {"m1 boom"}},
      {"nothing at all", {{"lines", json::array()}}, "", Want::kDone, {}},
      {"too long a line",
       {{"lines", json::array({std::string(4 * 1024 * 1024, 'x')})}},
       "",
       Want::kStop,
       {"m1 a line of the output is longer than 4194304 bytes"}},
      {"cancelled by the caller",
       {{"lines", json::array({Completed("agent_message", "one"), {{"$hang", true}}})}},
       "",
       Want::kCancelled,
       {"m1 one"}},
  };
  // Each row has its own runner, so no thread or folder passes from one to the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    frames_.clear();
    // The start failure names a path that does not exist, so the launcher fails before any output.
    finder_.path = c.program.empty() ? testing::StubProgram() : c.program;
    Scenario(c.scenario);
    auto runner = Make();
    auto [ctx, cancel] = base::WithCancel(base::Context::Background());
    // The caller gives up once it has seen the first frame.
    plugin::sdk::contracts::acp::Emit emit = [&](const acppb::TaskFrame& f) -> base::Result<void> {
      frames_.push_back(f);
      // The program hangs after its first line, so only this cancel can end the run.
      if (c.want == Want::kCancelled) cancel();
      return base::Ok();
    };
    // The row "only error output" exits with 0 and prints just a thread line. That counts as no
    // report, so the error output is taken for the failure: "boom". With an empty error output
    // too, as in "nothing at all", the turn is done without a frame.
    auto done = runner->RunTask(ctx, Call(), Request(""), emit);
    switch (c.want) {
      case Want::kDone:
        ASSERT_TRUE(done) << done.error().Message();
        EXPECT_EQ(done->stop_reason(), acppb::STOP_REASON_END_TURN);
        break;
      case Want::kStop:
        ASSERT_FALSE(done);
        EXPECT_TRUE(connection::IsStop(done.error())) << done.error().Message();
        break;
      case Want::kTryNext:
        ASSERT_FALSE(done);
        EXPECT_TRUE(connection::IsTryNext(done.error())) << done.error().Message();
        break;
      case Want::kCancelled:
        ASSERT_FALSE(done);
        // The caller gets the error of its own context back, not a failure of the program.
        EXPECT_EQ(done.error(), ctx.Err());
        break;
    }
    EXPECT_EQ(Frames(), c.frames);
    // Close comes before the count, because the shared folder is kept until then.
    ASSERT_TRUE(runner->Close());
    EXPECT_TRUE(TmpEntries().empty());
  }
}

// The flood is far more than a pipe holds, so a program nobody reads from would block in its
// write. The test ends only if the refused frame leads to the program being killed and not just
// waited for.
TEST_F(RunnerTest, AFailedDeliveryEndsAProgramThatKeepsWriting) {
  Scenario({{"lines", json::array({Completed("agent_message", "one"), {{"$flood", 100 * 1000 * 1000}}})}});
  auto runner = Make();
  plugin::sdk::contracts::acp::Emit refuse = [](const acppb::TaskFrame&) -> base::Result<void> {
    return base::Fail(base::NewError("the host stopped listening"));
  };
  auto done = runner->RunTask(base::Context::Background(), Call(), Request(), refuse);
  ASSERT_FALSE(done);
  // The host's own error comes back unchanged, since a refused frame leaves no way to show a text.
  EXPECT_EQ(done.error().Message(), "the host stopped listening");
  std::ifstream pidfile(root_ + "/pid");
  pid_t pid = 0;
  pidfile >> pid;
  // Checked first because kill treats 0 and negative numbers as process groups. Signal 0 sends
  // nothing and only asks whether the process exists.
  ASSERT_GT(pid, 0);
  EXPECT_NE(::kill(pid, 0), 0);  // waited for: gone
  ASSERT_TRUE(runner->Close());
}

// A program that prints its environment into its error output: the
// endpoint's token and the user's key reach no frame and no error.
TEST_F(RunnerTest, CredentialsReachNoFrameAndNoError) {
  Scenario({{"lines", json::array()}, {"stderrEnv", true}, {"exit", 1}});
  auto runner = Make();
  auto done = runner->RunTask(base::Context::Background(), Call(), Request(), emit_);
  ASSERT_FALSE(done);
  const std::string token = Starts()[0]["env"].value("QUORL_TOKEN", "");
  ASSERT_EQ(token.size(), 64u);
  // The failure text is the only frame, as the program prints no events, so every secret would
  // have to appear in it.
  ASSERT_EQ(frames_.size(), 1u);
  const std::string shown = frames_[0].agent_message_chunk().text();
  // The mark must be there: without it the searches below could succeed just because the
  // environment was never printed.
  EXPECT_NE(shown.find("[secret]"), std::string::npos) << shown;
  for (const std::string& secret : {token, std::string("sk-user-key-5678")}) {
    EXPECT_EQ(shown.find(secret), std::string::npos);
    EXPECT_EQ(done.error().Message().find(secret), std::string::npos);
  }
  // The plain answer shows no frame, so here the failure text travels in the error itself and
  // needs the same check.
  auto answer = runner->Answer(base::Context::Background(), Call(), "", "hi");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().Message().find("sk-user-key-5678"), std::string::npos);
  EXPECT_NE(answer.error().Message().find("[secret]"), std::string::npos);
}

// Close is called while a task hangs in another thread. It must end that task and still find the
// shared folder free to remove.
TEST_F(RunnerTest, CloseCancelsRunningTasksAndRemovesTheSharedFolder) {
  Scenario({{"lines", json::array({{{"$hang", true}}})}});
  auto runner = Make();
  // Starts as a failure that is no stop, so the check below cannot pass unless RunTask has set it.
  base::Result<acppb::TaskDone> done = base::Fail(base::NewError("not run"));
  std::thread task([&] { done = runner->RunTask(base::Context::Background(), Call(), Request(), emit_); });
  // Waits for the program's own log entry, so that Close meets a running program and not a task
  // that has yet to begin.
  ASSERT_TRUE(base::testing::Eventually([&] { return Starts().size() == 1; }));
  ASSERT_TRUE(runner->Close());
  // done is written by the other thread, so it may be read only after the join.
  task.join();
  ASSERT_FALSE(done);
  EXPECT_TRUE(connection::IsStop(done.error()));
  EXPECT_TRUE(TmpEntries().empty());
}

// With no host tools there is no endpoint: the program gets the read-only command, no server
// options and no token.
TEST_F(RunnerTest, WithoutToolsTheAnswerCommandRuns) {
  Scenario({{"lines", json::array({Completed("agent_message", "plain")})}});
  auto runner = Make(/*with_tools=*/false);
  ASSERT_TRUE(runner->RunTask(base::Context::Background(), Call(), Request(), emit_));
  const auto argv = Starts()[0]["argv"].get<std::vector<std::string>>();
  EXPECT_NE(std::find(argv.begin(), argv.end(), "read-only"), argv.end());
  EXPECT_EQ(std::find(argv.begin(), argv.end(), "--ephemeral"), argv.end());  // the conversation is kept
  for (const auto& a : argv) EXPECT_FALSE(a.starts_with("mcp_servers.")) << a;
  EXPECT_FALSE(Starts()[0]["env"].contains("QUORL_TOKEN"));
  // Counted without a Close, unlike for tool tasks: this folder belongs to the single run and its
  // release removes it.
  EXPECT_TRUE(TmpEntries().empty());  // its own folder went with the run
}

// Covers the plain answer: what counts as its text, its command, and the errors when there is no
// text or no program.
TEST_F(RunnerTest, Answer) {
  auto runner = Make();
  Scenario({{"lines", json::array({Completed("reasoning", "hm"), Completed("agent_message", "Hello"), "plain line"})}});
  auto answer = runner->Answer(base::Context::Background(), Call(), "Be brief.", "Say hello.");
  ASSERT_TRUE(answer) << answer.error().Message();
  // The reasoning is left out, and a line that is no event counts as text with its line break:
  // "Hello" and "plain line\n" are joined with nothing between.
  EXPECT_EQ(*answer, "Helloplain line\n");
  auto start = Starts().back();
  EXPECT_EQ(start["stdin"], "Be brief.\n\nSay hello.");
  const auto argv = start["argv"].get<std::vector<std::string>>();
  EXPECT_NE(std::find(argv.begin(), argv.end(), "--ephemeral"), argv.end());
  EXPECT_TRUE(fs::path(start["cwd"].get<std::string>()).filename().string().starts_with("quorl-codex-"));
  EXPECT_TRUE(TmpEntries().empty());

  Scenario({{"lines", json::array({Completed("reasoning", "hm")})}});
  answer = runner->Answer(base::Context::Background(), Call(), "", "Say hello.");
  ASSERT_FALSE(answer);
  // Reasoning alone is no answer, even though the program ended well.
  EXPECT_EQ(answer.error().Message(), "the program ended the answer with no text");

  finder_.path = "";
  answer = runner->Answer(base::Context::Background(), Call(), "", "Say hello.");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().Message(), "codex is not installed");
  // With no program an answer fails, but detection succeeds with an empty list.
  auto detected = runner->DetectConnections(base::Context::Background(), Call());
  ASSERT_TRUE(detected);
  EXPECT_TRUE(detected->empty());
}

// Calls RunProgram directly, with a release that always fails, so that both its count and its
// error can be seen.
TEST_F(RunnerTest, ReleaseRunsOnEveryWayOutAndItsErrorIsJoined) {
  auto runner = Make();
  int released = 0;
  ports::Command command;
  command.Path = root_ + "/missing/codex";
  command.Release = [&]() -> base::Result<void> {
    ++released;
    return base::Fail(base::NewError("remove the folder: busy"));
  };
  // Accepts everything and keeps nothing, so no run here can fail because of its sink.
  struct Quiet final : codexevent::Sink {
    void RecordThread(std::string_view) override {}
    base::Result<void> SendText(std::string_view) override { return base::Ok(); }
    base::Result<void> SendThought(std::string_view) override { return base::Ok(); }
    base::Result<void> SendToolCall(std::string_view, std::string_view, std::string_view) override {
      return base::Ok();
    }
    base::Result<void> SendToolResult(std::string_view, bool) override { return base::Ok(); }
  } sink;
  // The command is passed by value, so the runner takes the release out of its own copy and this
  // one can be used again below.
  auto run = runner->RunProgram(base::Context::Background(), sink, command);
  ASSERT_FALSE(run);
  EXPECT_EQ(released, 1);
  // The joined error must keep its kind: the host still has to move on to the next connection,
  // although the text now names the folder too.
  EXPECT_TRUE(connection::IsTryNext(run.error()));
  EXPECT_NE(run.error().Message().find("remove the folder: busy"), std::string::npos) << run.error().Message();

  // A run that succeeds returns the release error alone.
  Scenario({{"lines", json::array()}});
  command.Path = testing::StubProgram();
  command.Args = {"exec", "--json", "-"};
  run = runner->RunProgram(base::Context::Background(), sink, command);
  ASSERT_FALSE(run);
  // Once more and not twice: each run releases exactly one time.
  EXPECT_EQ(released, 2);
  EXPECT_EQ(run.error().Message(), "remove the folder: busy");
}

}  // namespace
}  // namespace quorl::plugins::agents_codex::backend::usecase::task
