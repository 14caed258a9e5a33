// The runner over the real launcher, the real MCP endpoint and the
// stand-in agent, with recorded host tools and a fake clock for the pool.
#include "agents-acp/backend/usecase/task/runner.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <span>
#include <atomic>
#include <thread>

#include "agents-acp/backend/internal/adapter/launcher/launcher.h"
#include "agents-acp/backend/testing/stub.h"
#include "base/testing/eventually.h"
#include "base/testing/fake_clock.h"
#include "base/testing/temp_tree.h"
#include "plugin/agents/process/lookpath.h"

namespace quorl::plugins::agents_acp::backend::usecase::task {
namespace {

namespace tools = plugin::sdk::tools;
using nlohmann::json;
using namespace std::chrono_literals;

// Going through a vector makes the result a JSON array even for one step; a braced list with a
// single object can be read by nlohmann::json in other ways.
json Steps(std::vector<json> steps) { return json(std::move(steps)); }

// The real endpoint, with its opens and closes counted.
class CountingServer final : public plugin::sdk::mcpendpoint::ToolServer {
 public:
  // Wraps one opened endpoint and forwards to it, so tests still talk to the real server while its
  // close is counted.
  class Served final : public plugin::sdk::mcpendpoint::ServedTools {
   public:
    Served(std::unique_ptr<plugin::sdk::mcpendpoint::ServedTools> inner, std::atomic<int>& closed)
        : inner_(std::move(inner)), closed_(closed) {}
    std::string GetURL() const override { return inner_->GetURL(); }
    std::string GetToken() const override { return inner_->GetToken(); }
    base::Result<void> Close(const base::Context& ctx) override {
      // The count rises only after the inner close has returned, and whether or not it succeeded,
      // so closed_ counts finished closes rather than good ones.
      auto done = inner_->Close(ctx);
      ++closed_;
      return done;
    }

   private:
    std::unique_ptr<plugin::sdk::mcpendpoint::ServedTools> inner_;
    // Refers to the counter of the CountingServer that made this object, which must therefore
    // outlive it. It does here: the server is a fixture member and each runner is a local of its
    // test.
    std::atomic<int>& closed_;
  };

  base::Result<std::unique_ptr<plugin::sdk::mcpendpoint::ServedTools>> Serve(
      const base::Context& ctx, std::span<const tools::ToolInfo> listed,
      plugin::sdk::mcpendpoint::Invoke invoke) override {
    // An endpoint that fails to open returns before the count, so served_ can be compared directly
    // with closed_ to find one left open.
    auto served = inner_.Serve(ctx, listed, std::move(invoke));
    if (!served) return base::Fail(served.error());
    ++served_;
    return std::unique_ptr<plugin::sdk::mcpendpoint::ServedTools>(new Served(std::move(*served), closed_));
  }
  // Atomic because several tests run tasks on their own threads, which open and close endpoints at
  // the same time.
  std::atomic<int> served_{0}, closed_{0};

 private:
  plugin::sdk::mcpendpoint::Server inner_;
};

class RunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = tree_.Path().string();
    bin_ = root_ + "/bin";
    std::filesystem::create_directories(bin_);
    stub_ = std::make_unique<testing::Stub>(root_);
    stub_->Install(bin_, "gemini");
    launcher_ = std::make_unique<internal::adapter::launcher::Launcher>(
        internal::adapter::launcher::Options{.env = stub_->Environment(), .temp_root = root_});
    // The two tools share the instruction "Search first.", which lets tests see that it reaches
    // the agent once. They are listed out of name order, and the second has no title.
    tools_ = std::make_unique<testing::RecordingTools>(std::vector<tools::ToolInfo>{
        {.Name = "search", .Title = "Search", .Effect = tools::Effect::kReadOnly, .Instructions = {"Search first."}},
        {.Name = "note_write", .Effect = tools::Effect::kReadWrite, .Instructions = {"Search first.", "Write less."}}});
  }

