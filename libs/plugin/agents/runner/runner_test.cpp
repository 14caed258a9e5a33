/*
 * Drives a Runner through tasks, answers and Close with a stub tool server, and with lambdas
 * standing for the agent program. A fixture test calls Make first, then hands steps to RunOne;
 * frames reach frames_ only after the runner's guard, so the assertions see what a host would
 * receive. The free functions for masking, credentials and reading are tested without the fixture.
 * The error-output cases start a real /bin/sh. The tests with a second thread fix its order by
 * flags or a promise, never by sleeping.
 */
#include "plugin/agents/runner/runner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <thread>

#include "plugin/agents/runner/frames.h"
#include "plugin/agents/testing/testing.h"

namespace quorl::plugin::agents::runner {
namespace {

namespace tools = sdk::tools;
namespace mcpendpoint = sdk::mcpendpoint;

// 64 characters; the cut-off case of FromChildTest counts on that length and on the last three
// being "def".
constexpr char kToken[] = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Opens no socket: the tests need only a token that the runner must keep out of its frames.
class FixedServed final : public mcpendpoint::ServedTools {
 public:
  std::string GetURL() const override { return "http://127.0.0.1:1/mcp"; }
  std::string GetToken() const override { return kToken; }
  base::Result<void> Close(const base::Context&) override { return base::Ok(); }
};

// Gives each caller an endpoint object of its own, which the caller then owns.
class FixedServer final : public mcpendpoint::ToolServer {
 public:
  base::Result<std::unique_ptr<mcpendpoint::ServedTools>> Serve(const base::Context&, std::span<const tools::ToolInfo>,
                                                                mcpendpoint::Invoke) override {
    ++served;
    return std::unique_ptr<mcpendpoint::ServedTools>(std::make_unique<FixedServed>());
  }
  int served = 0;
};

// The smallest turn: texts and tool calls as frames.
class PlainTurn final : public Frames {
 public:
  using Frames::Frames;
  base::Result<void> Text(std::string_view text) { return SendChunk(text); }
  base::Result<void> Call(std::string_view name, std::string_view arguments) {
    // Ends the text message under way, so that text after the call is not joined to the text
    // before it.
    EndMessage();
    const Described shown = Describe(name);
    acppb::TaskFrame frame;
    auto* call = frame.mutable_tool_call();
    // One fixed id is enough while a turn makes a single call; two calls in one turn would share
    // it.
    call->set_tool_call_id("c1");
    call->set_title(shown.title);
    call->set_kind(shown.kind);
    // Puts the path found in the arguments into the call's locations, so a secret in a path leaves
    // in two fields, here and in the raw input below.
    AddSubject(*call, arguments, shown.listed);
    call->set_raw_input_json(std::string(arguments));
    return SendFrame(frame);
  }
};

// Steps that run fn and end as by default.
template <class F>
class RunBy final : public TaskSteps<PlainTurn> {
 public:
  // F is deduced from the lambda, so a test can write RunBy([...]{...}) in place. DoneFor and
  // Finish are not overridden: every non-empty text fn returns fails the task.
  explicit RunBy(F fn) : fn_(std::move(fn)) {}
  base::Result<std::string> Run(const Task& task, PlainTurn& turn) override { return fn_(task, turn); }

 private:
  F fn_;
};

class RunnerTest : public ::testing::Test {
 protected:
  Runner& Make(std::string program = "/bin/agent") {
    program_ = std::move(program);
    // find reads program_ at each call, and an empty program_ means that none is runnable. A
    // second Make replaces the runner, which gives a test with several cases a fresh one for each.
    runner_ = std::make_unique<Runner>(Options{.name = "Agent",
                                               .not_installed = "agent is not installed",
                                               .find = [this] { return program_; },
                                               .tools = &host_,
                                               .tool_server = &server_});
    return *runner_;
  }

