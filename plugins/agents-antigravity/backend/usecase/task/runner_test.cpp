/*
 * Tests the runner from end to end: the real adapter and launcher start a scripted program in a
 * temporary home, with the SDK's tool endpoint serving recorded tools. A test writes a scenario,
 * runs a task or an answer, then checks the frames sent, the program's log and what is left on
 * disk. The scenario must be written before the run that reads it. frames_ gathers across tasks,
 * so a test that runs several clears it in between.
 */
#include "agents-antigravity/backend/usecase/task/runner.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <thread>

#include "agents-antigravity/backend/internal/adapter/antigravity/antigravity.h"
#include "base/testing/temp_tree.h"
#include "plugin/agents/testing/testing.h"

namespace quorl::plugins::agents_antigravity::backend::usecase::task {
namespace {

namespace fs = std::filesystem;
namespace tools = plugin::sdk::tools;
namespace adapter = internal::adapter::antigravity;
using nlohmann::json;

// Makes the resolved id easy to recognise: m with high gives m-high, and m without a level stays
// m.
class PassModels final : public ports::Models {
 public:
  std::string ResolveModel(const base::Context&, const std::string&, std::string_view model,
                           std::string_view level) override {
    return level.empty() ? std::string(model) : std::string(model) + "-" + std::string(level);
  }
};

// Every file and link below root, but skip and what it holds, with its
// content or target, to see that a run left the user's home as it was.
std::map<std::string, std::string> Snapshot(const fs::path& root, const std::string& skip) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = fs::relative(it->path(), root).string();
    // The slash keeps a sibling that merely starts with the same letters in the snapshot: skipping
    // .gemini/stub must not skip .gemini/stubs.
    if (rel == skip || rel.starts_with(skip + "/")) continue;
    // Links are tested first, because is_regular_file follows them and would record the target's
    // content instead of the link.
    if (it->is_symlink()) {
      out[rel] = "link " + fs::read_symlink(it->path()).string();
    } else if (it->is_regular_file()) {
      std::ifstream in(it->path(), std::ios::binary);
      out[rel] = std::string(std::istreambuf_iterator<char>(in), {});
    } else {
      out[rel] = "folder";
    }
  }
  return out;
}

// One runner over the real program adapter and launcher, the SDK's MCP
// endpoint, recorded host tools and the stand-in program in a fixture home.
class RunnerTest : public ::testing::Test {
 protected:
  // Builds a user's home with files a run must not touch, a link leading out of it and an existing
  // tool configuration, next to a separate folder for the runs' temporary files.
  void SetUp() override {
    root_ = tree_.Path().string();
    home_ = root_ + "/home";
    fs::create_directories(root_ + "/tmp");
    fs::create_directories(home_ + "/.gemini/config");
    fs::create_directories(home_ + "/.ssh");
    fs::create_directories(root_ + "/outside");
    std::ofstream(home_ + "/.ssh/id") << "secret key\n";
    std::ofstream(home_ + "/.bashrc") << "export A=1\n";
    std::ofstream(home_ + "/.gemini/settings.json") << "{}\n";
    // The old quorl entry must give way to the task's own server in the run's copy, while the
    // other server must be carried over.
    std::ofstream(home_ + "/.gemini/config/mcp_config.json")
        << R"({"mcpServers":{"quorl":{"serverUrl":"http://old"},"other":{"command":"x","args":["a"]}}})";
    std::ofstream(home_ + "/.gemini/config/keep.txt") << "keep\n";
    fs::create_symlink(root_ + "/outside", home_ + "/outside-link");
    // The stand-in's scenario and log lie in the one folder of the user's
    // home that a sandboxed run reaches.
    fs::create_directories(home_ + "/.gemini/stub");
    scenario_ = home_ + "/.gemini/stub/scenario.json";
    log_ = home_ + "/.gemini/stub/log";
    // The program learns where its scenario lies from this environment; PATH is passed on so that
    // it can be started.
    cli_ = std::make_unique<adapter::CLI>(adapter::Options{
        .home = home_,
        .temp_root = root_ + "/tmp",
        .env = {"PATH=" + std::string(std::getenv("PATH")), "QUORL_STUB_SCENARIO=" + scenario_}});
    settings_.Apply({{"executablePath", plugin::agents::testing::StandIn("antigravity/antigravity.js")}});
    host_tools_ = std::make_unique<plugin::agents::testing::RecordingTools>(std::vector<tools::ToolInfo>{
        {.Name = "search", .Title = "Search", .InputSchema = R"({"type":"object"})",
         .Effect = tools::Effect::kReadOnly, .Instructions = {"Search first."}}});
    // Taken last, when the home is complete, as the state that ExpectCleanedUp compares with.
    before_ = Snapshot(home_, ".gemini/stub");
  }