  // The runner gets raw pointers to fixture members, so it has to be destroyed before the fixture
  // is. Without tools the Tools pointer is null, which the runner accepts as having nothing to
  // lend.
  std::unique_ptr<Runner> Make(bool with_tools = true) {
    auto runner = Runner::New({.Launcher = launcher_.get(),
                               .LookPath = [this](std::string_view name) {
                                 // Looks only in the tree's own bin directory, so an agent really
                                 // installed on the machine cannot change a result.
                                 return plugin::agents::process::LookPathIn(name, bin_);
                               },
                               .Tools = with_tools ? tools_.get() : nullptr,
                               .ToolServer = &server_,
                               .Clock = &clock_,
                               .Settings = &settings_});
    EXPECT_TRUE(runner);
    return std::move(*runner);
  }

  // The connection id matters beyond the call: it is part of the conversation key and is expected
  // in the scope of host tool calls.
  static connection::Call Call(std::string program = "gemini") {
    connection::Call call;
    call.ConnectionID = "conn-1";
    call.Type = "acp";
    call.Fields = std::map<std::string, std::string>{{"program", program}};
    return call;
  }

  // An empty conversation gives an empty key, so the task gets an agent of its own that is not
  // kept. The note shows up in the prompt as "The note a.md (A):", a blank line and "alpha".
  static acppb::TaskRequest Request(std::string conversation = "conv-1", std::string prompt = "Find the river.") {
    acppb::TaskRequest request;
    request.set_prompt(std::move(prompt));
    request.set_conversation(std::move(conversation));
    request.set_vault_id("vault-7");
    (*request.mutable_tool_context())["tab"] = "t-3";
    auto* note = request.add_context_notes();
    note->set_path("a.md");
    note->set_title("A");
    note->set_text("alpha");
    return request;
  }

  base::Result<acppb::TaskDone> Run(Runner& runner, const acppb::TaskRequest& request,
                                    const base::Context& ctx = base::Context::Background(),
                                    connection::Call call = Call()) {
    // The frames of all runs in a test collect in one vector and are not cleared between runs. The
    // lock is needed because tests call Run from several threads.
    return runner.RunTask(ctx, call, request, [this](const acppb::TaskFrame& f) -> base::Result<void> {
      std::lock_guard lock(frames_mu_);
      frames_.push_back(f);
      return base::Ok();
    });
  }

  // The pids of the stand-in's starts, in order.
  std::vector<int> Pids() const {
    std::vector<int> out;
    for (const json& e : stub_->Entries()) {
      // Only the entry written at a start carries argv, so the length of the result is the number
      // of agent processes started, and back() is the newest one.
      if (e.contains("argv")) out.push_back(e["pid"]);
    }
    return out;
  }

  std::vector<json> CallsOf(int pid, const std::string& method) const {
    std::vector<json> out;
    for (const json& e : stub_->Received()) {
      // Messages without a method compare as an empty string here instead of throwing.
      if (e["pid"] == pid && e["recv"].value("method", "") == method) out.push_back(e["recv"]);
    }
    return out;
  }

  static std::vector<std::string> PromptTexts(const json& call) {
    std::vector<std::string> out;
    for (const json& block : call["params"]["prompt"]) out.push_back(block["text"]);
    return out;
  }

  base::testing::TempTree tree_;
  std::string root_, bin_;
  std::unique_ptr<testing::Stub> stub_;
  std::unique_ptr<internal::adapter::launcher::Launcher> launcher_;
  std::unique_ptr<testing::RecordingTools> tools_;
  CountingServer server_;
  // Moves when a test advances it, so idle times of half an hour take no real time.
  base::testing::FakeClock clock_;
  domain::settings::Settings settings_;
  // Guards frames_ while runs append to it; tests read the frames only after their runs have
  // returned.
  std::mutex frames_mu_;
  std::vector<acppb::TaskFrame> frames_;
};