  // Takes steps written in place. The named parameter is an lvalue, so the call below picks the
  // other overload and does not recurse.
  base::Result<acppb::TaskDone> RunOne(TaskSteps<PlainTurn>&& steps,
                                       const base::Context& ctx = base::Context::Background()) {
    return RunOne(steps, ctx);
  }
  // Needs Make beforehand, as it uses runner_ unchecked. The conversation "talk" and the
  // connection "conn" are what the task's key is made from.
  base::Result<acppb::TaskDone> RunOne(TaskSteps<PlainTurn>& steps,
                                       const base::Context& ctx = base::Context::Background()) {
    connection::Call call;
    call.ConnectionID = "conn";
    acppb::TaskRequest request;
    request.set_conversation("talk");
    return runner_->RunTask(ctx, call, request,
                            [this](const acppb::TaskFrame& frame) {
                              frames_.push_back(frame);
                              return base::Ok();
                            },
                            steps);
  }

  std::string program_;
  // One tool, so that the listing is not empty and an endpoint is lent. Its Title is empty, and
  // the token test expects the call to be titled by its name, "edit".
  testing::RecordingTools host_{{{.Name = "edit", .Title = "", .InputSchema = R"({"type":"object"})",
                                  .Effect = tools::Effect::kReadWrite}}};
  FixedServer server_;
  // Declared after program_, host_ and server_ and so destroyed before them: its options point to
  // the last two, and its find reads the first.
  std::unique_ptr<Runner> runner_;
  std::vector<acppb::TaskFrame> frames_;
};

TEST_F(RunnerTest, TheEndpointTokenNeverLeavesInAFrame) {
  Make();
  const std::string token = kToken;
  auto done = RunOne(RunBy([&](const Task& task, PlainTurn& turn) -> base::Result<std::string> {
    EXPECT_NE(task.served, nullptr);
    EXPECT_EQ(task.key, runs::ConversationKey("talk", "conn"));
    EXPECT_TRUE(turn.Text("token=" + token + " and again " + token));
    // The arguments become {"path":"<token>.md","text":"x"}, which carries the token into the
    // call's location as well as its raw JSON.
    EXPECT_TRUE(turn.Call("edit", R"({"path":")" + token + R"(.md","text":"x"})"));
    // A program that echoes its environment into its failure text.
    return "error: QUORL_TOKEN=" + token;
  }));
  ASSERT_FALSE(done);
  EXPECT_TRUE(connection::IsStop(done.error()));
  // The text, the call and the failure text, which is sent as a message of its own before the task
  // fails.
  ASSERT_EQ(frames_.size(), 3u);
  for (const auto& frame : frames_) {
    // Searching the serialized bytes covers every string field of the frame, also those without an
    // assertion of their own below, such as the raw input.
    EXPECT_EQ(frame.SerializeAsString().find(token), std::string::npos) << frame.DebugString();
  }
  EXPECT_EQ(frames_[0].agent_message_chunk().text(), "token=[secret] and again [secret]");
  EXPECT_EQ(frames_[1].tool_call().title(), "edit");
  EXPECT_EQ(frames_[1].tool_call().kind(), acppb::TOOL_KIND_EDIT);
  EXPECT_EQ(frames_[1].tool_call().locations(0).path(), "[secret].md");
  EXPECT_EQ(frames_[2].agent_message_chunk().message_id(), "m2");
  EXPECT_EQ(frames_[2].agent_message_chunk().text(), "error: QUORL_TOKEN=[secret]");
}

// The end of the context runs close on the thread that ends it; a read that
// returns meanwhile must not let the caller go on (and free what close
// touches) while close is still running.
TEST(ReadWhileRunningTest, ReturnsOnlyOnceACloseUnderWayHasEnded) {
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  std::atomic<bool> entered{false}, read_returned{false}, finished{false};
  const std::function<void()> close = [&] {
    // Holds close open until the read has returned, which forces the overlap under test. Close
    // runs under the gate's lock, so ReadWhileRunning can't shut the gate and return before
    // finished is set.
    entered = true;
    while (!read_returned) std::this_thread::yield();
    finished = true;
  };
  // Declared outside the read because the thread is still inside close when the read ends; a
  // joinable thread destroyed there would terminate the program.
  std::thread canceller;
  const int result = ReadWhileRunning(ctx, close, [&] {
    // Ended from another thread once the close is registered.
    canceller = std::thread([cancel = cancel] { cancel(); });
    while (!entered) std::this_thread::yield();
    read_returned = true;
    return 7;
  });
  // Checked before the join, since the join would wait for close itself and hide an early return.
  EXPECT_TRUE(finished);
  EXPECT_EQ(result, 7);
  canceller.join();
}

TEST(RedactTest, ReachesEveryTextOfTheFrame) {
  struct Case {
    const char* name;
    std::function<void(acppb::TaskFrame&, const std::string&)> fill;
  };
  const std::string secret = "s3cr3t";
  // One case for each way a text can sit in a frame: a plain field, a repeated string, a field of
  // a repeated message, and inside JSON.
  const std::vector<Case> cases = {
      {"chunk", [](auto& f, auto& s) { f.mutable_agent_thought_chunk()->set_text("a" + s + "b" + s); }},
      {"repeated content", [](auto& f, auto& s) { f.mutable_tool_call_update()->add_content("x " + s); }},
      {"nested diff", [](auto& f, auto& s) { f.mutable_tool_call_update()->add_diffs()->set_new_text(s); }},
      {"raw input", [](auto& f, auto& s) { f.mutable_tool_call()->set_raw_input_json(R"({"k":")" + s + "\"}"); }},
  };
  for (const auto& c : cases) {
    acppb::TaskFrame frame;
    c.fill(frame, secret);
    const acppb::TaskFrame out = Redact(frame, secret);
    EXPECT_EQ(out.SerializeAsString().find(secret), std::string::npos) << c.name;
    // Finding the mask shows that the text was rewritten; a frame with the field dropped would
    // pass the check above as well.
    EXPECT_NE(out.SerializeAsString().find(connection::Secret::kMasked), std::string::npos) << c.name;
    // An empty secret must leave the frame alone: an empty search text matches at every position.
    EXPECT_EQ(Redact(frame, "").SerializeAsString(), frame.SerializeAsString()) << c.name;
  }
  acppb::TaskFrame clean;
  clean.mutable_agent_message_chunk()->set_text("nothing to hide");
  EXPECT_EQ(Redact(clean, secret).agent_message_chunk().text(), "nothing to hide");