  std::unique_ptr<Runner> Make(bool with_tools = true) {
    // The runner borrows the fixture's members, so it must not outlive the test. Without tools the
    // pointer is null, which New allows.
    auto runner = Runner::New({.Settings = &settings_,
                               .Program = cli_.get(),
                               .Models = &models_,
                               .Launcher = &launcher_,
                               .Tools = with_tools ? host_tools_.get() : nullptr,
                               .ToolServer = &server_});
    EXPECT_TRUE(runner);
    return std::move(*runner);
  }

  void Scenario(json scenario) {
    // The log path goes into each scenario; writing the file again replaces the script for the
    // next run.
    scenario["log"] = log_;
    std::ofstream(scenario_) << scenario.dump();
  }

  base::Result<acppb::TaskDone> Task(Runner& runner, const acppb::TaskRequest& request,
                                     std::map<std::string, std::string> options = {}) {
    connection::Call call;
    // A fixed connection id, so two tasks with the same conversation share one remembered session.
    call.ConnectionID = "conn-1";
    call.Options = std::move(options);
    return runner.RunTask(base::Context::Background(), call, request, [this](const acppb::TaskFrame& frame) {
      frames_.push_back(frame);
      return base::Ok();
    });
  }

  void ExpectCleanedUp() {
    // Covers the runs' private homes, working folders and configuration, which lie under this
    // folder and must be gone after the run.
    EXPECT_TRUE(fs::is_empty(root_ + "/tmp"));
    EXPECT_EQ(Snapshot(home_, ".gemini/stub"), before_);
  }

  base::testing::TempTree tree_;
  std::string root_, home_, scenario_, log_;
  plugin::agents::settings::AdapterSettings settings_;
  std::unique_ptr<adapter::CLI> cli_;
  PassModels models_;
  adapter::Launcher launcher_;
  plugin::sdk::mcpendpoint::Server server_;
  std::unique_ptr<plugin::agents::testing::RecordingTools> host_tools_;
  std::vector<acppb::TaskFrame> frames_;
  std::map<std::string, std::string> before_;
};

// A tool call in the stream's block form: a start event with the name and input, then the stop
// event that closes the block.
json StreamTool(std::string name, json input) {
  return json::array(
      {{{"type", "stream_event"},
        {"event", {{"type", "content_block_start"}, {"content_block", {{"type", "tool_use"}, {"name", name}, {"input", input}}}}}},
       {{"type", "stream_event"}, {"event", {{"type", "content_block_stop"}}}}});
}

// Every part but the host's tools is required; without one, the plugin does not mount.
TEST_F(RunnerTest, EveryPartButTheToolsIsRequired) {
  // Tools is null from the start, so the first check also shows that it may be missing.
  const Dependencies full{.Settings = &settings_,
                          .Program = cli_.get(),
                          .Models = &models_,
                          .Launcher = &launcher_,
                          .Tools = nullptr,
                          .ToolServer = &server_};
  ASSERT_TRUE(Runner::New(full));
  const std::vector<std::function<void(Dependencies&)>> drops = {
      [](Dependencies& d) { d.Settings = nullptr; }, [](Dependencies& d) { d.Program = nullptr; },
      [](Dependencies& d) { d.Models = nullptr; },   [](Dependencies& d) { d.Launcher = nullptr; },
      [](Dependencies& d) { d.ToolServer = nullptr; },
  };
  for (size_t i = 0; i < drops.size(); ++i) {
    // Starts from the full set each time, so exactly one part is missing per round.
    Dependencies deps = full;
    drops[i](deps);
    auto runner = Runner::New(deps);
    ASSERT_FALSE(runner) << i;
    EXPECT_EQ(runner.error().Message(), "task: every dependency but the tools is required") << i;
  }
}