TEST_F(RunnerTest, ATurnLendsTheToolsAndStreamsFrames) {
  // The lasting permission is offered first, so the expected choice of "once" shows that the kind
  // decides and not the position.
  json options = {{{"optionId", "always"}, {"name", "Always"}, {"kind", "allow_always"}},
                  {{"optionId", "once"}, {"name", "Once"}, {"kind", "allow_once"}},
                  {{"optionId", "no"}, {"name", "No"}, {"kind", "reject_once"}}};
  // The agent's raw title and its kind "other" are expected to be replaced by the host's "Search"
  // and a read kind, and the path in the input to become a location.
  json search = {{"sessionUpdate", "tool_call"},
                 {"toolCallId", "c1"},
                 {"title", "mcp__quorl__search"},
                 {"kind", "other"},
                 {"rawInput", {{"query", "river"}, {"path", "a.md"}}},
                 {"_meta", {{"claudeCode", {{"toolName", "mcp__quorl__search"}}}}}};
  // Carries neither name nor title: the turn has to remember from the first update which tool c1
  // is.
  json done = {{"sessionUpdate", "tool_call_update"}, {"toolCallId", "c1"}, {"status", "completed"},
               {"rawOutput", {{"hits", 1}}}};
  // A tool of the agent's own, not one lent by the host, so the expected answer is the rejecting
  // option.
  json own = {{"toolCallId", "x1"}, {"kind", "execute"}, {"title", "rm -rf /"}};
  auto chunk = [](std::string text) {
    return json{{"update", {{"sessionUpdate", "agent_message_chunk"}, {"content", {{"type", "text"}, {"text", text}}}}}};
  };
  // Eight steps give four frames: a chunk, the tool call, its update and a chunk. The permissions
  // are settled without asking the user, and the MCP call and the stop are not shown as frames.
  json first_turn = json::array();
  first_turn.push_back(chunk("Looking"));
  first_turn.push_back({{"update", search}});
  first_turn.push_back({{"permission", {{"toolCall", {{"toolCallId", "c1"}}}, {"options", options}}}});
  first_turn.push_back({{"mcp", {{"tool", "search"}, {"arguments", {{"query", "river"}}}}}});
  first_turn.push_back({{"update", done}});
  first_turn.push_back({{"permission", {{"toolCall", own}, {"options", options}}}});
  first_turn.push_back(chunk("Found"));
  first_turn.push_back({{"stop", "end_turn"}});
  json second_turn = json::array();
  second_turn.push_back({{"stop", "max_tokens"}});
  json scenario;
  // One list of steps for each prompt, taken in order: the first Run plays first_turn and the
  // second plays second_turn.
  scenario["prompts"] = json::array({first_turn, second_turn});
  stub_->Write(scenario);
  auto runner = Make();
  auto first = Run(*runner, Request());
  ASSERT_TRUE(first) << first.error().Message();
  EXPECT_EQ(first->stop_reason(), acppb::STOP_REASON_END_TURN);

  // The agent's call of the lent tool reached the host in the task's scope.
  auto calls = tools_->Calls();
  // Exactly one call: the permission for c1 alone does not run the tool, only the call over MCP
  // does.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Name, "search");
  // Compared as parsed JSON, so spacing and key order do not matter.
  EXPECT_EQ(json::parse(calls[0].Arguments), (json{{"query", "river"}}));
  EXPECT_EQ(calls[0].VaultID, "vault-7");
  EXPECT_EQ(calls[0].ConnectionID, "conn-1");
  EXPECT_EQ(calls[0].Context, (std::map<std::string, std::string>{{"tab", "t-3"}}));
  auto mcp = stub_->Events("mcp");
  ASSERT_EQ(mcp.size(), 1u);
  // The names arrive sorted although the fixture lists "search" first.
  EXPECT_EQ(mcp[0]["tools"], json::parse(R"(["note_write","search"])"));
  EXPECT_EQ(mcp[0]["result"]["content"][0]["text"], "ok search");

  auto permissions = stub_->Events("permission");
  ASSERT_EQ(permissions.size(), 2u);
  EXPECT_EQ(permissions[0]["outcome"]["outcome"]["optionId"], "once");
  EXPECT_EQ(permissions[1]["outcome"]["outcome"]["optionId"], "no");

  ASSERT_EQ(frames_.size(), 4u);
  EXPECT_EQ(frames_[0].agent_message_chunk().message_id(), "m1");
  EXPECT_EQ(frames_[1].tool_call().title(), "Search");
  // Comes from the tool's read-only effect; the agent itself said "other".
  EXPECT_EQ(frames_[1].tool_call().kind(), acppb::TOOL_KIND_READ);
  EXPECT_EQ(frames_[1].tool_call().locations(0).path(), "a.md");
  EXPECT_EQ(frames_[2].tool_call_update().status(), acppb::TOOL_CALL_STATUS_COMPLETED);
  // The first chunk is m1. The tool call ends that message and raises the counter once, the update
  // after it does not raise it again, so the next text is m2.
  EXPECT_EQ(frames_[3].agent_message_chunk().message_id(), "m2");

  // The next task of the conversation reuses the agent, without the
  // instructions but with the notes again.
  auto second = Run(*runner, Request("conv-1", "And the lake?"));
  ASSERT_TRUE(second) << second.error().Message();
  EXPECT_EQ(second->stop_reason(), acppb::STOP_REASON_MAX_TOKENS);
  // A single start over both tasks proves that the second one went to the kept agent.
  ASSERT_EQ(Pids().size(), 1u);
  auto prompts = stub_->Calls("session/prompt");
  ASSERT_EQ(prompts.size(), 2u);
  // The tools' instructions come first, merged with the repeated "Search first." dropped, then the
  // note, then the user's prompt, each as its own block.
  EXPECT_EQ(PromptTexts(prompts[0]),
            (std::vector<std::string>{"Search first. Write less.", "The note a.md (A):\n\nalpha", "Find the river."}));
  EXPECT_EQ(PromptTexts(prompts[1]), (std::vector<std::string>{"The note a.md (A):\n\nalpha", "And the lake?"}));
  for (const json& r : stub_->Received()) EXPECT_TRUE(r["schemaErrors"].empty()) << r.dump();

  // The endpoint's token is only in the header of session/new.
  auto created = stub_->Calls("session/new");
  ASSERT_EQ(created.size(), 1u);
  std::string header = created[0]["params"]["mcpServers"][0]["headers"][0]["value"];
  ASSERT_TRUE(header.starts_with("Bearer "));
  // Seven is the length of "Bearer " with its space, which leaves the bare token.
  std::string token = header.substr(7);
  EXPECT_EQ(token.size(), 64u);
  std::stringstream log;
  log << std::ifstream(stub_->Log()).rdbuf();
  std::string text = log.str();
  size_t first_at = text.find(token);
  // The first hit is the header itself, so a second hit anywhere in the log would mean that the
  // token travelled by another way too.
  ASSERT_NE(first_at, std::string::npos);
  EXPECT_EQ(text.find(token, first_at + 1), std::string::npos) << "the token appears twice in what the agent saw";
  EXPECT_EQ(stub_->Entries().at(0)["argv"].dump().find(token), std::string::npos);
  for (const auto& f : frames_) EXPECT_EQ(f.DebugString().find(token), std::string::npos);
  ASSERT_TRUE(runner->Close(base::Context::Background()));
}