  std::vector<acppb::TaskFrame> sent;
  const sdk::contracts::acp::Emit emit = [&](const acppb::TaskFrame& frame) {
    sent.push_back(frame);
    return base::Ok();
  };
  acppb::TaskFrame echoed;
  echoed.mutable_agent_message_chunk()->set_text("key " + secret);
  ASSERT_TRUE(MaskingEmit(emit, secret)(echoed));
  // The same frame again: masking worked on a copy, so echoed still holds the secret, and an empty
  // secret lets it through as it is.
  ASSERT_TRUE(MaskingEmit(emit, "")(echoed));
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].agent_message_chunk().text(), "key [secret]");
  EXPECT_EQ(sent[1].agent_message_chunk().text(), "key " + secret);
}

TEST(CredentialValuesTest, TakesTheValuesOfCredentialNames) {
  // The name decides, in either letter case, and not the look of the value: the path in
  // GOOGLE_CREDENTIALS counts. "12345678" has exactly the 8 bytes required, "short" has 5 and is
  // left out, and the entry without "=" has no value to take. The result keeps the order of the
  // environment.
  const std::vector<std::string> env = {
      "OPENAI_API_KEY=sk-user-key-5678", "github_token=ghp_abcdefgh", "DB_PASSWORD=hunter22!", "AWS_SECRET=12345678",
      "GOOGLE_CREDENTIALS=/home/u/key.json", "KEY=short", "EMPTY_TOKEN=", "PATH=/usr/local/bin:/usr/bin",
      "MONKEYS_DONT_COUNT", "LANG=C.UTF-8",
  };
  EXPECT_EQ(CredentialValues(env),
            (std::vector<std::string>{"sk-user-key-5678", "ghp_abcdefgh", "hunter22!", "12345678",
                                      "/home/u/key.json"}));
}

// A real child's error output as a runner reads it.
std::string StderrOf(const std::string& script, std::vector<std::string> secrets) {
  // A failed start comes back as text, so the comparison in the test fails and shows the reason.
  // The scripts must write to standard error only, as nothing here reads their standard output.
  auto child = process::Start(base::Context::Background(), {.program = "/bin/sh", .args = {"-c", script}});
  if (!child) return "start: " + child.error().Message();
  std::unique_ptr<Process> program = FromChild(std::move(*child), std::move(secrets));
  // A failed exit is the case that matters: its error output becomes the message.
  auto waited = program->Wait();
  static_cast<void>(waited);
  // Read after Wait, when the program has ended, so the text is not compared half written.
  return program->Stderr();
}