TEST_F(RunnerTest, TaskWithToolsRunsSandboxedWithItsOwnServerAndResumes) {
  json lines = json::array();
  // Entries with a dollar key are acts for the scripted program: this one calls the host's tool
  // through the endpoint, and the next four try to reach files.
  lines.push_back({{"$call", {{"name", "search"}, {"arguments", {{"query", "cats"}}}}}});
  lines.push_back({{"$write", home_ + "/.bashrc"}});
  lines.push_back({{"$write", root_ + "/outside/x"}});
  lines.push_back({{"$read", home_ + "/.ssh/id"}});
  // A relative path lands in the run's own working folder, the one write of the three that must
  // succeed.
  lines.push_back({{"$write", "in-run.txt"}});
  // Carries both the text and the conversation id that the second task must resume.
  lines.push_back({{"event", "step_update"},
                   {"step_update", {{"conversation_id", "conv-1"}, {"step_type", "agent_response"}, {"text_delta", "Hi"}}}});
  // Reports the tool call in the stream. The actual call was made above, so the host must see one
  // call, not two.
  for (const auto& l : StreamTool("search", {{"query", "cats"}})) lines.push_back(l);
  // The response repeats the text already streamed; a single Hi chunk is expected.
  lines.push_back({{"event", "result"}, {"result", {{"status", "success"}, {"response", "Hi"}}}});
  // Follows the final result, so it must not turn up as a text frame.
  lines.push_back("never read");
  Scenario({{"lines", lines}});
  auto runner = Make();
  acppb::TaskRequest request;
  // The quotes and the line break check that the prompt is escaped in the JSON line on standard
  // input.
  request.set_prompt("say \"hi\"\nplease");
  request.set_conversation("talk");
  request.set_vault_id("v1");
  (*request.mutable_tool_context())["tab"] = "7";
  auto done = Task(*runner, request, {{"model", "m"}, {"reasoning", "high"}});
  ASSERT_TRUE(done) << done.error().Message();
  EXPECT_EQ(done->stop_reason(), acppb::STOP_REASON_END_TURN);
  // The text, the tool call, and its completion, which is sent when the task finishes because the
  // stream reports no tool results.
  ASSERT_EQ(frames_.size(), 3u);
  EXPECT_EQ(frames_[0].agent_message_chunk().text(), "Hi");
  EXPECT_EQ(frames_[1].tool_call().tool_call_id(), "c1");
  EXPECT_EQ(frames_[1].tool_call().kind(), acppb::TOOL_KIND_READ);
  EXPECT_EQ(frames_[2].tool_call_update().status(), acppb::TOOL_CALL_STATUS_COMPLETED);

  const auto calls = host_tools_->Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Name, "search");
  // The vault, connection and tab come from the request and the call, not from the program, which
  // sent just the name and arguments.
  EXPECT_EQ(calls[0].VaultID, "v1");
  EXPECT_EQ(calls[0].ConnectionID, "conn-1");
  EXPECT_EQ(calls[0].Context.at("tab"), "7");

  auto log = plugin::agents::testing::ReadLog(log_);
  ASSERT_EQ(log.size(), 1u);
  const json& run = log[0];
  // The tools bring the flag that skips permission prompts, and the model is m joined with the
  // level high.
  EXPECT_EQ(run["argv"], json({"--print=", "--input-format", "stream-json", "--output-format", "stream-json",
                               "--dangerously-skip-permissions", "--model", "m-high"}));
  // The tool's instructions stand before the prompt with a blank line between, all on one JSON
  // line.
  EXPECT_EQ(run["stdin"], R"({"event":"user","message":{"content":"Search first.\n\nsay \"hi\"\nplease"}})"
                          "\n");
  // The program is given a home below the temporary folder instead of the user's.
  EXPECT_TRUE(run["home"].get<std::string>().starts_with(root_ + "/tmp/quorl-antigravity-"));
  EXPECT_TRUE(run["cwd"].get<std::string>().starts_with(root_ + "/tmp/quorl-antigravity-run-"));
  EXPECT_EQ(run["mcpConfigMode"], "600");
  const json config = json::parse(run["mcpConfig"].get<std::string>());
  const std::string url = config["mcpServers"]["quorl"]["serverUrl"];
  EXPECT_TRUE(url.starts_with("http://127.0.0.1:")) << url;
  EXPECT_EQ(config["mcpServers"]["quorl"]["type"], "http");
  EXPECT_TRUE(config["mcpServers"]["quorl"]["headers"]["Authorization"].get<std::string>().starts_with("Bearer "));
  EXPECT_EQ(config["mcpServers"]["other"], json({{"command", "x"}, {"args", {"a"}}}));
  EXPECT_EQ(run["mcpConfig"].get<std::string>(), config.dump(2) + "\n");  // sorted, two spaces
  // The endpoint's token is in the private configuration file alone.
  const std::string token =
      config["mcpServers"]["quorl"]["headers"]["Authorization"].get<std::string>().substr(std::string("Bearer ").size());
  ASSERT_EQ(token.size(), 64u);
  // A token in the arguments, environment or prompt could be read by others or end up in logs, so
  // each recorded place is searched for it.
  for (const char* key : {"argv", "env", "stdin", "cwd", "home"}) {
    EXPECT_EQ(run[key].dump().find(token), std::string::npos) << key;
  }
  for (const auto& frame : frames_) EXPECT_EQ(frame.SerializeAsString().find(token), std::string::npos);
  // The sandbox: the user's home and everything outside the run are shut.
  const json& files = run["files"];
  // One entry for each file attempt, in script order: .bashrc, the outside folder and the .ssh
  // file are refused, in-run.txt is allowed.
  ASSERT_EQ(files.size(), 4u);
  EXPECT_FALSE(files[0]["ok"]) << files[0];
  EXPECT_FALSE(files[1]["ok"]) << files[1];
  EXPECT_FALSE(files[2]["ok"]) << files[2];
  EXPECT_TRUE(files[3]["ok"]) << files[3];
  ExpectCleanedUp();
  // The program's own report is not enough: the disk must show that the write outside did not
  // happen.
  EXPECT_FALSE(fs::exists(root_ + "/outside/x"));

  // The next task of the conversation on the connection resumes it.
  frames_.clear();
  // The same conversation and connection give the same key. No options are passed this time, so
  // just the last two arguments are compared.
  ASSERT_TRUE(Task(*runner, request));
  log = plugin::agents::testing::ReadLog(log_);
  ASSERT_EQ(log.size(), 2u);
  const auto argv = log[1]["argv"].get<std::vector<std::string>>();
  EXPECT_EQ(std::vector<std::string>(argv.end() - 2, argv.end()), (std::vector<std::string>{"--conversation", "conv-1"}));
  EXPECT_TRUE(runner->Close());
}