TEST_F(RunnerTest, FailuresReachTheHostAsKindAndReason) {
  // A failure is either try-next, where another connection may take the task, or stop. In these
  // rows a program that is missing or cannot be used is try-next, while a blank program name and a
  // crash during the prompt are stops.
  struct Case {
    const char* what;
    json scenario;
    std::string program;
    bool with_tools;
    bool try_next;
    connection::Reason reason;
  };
  std::vector<Case> cases = {
      {"no program", json::object(), "  ", true, false, connection::Reason::kInvalidRequest},
      {"program missing", json::object(), "goose", true, true, connection::Reason::kUnavailable},
      {"agent cannot start", {{"exitOn", {{"initialize", {{"code", 2}, {"stderr", "error: no key"}}}}}}, "gemini", true, true,
       connection::Reason::kUnavailable},
      {"agent without http servers", {{"agentCapabilities", json::object()}}, "gemini", true, true,
       connection::Reason::kUnavailable},
      {"prompt failed", {{"prompts", {Steps({{{"exit", 3}, {"stderr", "error: crashed"}}})}}}, "gemini", true, false,
       connection::Reason::kUnavailable},
  };
  auto runner = Make();
  for (const Case& c : cases) {
    // The scenario is rewritten before each run and read by the agent started for it, so one
    // runner can serve all the rows.
    stub_->Write(c.scenario);
    // The empty conversation keeps the rows apart: no agent kept from one row can answer the next.
    auto done = Run(*runner, Request(""), base::Context::Background(), Call(c.program));
    ASSERT_FALSE(done) << c.what;
    EXPECT_EQ(connection::IsTryNext(done.error()), c.try_next) << c.what << ": " << done.error().Message();
    // Checks the opposite kind as well, so an error that is neither or both fails.
    EXPECT_EQ(connection::IsStop(done.error()), !c.try_next) << c.what;
    EXPECT_EQ(connection::GetReason(done.error()), c.reason) << c.what;
  }

  // A host that cannot list its tools stops the task; it does not quietly run without them. The
  // scenario is put back to its defaults so that the listing is the only cause.
  tools_->FailListing(true);
  stub_->Write(json::object());
  auto listing = Run(*runner, Request(""));
  ASSERT_FALSE(listing);
  EXPECT_TRUE(connection::IsStop(listing.error()));

  // Without tools an agent that takes no HTTP servers still works.
  auto bare = Make(false);
  // The same capabilities that made a row above fail, now with nothing to lend and so no need of
  // an HTTP server.
  stub_->Write({{"agentCapabilities", json::object()}});
  auto done = Run(*bare, Request(""));
  ASSERT_TRUE(done) << done.error().Message();
  // The log still holds the sessions of the earlier rows, so only the last session/new belongs to
  // this run.
  EXPECT_TRUE(stub_->Calls("session/new").back()["params"]["mcpServers"].empty());
}