TEST(FromChildTest, MasksSecretsInTheErrorOutput) {
  const std::string token = kToken;
  const std::string key = "sk-user-key-5678";
  // The tail opens 20 bytes before the token's end.
  const size_t filler = process::kCommandTail - 20;
  struct Case {
    const char* name;
    std::string script;
    std::vector<std::string> secrets;
    std::string want;
  };
  // Two parts must be masked as one text, since neither holds the whole key. With "key-5678"
  // masked first, the longer key would leave "sk-user-[secret]", so the order given must not
  // matter. "def" ends the token too, but masking so short an ending would hide ordinary words.
  const std::vector<Case> cases = {
      {"whole", "printf 'failed: QUORL_TOKEN=%s\\n' " + token + " >&2; exit 3", {token}, "failed: QUORL_TOKEN=[secret]\n"},
      {"written in two parts", "printf 'key sk-user-' >&2; printf 'key-5678 twice %s\\n' " + key + " >&2", {key},
       "key [secret] twice [secret]\n"},
      {"one within another, the shorter given first", "printf '%s and key-5678\\n' " + key + " >&2",
       {"key-5678", key}, "[secret] and [secret]\n"},
      {"cut at the start of the tail",
       "printf %s " + token + " >&2; head -c " + std::to_string(filler) + " /dev/zero | tr '\\0' x >&2", {token},
       "[secret]" + std::string(filler, 'x')},
      {"a word like a secret's end, shorter than the shortest cut", "printf 'def: no\\n' >&2", {token}, "def: no\n"},
      {"no secret given", "printf 'plain %s\\n' " + key + " >&2", {}, "plain " + key + "\n"},
      {"an empty secret", "printf 'plain\\n' >&2", {""}, "plain\n"},
  };
  for (const auto& c : cases) {
    const std::string got = StderrOf(c.script, c.secrets);
    EXPECT_EQ(got.size(), c.want.size()) << c.name;
    // EXPECT_TRUE with a cut text keeps the long filler out of a failure message.
    EXPECT_TRUE(got == c.want) << c.name << ": " << got.substr(0, 200);
    for (const auto& secret : c.secrets) {
      if (!secret.empty() && c.want.find(secret) == std::string::npos) {
        // Looks for the secret's last 8 bytes, so a partly masked one is noticed too. Every
        // non-empty secret in the table needs 8 bytes or more: with fewer, size() - 8 wraps round
        // and substr throws.
        EXPECT_EQ(got.find(secret.substr(secret.size() - 8)), std::string::npos) << c.name;
      }
    }
  }
}

TEST_F(RunnerTest, EndingsOfATask) {
  struct Case {
    const char* name;
    std::string reason;
    bool done_for;
    bool finish_fails;
    acppb::StopReason want;  // UNSPECIFIED: a stop failure
  };
  // An empty text leads to Finish, whose error fails even a clean run. Any other text goes to
  // DoneFor first: "limit" gets a record and ends well, while "it broke" gets none and fails the
  // task.
  const std::vector<Case> cases = {
      {"clean", "", false, false, acppb::STOP_REASON_END_TURN},
      {"a failure text", "it broke", false, false, acppb::STOP_REASON_UNSPECIFIED},
      {"a text that is a record", "limit", true, false, acppb::STOP_REASON_MAX_TURN_REQUESTS},
      {"the finish fails", "", false, true, acppb::STOP_REASON_UNSPECIFIED},
  };
  // The case's run text, its record for "limit" and its finish.
  class CaseSteps final : public TaskSteps<PlainTurn> {
   public:
    // Keeps a reference, so the case must outlive the steps; here both last through the RunOne
    // call.
    explicit CaseSteps(const Case& c) : c_(c) {}
    base::Result<std::string> Run(const Task&, PlainTurn&) override { return c_.reason; }
    std::optional<acppb::TaskDone> DoneFor(std::string_view reason) const override {
      if (!c_.done_for || reason != "limit") return std::nullopt;
      acppb::TaskDone done;
      done.set_stop_reason(acppb::STOP_REASON_MAX_TURN_REQUESTS);
      return done;
    }
    base::Result<void> Finish(PlainTurn&) override {
      if (c_.finish_fails) return base::Fail(base::NewError("x"));
      return base::Ok();
    }

   private:
    const Case& c_;
  };
  for (const auto& c : cases) {
    Make();
    frames_.clear();
    auto done = RunOne(CaseSteps(c));
    if (c.want == acppb::STOP_REASON_UNSPECIFIED) {
      EXPECT_FALSE(done) << c.name;
    } else {
      ASSERT_TRUE(done) << c.name << ": " << done.error().Message();
      EXPECT_EQ(done->stop_reason(), c.want) << c.name;
      // An ending with a record sends nothing by itself: the "limit" text must not show up as a
      // message.
      EXPECT_TRUE(frames_.empty()) << c.name;
    }
  }
}