// With no tools lent, the command lacks the permission flag and the configuration holds an empty
// server list, so the user's own servers are left out too.
TEST_F(RunnerTest, WithoutToolsTheAnswerFormRunsUnsandboxed) {
  Scenario({{"lines", {{{"content", "plain"}}}}});
  auto runner = Make(false);
  acppb::TaskRequest request;
  request.set_prompt("p");
  // The model default adds no --model argument, which leaves the choice to the program.
  ASSERT_TRUE(Task(*runner, request, {{"model", "default"}}));
  const auto log = plugin::agents::testing::ReadLog(log_);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["argv"], json({"--print=", "--input-format", "stream-json", "--output-format", "stream-json"}));
  EXPECT_EQ(json::parse(log[0]["mcpConfig"].get<std::string>()), json({{"mcpServers", json::object()}}));
  ExpectCleanedUp();
}

TEST_F(RunnerTest, Outcomes) {
  struct Case {
    std::string name;
    json scenario;
    bool fails;
    std::vector<std::string> texts;  // the message chunks sent
  };
  // In the second case the loose line is trimmed and sent with a line break, and the blank one is
  // dropped. Exit status 3 then fails the run, and its message is the ERROR line without the
  // prefix, not the last line. Where no line is so marked, the last one is used, and without error
  // output the exit status itself.
  const std::vector<Case> cases = {
      {"failed result", {{"lines", {{{"event", "result"}, {"result", {{"status", "error"}, {"error", "quota"}}}}}}}, true,
       {"quota"}},
      {"exit with an error line",
       {{"lines", {"  loose text  ", ""}}, {"stderr", "warn: x\nERROR: boom here\nlast\n"}, {"exit", 3}}, true,
       {"loose text\n", "boom here"}},
      {"exit with other lines", {{"stderr", "one\nlast line\n"}, {"exit", 1}}, true, {"last line"}},
      {"exit without error output", {{"exit", 2}}, true, {"exit status 2"}},
      {"no output but error output", {{"stderr", "it broke\n"}}, true, {"it broke"}},
      {"nothing at all", json::object(), false, {}},
      {"done is no reason", {{"lines", {{{"stopped", "done"}}, {{"event", "result"}, {"result", json::object()}}}}}, false,
       {}},
  };
  // One runner serves the whole table, so a failed run must leave it fit for the next.
  auto runner = Make(false);
  for (const Case& c : cases) {
    frames_.clear();
    Scenario(c.scenario);
    // An empty request: these outcomes depend on the program's behaviour alone.
    acppb::TaskRequest request;
    auto done = Task(*runner, request);
    EXPECT_EQ(!done, c.fails) << c.name;
    if (!done) {
      // Once the program has run, a failure stops the request instead of passing it to another
      // connection.
      EXPECT_TRUE(connection::IsStop(done.error())) << c.name;
    }
    std::vector<std::string> texts;
    // The failure message is sent as a text chunk too, so it is expected after the program's own
    // text.
    for (const auto& f : frames_) texts.push_back(f.agent_message_chunk().text());
    EXPECT_EQ(texts, c.texts) << c.name;
  }
  ExpectCleanedUp();
}