TEST_F(RunnerTest, AFailedSenderEndsTheTaskWithItsError) {
  stub_->Write({{"prompts", {Steps({{{"update", {{"sessionUpdate", "agent_message_chunk"}, {"content", {{"type", "text"}, {"text", "x"}}}}}}})}}});
  auto runner = Make();
  // Turn wraps a sender's failure in a SendError; the comparison below shows that the caller still
  // gets the very error its sender returned.
  base::Error gone = base::NewError("the host hung up");
  auto done = runner->RunTask(base::Context::Background(), Call(), Request(),
                              [&](const acppb::TaskFrame&) -> base::Result<void> { return base::Fail(gone); });
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), gone);
  // The turn was broken off in the middle, so its agent must not be kept for the next task.
  EXPECT_EQ(runner->GetPool().Kept(), 0u);
}

TEST_F(RunnerTest, ACancelledTaskEndsWithTheCallersCancellation) {
  stub_->Write({{"promptsByText", {{"hold", Steps({{{"waitCancel", true}}})}}}});
  auto runner = Make();
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  // Waits until the prompt has reached the agent, so that the cancel hits a running turn and not
  // the start of the agent.
  std::thread canceller([&, cancel = cancel] {
    base::testing::Eventually([&] { return !stub_->Calls("session/prompt").empty(); });
    cancel();
  });
  auto done = Run(*runner, Request("conv-1", "hold"), ctx);
  canceller.join();
  ASSERT_FALSE(done);
  EXPECT_TRUE(base::Is(done.error(), base::ErrCanceled())) << done.error().Message();
  // The agent answered the cancel in time, so it is kept.
  EXPECT_EQ(runner->GetPool().Kept(), 1u);
  // The same conversation goes on with the same process, which shows that a cancelled turn leaves
  // the session usable.
  auto next = Run(*runner, Request("conv-1", "go on"));
  ASSERT_TRUE(next) << next.error().Message();
  EXPECT_EQ(Pids().size(), 1u);
}