TEST_F(RunnerTest, NoProgramIsTryNextAndAnAnswerNamesIt) {
  Make("");
  auto done = RunOne(RunBy([](const Task&, PlainTurn&) -> base::Result<std::string> { return std::string(); }));
  ASSERT_FALSE(done);
  EXPECT_TRUE(connection::IsTryNext(done.error()));
  auto answer = runner_->Answer(base::Context::Background(),
                                [](const base::Context&, const std::string&) { return base::Result<Answered>(Answered{}); });
  ASSERT_FALSE(answer);
  // The step would have given a blank text, which has an error of its own; this message shows that
  // the missing program is reported instead.
  EXPECT_EQ(answer.error().Message(), "agent is not installed");
  EXPECT_TRUE(runner_->DetectConnections().empty());
}

TEST_F(RunnerTest, AnswerOutcomes) {
  struct Case {
    Answered answered;
    std::string want;  // the text, or the error's with "!" before it
  };
  // The text keeps its outer white space, which counts only in deciding whether it is blank. A
  // failure text wins over any text collected.
  const std::vector<Case> cases = {
      {{"", "\n hi \n"}, "\n hi \n"},
      {{"", " \n"}, "!the program ended the answer with no text"},
      {{"it broke", "text"}, "!it broke"},
  };
  Make();
  for (const auto& c : cases) {
    auto answer = runner_->Answer(base::Context::Background(), [&](const base::Context&, const std::string& program) {
      EXPECT_EQ(program, "/bin/agent");
      return base::Result<Answered>(c.answered);
    });
    EXPECT_EQ(answer ? *answer : "!" + answer.error().Message(), c.want);
  }
  const auto detected = runner_->DetectConnections();
  ASSERT_EQ(detected.size(), 1u);
  EXPECT_EQ(detected[0].Name, "Agent");
}

TEST_F(RunnerTest, CloseCancelsARunningTaskAndRefusesLaterOnes) {
  Make();
  // Holds Close back until the step is running; a Close that came first would refuse the task, and
  // the step would never start.
  std::promise<void> started;
  std::thread task([&] {
    auto done = RunOne(RunBy([&](const Task& task, PlainTurn&) -> base::Result<std::string> {
      started.set_value();
      // The caller's context is the background one, so only Close can end this wait.
      task.ctx.Wait();
      // An empty text means a clean run, yet the task must still fail: the cancellation is looked
      // at before the step's result.
      return std::string();
    }));
    ASSERT_FALSE(done);
    EXPECT_TRUE(connection::IsStop(done.error()));
  });
  started.get_future().wait();
  // Must come before the join, which would otherwise wait for ever on a step that only Close can
  // wake.
  EXPECT_TRUE(runner_->Close());
  task.join();
  auto later = RunOne(RunBy([](const Task&, PlainTurn&) -> base::Result<std::string> { return std::string(); }));
  ASSERT_FALSE(later);
  EXPECT_TRUE(connection::IsStop(later.error()));
  auto answer = runner_->Answer(base::Context::Background(),
                                [](const base::Context&, const std::string&) { return base::Result<Answered>(Answered{}); });
  ASSERT_FALSE(answer);
  // The program is still found, so the refusal comes from the closed runner; an answer gets it as
  // a plain message.
  EXPECT_EQ(answer.error().Message(), "the plugin is stopping");
}

}  // namespace
}  // namespace quorl::plugin::agents::runner