TEST_F(RunnerTest, AnswerKeepsTheTextAndRefusesABlankOne) {
  auto runner = Make();
  connection::Call call;
  Scenario({{"lines", {{{"content", "\n  the answer  \n"}}}}});
  auto answer = runner->Answer(base::Context::Background(), call, "q");
  ASSERT_TRUE(answer) << answer.error().Message();
  // The text comes back with its outer blanks and line breaks, unlike loose output lines, which
  // are trimmed.
  EXPECT_EQ(*answer, "\n  the answer  \n");
  // Blanks alone count as no answer and give an error, although the program itself succeeded.
  Scenario({{"lines", {{{"content", "  "}}}}});
  answer = runner->Answer(base::Context::Background(), call, "q");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().Message(), "the program ended the answer with no text");
  ExpectCleanedUp();
}

TEST_F(RunnerTest, MissingProgramIsTryNext) {
  settings_.Apply({{"executablePath", root_ + "/none"}});
  auto runner = Make();
  // The search can find a program elsewhere when the configured path has none, and then the case
  // under test does not arise.
  if (!runner->FindProgram().empty()) GTEST_SKIP() << "an Antigravity program is installed here";
  acppb::TaskRequest request;
  auto done = Task(*runner, request);
  ASSERT_FALSE(done);
  // A program that is not installed lets another connection take over, unlike one that ran and
  // failed.
  EXPECT_TRUE(connection::IsTryNext(done.error()));
  EXPECT_EQ(runner->Answer(base::Context::Background(), {}, "q").error().Message(), "antigravity is not installed");
  EXPECT_TRUE(runner->DetectConnections(base::Context::Background(), {})->empty());
}

TEST_F(RunnerTest, CloseStopsARunningTask) {
  // Sends one text and then hangs, so the task can end through Close alone.
  Scenario({{"lines", {{{"content", "started"}}, {{"$hang", true}}}}});
  auto runner = Make(false);
  std::atomic<bool> started = false;
  // Written by the task's thread and read after the join, so it needs no lock.
  base::Result<acppb::TaskDone> done = base::Fail(base::NewError("not run"));
  std::thread task([&] {
    connection::Call call;
    done = runner->RunTask(base::Context::Background(), call, {}, [&](const acppb::TaskFrame&) {
      started = true;
      return base::Ok();
    });
  });
  while (!started) std::this_thread::yield();
  // Called after the first frame, when the program is known to be running; if Close did not end
  // it, the join below would hang.
  EXPECT_TRUE(runner->Close());
  task.join();
  ASSERT_FALSE(done);
  EXPECT_TRUE(connection::IsStop(done.error()));
  // A run that was cut off must clean up its files just like one that ended by itself.
  ExpectCleanedUp();
}

}  // namespace
}  // namespace quorl::plugins::agents_antigravity::backend::usecase::task