TEST_F(RunnerTest, ANinthConversationRunsUnkeptWhileEightAreBusy) {
  stub_->Write({{"promptsByText", {{"hold", Steps({{{"waitCancel", true}}})}}}});
  auto runner = Make();
  std::vector<std::thread> busy;
  std::vector<base::CancelFunc> cancels;
  // Sized before the threads start, so each writes only its own element: no lock is needed and
  // nothing is moved under them.
  std::vector<base::Error> results(kKeptLimit);
  for (size_t i = 0; i < kKeptLimit; ++i) {
    auto [ctx, cancel] = base::WithCancel(base::Context::Background());
    cancels.push_back(cancel);
    // The index and the context are copied, since both belong to a loop pass that is over before
    // the thread ends.
    busy.emplace_back([&, i, ctx = ctx] {
      auto done = Run(*runner, Request("conv-" + std::to_string(i), "hold"), ctx);
      results[i] = done ? base::Error() : done.error();
    });
  }
  // All eight must be inside a prompt before the ninth starts; otherwise it could find a free or
  // idle place and be kept.
  ASSERT_TRUE(base::testing::Eventually([&] { return stub_->Calls("session/prompt").size() == kKeptLimit; }, 60s));
  EXPECT_EQ(runner->GetPool().Kept(), kKeptLimit);

  auto ninth = Run(*runner, Request("conv-9", "quick"));
  ASSERT_TRUE(ninth) << ninth.error().Message();
  EXPECT_EQ(runner->GetPool().Kept(), kKeptLimit);
  // The newest start is the ninth's agent, as the eight others had all started before it.
  int pid = Pids().back();
  EXPECT_EQ(CallsOf(pid, "session/close").size(), 1u);
  // Signal 0 delivers nothing and only asks whether the process exists. An exited child that has
  // not been reaped still exists, so this also shows that it was reaped.
  EXPECT_TRUE(base::testing::Eventually([&] { return ::kill(pid, 0) != 0; }));

  // Cancelling lets the eight turns end. Their agents answer the cancel and stay in the pool, now
  // idle, which gives the next task something to evict.
  for (auto& cancel : cancels) cancel();
  for (auto& t : busy) t.join();
  for (const base::Error& err : results) EXPECT_TRUE(base::Is(err, base::ErrCanceled())) << err.Message();

  // A tenth evicts the least recently used idle one, gracefully.
  clock_.Advance(1s);
  auto tenth = Run(*runner, Request("conv-10", "quick"));
  ASSERT_TRUE(tenth) << tenth.error().Message();
  EXPECT_EQ(runner->GetPool().Kept(), kKeptLimit);
  // One close from the unkept ninth and one from the evicted conversation.
  EXPECT_EQ(stub_->Calls("session/close").size(), 2u);
  ASSERT_TRUE(runner->Close(base::Context::Background()));
  // Closing the runner adds one close for each of the eight kept sessions: 2 + 8 = 10.
  EXPECT_EQ(stub_->Calls("session/close").size(), 2u + kKeptLimit);
  // Eight held, one unkept and one after the eviction make ten endpoints, and equal counts show
  // that none was left open.
  EXPECT_EQ(server_.served_.load(), 10);
  EXPECT_EQ(server_.closed_.load(), 10);
}

TEST_F(RunnerTest, TheSweepClosesConversationsIdleForHalfAnHour) {
  stub_->Write(json::object());
  auto runner = Make();
  ASSERT_TRUE(Run(*runner, Request("conv-1")));
  // One second short of the limit nothing may close. The further second below brings the idle time
  // to exactly 30 minutes, which is already enough.
  clock_.Advance(30min - 1s);
  ASSERT_TRUE(runner->CloseIdle(base::Context::Background()));
  EXPECT_EQ(runner->GetPool().Kept(), 1u);
  EXPECT_TRUE(stub_->Calls("session/close").empty());
  clock_.Advance(1s);
  ASSERT_TRUE(runner->CloseIdle(base::Context::Background()));
  EXPECT_EQ(runner->GetPool().Kept(), 0u);
  EXPECT_EQ(stub_->Calls("session/close").size(), 1u);
}

TEST_F(RunnerTest, AFailedTurnStartsANewAgentNextTime) {
  // The agent exits during the prompt, so the process is gone before it can answer.
  stub_->Write({{"promptsByText", {{"boom", Steps({{{"exit", 1}}})}}}});
  auto runner = Make();
  auto failed = Run(*runner, Request("conv-1", "boom"));
  ASSERT_FALSE(failed);
  EXPECT_TRUE(connection::IsStop(failed.error()));
  EXPECT_EQ(runner->GetPool().Kept(), 0u);
  auto next = Run(*runner, Request("conv-1", "fine"));
  ASSERT_TRUE(next) << next.error().Message();
  auto pids = Pids();
  ASSERT_EQ(pids.size(), 2u);
  // The dead agent cannot take a polite close, so none is expected in its log.
  EXPECT_TRUE(CallsOf(pids[0], "session/close").empty());
  auto prompts = CallsOf(pids[1], "session/prompt");
  ASSERT_EQ(prompts.size(), 1u);
  // The new process knows nothing of the conversation, so it gets the instructions again, unlike a
  // reused agent.
  EXPECT_EQ(PromptTexts(prompts[0]).front(), "Search first. Write less.");
}

TEST_F(RunnerTest, StoppingClosesIdleGracefullyAndBusyHard) {
  // Told to ignore the cancel, the agent does not end the held turn by itself, so closing the
  // runner has to end it by force.
  stub_->Write({{"promptsByText", {{"hold", Steps({{{"waitCancel", true}, {"ignore", true}}})}}}});
  auto runner = Make();
  ASSERT_TRUE(Run(*runner, Request("idle", "quick")));
  base::Error busy_err;
  std::thread busy([&] {
    auto done = Run(*runner, Request("busy", "hold"));
    busy_err = done ? base::Error() : done.error();
  });
  // Two prompts: the finished one of "idle" and the held one of "busy". Closing before the second
  // arrives would test a start instead of a turn.
  ASSERT_TRUE(base::testing::Eventually([&] { return stub_->Calls("session/prompt").size() == 2; }, 30s));
  ASSERT_TRUE(runner->Close(base::Context::Background()));
  busy.join();
  ASSERT_TRUE(busy_err);
  EXPECT_TRUE(connection::IsStop(busy_err)) << busy_err.Message();
  auto pids = Pids();
  ASSERT_EQ(pids.size(), 2u);
  // The idle agent was started first, so it is pids[0] and gets session/close. The busy one is
  // ended without it.
  EXPECT_EQ(CallsOf(pids[0], "session/close").size(), 1u);
  EXPECT_TRUE(CallsOf(pids[1], "session/close").empty());

  // After Close a task with a conversation is refused, while one without a conversation still runs
  // because it takes no place in the pool.
  auto after = Run(*runner, Request("idle"));
  ASSERT_FALSE(after);
  EXPECT_TRUE(connection::IsStop(after.error()));
  EXPECT_EQ(connection::GetReason(after.error()), connection::Reason::kUnavailable);
  auto unkept = Run(*runner, Request(""));
  EXPECT_TRUE(unkept) << unkept.error().Message();
  // The idle, the busy and the unkept task opened an endpoint each; the refused one opened none.
  EXPECT_EQ(server_.served_.load(), 3);
  EXPECT_EQ(server_.closed_.load(), 3);
}

// An agent still starting belongs to no conversation yet: stopping the
// plugin ends its task all the same, without waiting out the start's limit.
TEST_F(RunnerTest, StoppingWhileAnAgentStartsStopsItAtOnce) {
  // The agent never answers initialize, so the task stays in its start until something ends it.
  stub_->Write({{"hangOn", {"initialize"}}});
  auto runner = Make();
  std::atomic<bool> ended{false};
  // A plain error is enough, as it is read only after the thread has been joined.
  base::Error err;
  std::thread starting([&] {
    auto done = Run(*runner, Request("starting"));
    err = done ? base::Error() : done.error();
    ended = true;
  });
  // The request is in the log, so the process exists and its pid can be read before Close ends it.
  ASSERT_TRUE(base::testing::Eventually([&] { return !stub_->Calls("initialize").empty(); }, 30s));
  const auto pids = Pids();
  ASSERT_EQ(pids.size(), 1u);
  ASSERT_TRUE(runner->Close(base::Context::Background()));
  // The start's own limit is the settings' 120 s.
  EXPECT_TRUE(base::testing::Eventually([&] { return ended.load(); }, 60s));
  starting.join();
  ASSERT_TRUE(err);
  EXPECT_TRUE(connection::IsStop(err)) << err.Message();
  EXPECT_EQ(connection::GetReason(err), connection::Reason::kUnavailable);
  EXPECT_TRUE(base::testing::Eventually([&] { return ::kill(pids[0], 0) != 0; }));
}

TEST_F(RunnerTest, TasksOfOneConversationTakeTurns) {
  stub_->Write({{"promptsByText", {{"hold", Steps({{{"waitCancel", true}}})}}}});
  auto runner = Make();
  auto [first_ctx, cancel_first] = base::WithCancel(base::Context::Background());
  std::thread first([&, ctx = first_ctx] { (void)Run(*runner, Request("conv-1", "hold"), ctx); });
  ASSERT_TRUE(base::testing::Eventually([&] { return stub_->Calls("session/prompt").size() == 1; }, 30s));

  // A second task of the conversation waits for its turn, and gives up with
  // its context without reaching the agent.
  auto [second_ctx, cancel_second] = base::WithCancel(base::Context::Background());
  // Cancelled before the run begins, so the outcome does not depend on timing: the first task
  // still holds the conversation.
  cancel_second();
  auto second = Run(*runner, Request("conv-1", "quick"), second_ctx);
  ASSERT_FALSE(second);
  EXPECT_TRUE(base::Is(second.error(), base::ErrCanceled())) << second.error().Message();
  EXPECT_EQ(stub_->Calls("session/prompt").size(), 1u);

  // Once the first ends, the next task runs on the same agent.
  base::Error third_err;
  // May start before or after the first task lets go. Either way it has to end up on the same
  // agent, so the order of the two needs no control.
  std::thread third([&] {
    auto done = Run(*runner, Request("conv-1", "quick"));
    third_err = done ? base::Error() : done.error();
  });
  cancel_first();
  first.join();
  third.join();
  EXPECT_FALSE(third_err) << third_err.Message();
  EXPECT_EQ(stub_->Calls("session/prompt").size(), 2u);
  EXPECT_EQ(Pids().size(), 1u);
}

TEST(WriteTest, StopReasonsInstructionsAndKeys) {
  struct Case {
    const char* text;
    acppb::StopReason want;
  };
  // Both spellings of cancelled are accepted, and an unknown word such as "tired" becomes
  // unspecified instead of an error.
  for (const Case& c : std::initializer_list<Case>{{"cancelled", acppb::STOP_REASON_CANCELED},
                                                   {"canceled", acppb::STOP_REASON_CANCELED},
                                                   {"refusal", acppb::STOP_REASON_REFUSAL},
                                                   {"end_turn", acppb::STOP_REASON_END_TURN},
                                                   {"max_tokens", acppb::STOP_REASON_MAX_TOKENS},
                                                   {"max_turn_requests", acppb::STOP_REASON_MAX_TURN_REQUESTS},
                                                   {"tired", acppb::STOP_REASON_UNSPECIFIED}}) {
    EXPECT_EQ(WriteStopReason({c.text}), c.want) << c.text;
  }
  // "Two." belongs to both tools and is written once, at its first place.
  EXPECT_EQ(WriteInstructions({{.Name = "a", .Instructions = {"One.", "Two."}}, {.Name = "b", .Instructions = {"Two.", "Three."}}}),
            "One. Two. Three.");
  domain::agents::Agent agent{"acp", {"/bin/g", "--acp"}};
  // An empty conversation gives an empty key whatever the connection and the agent, which marks a
  // task that is not kept.
  EXPECT_EQ(ConversationKey("", "conn", agent), "");
  EXPECT_NE(ConversationKey("c", "conn-1", agent), ConversationKey("c", "conn-2", agent));
  // The command is the same and only the agent's first field differs, and that alone must give
  // another key.
  EXPECT_NE(ConversationKey("c", "conn", agent), ConversationKey("c", "conn", {"other", {"/bin/g", "--acp"}}));
}

TEST(RunnerNewTest, RequiresItsParts) {
  // With nothing set, one message names all the required parts. Tools is not among them, as a
  // runner may work without any.
  auto runner = Runner::New({});
  ASSERT_FALSE(runner);
  EXPECT_EQ(runner.error().Message(), "task: a launcher, a tool server, a clock and the settings are required");
}

}  // namespace
}  // namespace quorl::plugins::agents_acp::backend::usecase::task
