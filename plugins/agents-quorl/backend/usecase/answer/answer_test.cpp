/*
 * Drives an Answerer through whole tasks against in-process fakes and checks what leaves it on
 * both sides. Each test scripts model turns in FakeChat, sets tool results or errors, then calls
 * Fixture::Run, which collects the emitted frames. Lines flattens those frames into text, so one
 * comparison covers their content and order. The turns recorded by FakeChat show what the model
 * was sent, and that is also how kept conversation turns are observed, since History is private to
 * the answerer. Scripted turns are used up in order across runs of one fixture, so a Push between
 * two runs feeds the second.
 */
#include "agents-quorl/backend/usecase/answer/answer.h"

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "agents-quorl/backend/usecase/ports/testing/fakes.h"
#include "base/signal.h"
#include "base/testing/fake_clock.h"
#include "plugin/sdk/connection/client.h"
#include "plugin/sdk/connection/connection.h"

namespace quorl::plugins::agents_quorl::backend::usecase::answer {
namespace {

namespace connection = plugin::sdk::connection;
namespace pb = acp::pb;
using ports::testing::FakeChat;
using ports::testing::FakeModels;
using ports::testing::FakeTools;
using ports::testing::ScriptedTurn;

// An empty about still yields one content entry in the frame, printed by Lines as a bare "
// about=", while an empty path yields no location at all.
conversation::ToolCall CallOf(std::string id, std::string name, std::string arguments, std::string about = "",
                              std::string path = "") {
  return {.ID = std::move(id), .Name = std::move(name), .Arguments = std::move(arguments),
          .About = std::move(about), .Path = std::move(path)};
}

// The answerer holds plain pointers to the store, fakes and clock, so they are declared before it:
// members are destroyed in reverse order, and the answerer goes first.
struct Fixture {
  domain::settings::Store store;
  FakeChat chat;
  FakeModels models;
  FakeTools tools;
  base::testing::FakeClock clock;
  std::unique_ptr<Answerer> answerer;
  std::vector<pb::TaskFrame> frames;
  base::Error send_err;

  Fixture() {
    // The bar in "w|1" is deliberate input: a choice text uses the bar as its separator, so this
    // row can only be named in escaped form. The row "bare" has no model field and serves as the
    // one that exists but cannot be chosen.
    models.connections = {{.ID = "w|1", .Name = "Work", .ModelField = "model"},
                          {.ID = "bare", .Name = "Bare", .ModelField = ""}};
    // note_write has an empty title, so its frames fall back to the tool's name; the two
    // IsReadOnly values lead to different kinds in the frames.
    tools.tools = {{.Name = "note_read", .Title = "Read note", .Parameters = "{}", .IsReadOnly = true},
                   {.Name = "note_write", .Title = "", .Parameters = "{}", .IsReadOnly = false}};
    auto made = Answerer::New({.store = &store, .chat = &chat, .models = &models, .tools = &tools, .clock = &clock});
    // An EXPECT, because the fatal ASSERT macros return from the function and cannot be used in a
    // constructor.
    EXPECT_TRUE(made);
    answerer = std::move(*made);
  }

  static connection::Call CallWith(std::optional<std::string> model) {
    connection::Call call{.ConnectionID = "assistant-row"};
    // Without a model the call carries no options at all, which is a different input from an
    // option with an unusable text.
    if (model) call.Options = std::map<std::string, std::string>{{"model", *model}};
    return call;
  }

  // The default "w%7C1|m1" names row "w|1" and model "m1": %7C is the escaped bar of the row id,
  // and the remaining bar separates the two.
  base::Result<pb::TaskDone> Run(const pb::TaskRequest& request, std::optional<std::string> model = "w%7C1|m1",
                                 const base::Context& ctx = base::Context::Background()) {
    return answerer->RunTask(ctx, CallWith(std::move(model)), request, [&](const pb::TaskFrame& frame) {
      // A refused frame is not recorded, so frames holds just what the caller accepted. send_err
      // is read at each frame and can be set any time before Run.
      if (send_err) return base::Result<void>(base::Fail(send_err));
      frames.push_back(frame);
      return base::Result<void>();
    });
  }
};

pb::TaskRequest Prompt(std::string prompt, std::string conversation = "") {
  pb::TaskRequest request;
  request.set_prompt(std::move(prompt));
  request.set_conversation(std::move(conversation));
  return request;
}

// The frames as short lines, so one expectation shows the whole order.
std::vector<std::string> Lines(const std::vector<pb::TaskFrame>& frames) {
  std::vector<std::string> out;
  for (const auto& f : frames) {
    if (f.has_agent_message_chunk()) {
      out.push_back("chunk " + f.agent_message_chunk().message_id() + " " + f.agent_message_chunk().text());
    } else if (f.has_tool_call()) {
      const auto& c = f.tool_call();
      std::string line = "call " + c.tool_call_id() + " " + c.title() + " kind=" + std::to_string(c.kind()) +
                         " status=" + std::to_string(c.status()) + " input=" + c.raw_input_json();
      for (const auto& content : c.content()) line += " about=" + content;
      for (const auto& location : c.locations()) line += " at=" + location.path();
      out.push_back(line);
    } else if (f.has_tool_call_update()) {
      out.push_back("update " + f.tool_call_update().tool_call_id() +
                    " status=" + std::to_string(f.tool_call_update().status()));
    } else {
      // Any other frame kind still takes up a line, so an unexpected frame breaks the comparison
      // instead of going unnoticed.
      out.push_back("other");
    }
  }
  return out;
}

TEST(AnswererTest, RunsAToolThenStreamsTheAnswer) {
  Fixture f;
  f.store.Configure({{"temperature", "0.3"}, {"maxTokens", "64"}});
  f.chat.Push({.calls = {CallOf("call-7", "note_read", R"({"path":"a.md"})", "a.md", "a.md")}});
  // The empty piece in the middle must not become a frame; the expected lines go straight from
  // "Hel" to "lo".
  f.chat.Push({.pieces = {"Hel", "", "lo"}});
  f.tools.results["note_read"] = {.Text = "the text of a"};
  auto request = Prompt("read a");
  request.set_vault_id("v1");
  (*request.mutable_tool_context())["focus"] = "a.md";

  auto done = f.Run(request);
  ASSERT_TRUE(done) << done.error().Message();
  EXPECT_EQ(done->stop_reason(), pb::STOP_REASON_END_TURN);
  // The number in the message id follows the model turn, not the chunk: both chunks belong to the
  // second turn and read message-2, although the first turn sent no text. The tool's frames come
  // first because its result is needed before the second turn can be asked.
  EXPECT_EQ(Lines(f.frames), (std::vector<std::string>{
                                 R"(call call-7 Read note kind=1 status=2 input={"path":"a.md"} about=a.md at=a.md)",
                                 "update call-7 status=3",
                                 "chunk message-2 Hel",
                                 "chunk message-2 lo",
                             }));
  auto turns = f.chat.Turns();
  ASSERT_EQ(turns.size(), 2u);
  EXPECT_EQ(turns[0].Model, (conversation::Model{"w|1", "model", "m1"}));
  EXPECT_EQ(turns[0].Temperature, 0.3);
  EXPECT_EQ(turns[0].MaxTokens, 64);
  EXPECT_EQ(turns[0].Tools.size(), 2u);
  // The second turn repeats the whole exchange so far: the prompt, the assistant message with its
  // call, and the tool's result tied to that call by its id.
  const auto& second = turns[1].Messages;
  ASSERT_EQ(second.size(), 3u);  // no system text: the tools ask for none
  EXPECT_EQ(second[0].Role, "user");
  EXPECT_EQ(second[1].ToolCalls.size(), 1u);
  EXPECT_EQ(second[2], (conversation::Message{.Role = "tool", .Text = "the text of a", .ToolCallID = "call-7"}));
  auto calls = f.tools.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].scope.VaultID, "v1");
  EXPECT_EQ(calls[0].scope.ConnectionID, "assistant-row");
  EXPECT_EQ(calls[0].scope.Context.at("focus"), "a.md");
}

TEST(AnswererTest, ToolOutcomesReachTheModelAndTheFrames) {
  struct Case {
    std::string name;
    conversation::ToolCall call;
    // No result leaves the fake's table without an entry, and the fake would then answer "ok". The
    // error text expected for "nope" therefore has to come from the answerer itself.
    std::optional<conversation::ToolResult> result;
    std::string frame;
    std::string update;
    std::string model_reads;
  };
  // Status 2 opens a call, then 3 reports success and 4 an error-flagged result. The failed tool's
  // text goes to the model as it is, and the task carries on to the next turn in all three cases.
  const Case cases[] = {
      {"a tool the host did not list", CallOf("c1", "nope", "{}"), std::nullopt,
       "call c1 nope kind=9 status=2 input={} about=", "update c1 status=4", R"(error: there is no tool "nope")"},
      {"a failed tool", CallOf("c2", "note_write", "{}"), conversation::ToolResult{"error: no room", true},
       "call c2 note_write kind=2 status=2 input={} about=", "update c2 status=4", "error: no room"},
      {"blank arguments", CallOf("c3", "note_read", " \n"), conversation::ToolResult{"fine", false},
       "call c3 Read note kind=1 status=2 input={} about=", "update c3 status=3", "fine"},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.chat.Push({.calls = {c.call}});
    f.chat.Push({.pieces = {"ok"}});
    if (c.result) f.tools.results[c.call.Name] = *c.result;
    auto done = f.Run(Prompt("go", "conv"));
    ASSERT_TRUE(done) << c.name << ": " << done.error().Message();
    auto lines = Lines(f.frames);
    ASSERT_GE(lines.size(), 2u) << c.name;
    EXPECT_EQ(lines[0], c.frame) << c.name;
    EXPECT_EQ(lines[1], c.update) << c.name;
    EXPECT_EQ(f.frames[1].tool_call_update().raw_output_json(), c.model_reads) << c.name;
    auto turns = f.chat.Turns();
    ASSERT_EQ(turns.size(), 2u) << c.name;
    EXPECT_EQ(turns[1].Messages.back().Text, c.model_reads) << c.name;
    // Messages[1] is the assistant message sent back to the model. Blank arguments are replaced
    // there as well, so " \n" reads "{}" in the history, in the frame and in the call to the host.
    EXPECT_EQ(turns[1].Messages[1].ToolCalls.at(0).Arguments, c.call.Arguments == " \n" ? "{}" : c.call.Arguments)
        << c.name;
    if (c.call.Name == "nope") {
      EXPECT_TRUE(f.tools.Calls().empty()) << c.name;
    }
    if (c.call.Arguments == " \n") {
      EXPECT_EQ(f.tools.Calls().at(0).arguments, "{}") << c.name;
    }
  }
}

TEST(AnswererTest, StopsAtTheStepLimitAndAtTheLengthLimit) {
  {
    Fixture f;
    f.store.Configure({{"maxSteps", "2"}});
    // The repeat answers once the script runs out, so a task that overran the limit would go on
    // calling tools and show up in the counts below rather than end on an empty reply.
    f.chat.SetRepeat({.calls = {CallOf("again", "note_read", "{}")}});
    f.chat.Push({.calls = {CallOf("first", "note_read", "{}")}});
    f.chat.Push({.calls = {CallOf("second", "note_read", "{}")}});
    auto done = f.Run(Prompt("loop", "conv"));
    ASSERT_TRUE(done) << done.error().Message();
    EXPECT_EQ(done->stop_reason(), pb::STOP_REASON_MAX_TURN_REQUESTS);
    EXPECT_EQ(f.chat.Turns().size(), 2u);
    EXPECT_EQ(f.tools.Calls().size(), 2u);
    // The memory ends with the second turn's tool message.
    f.chat.Push({.pieces = {"done"}});
    ASSERT_TRUE(f.Run(Prompt("more", "conv")));
    auto kept = f.chat.Turns().back().Messages;
    // Six messages: the prompt "loop", two pairs of assistant call and tool result, and the new
    // prompt. Index 4 is thus the result of "second".
    ASSERT_EQ(kept.size(), 6u);
    EXPECT_EQ(kept[4].ToolCallID, "second");
    EXPECT_EQ(kept[5].Text, "more");
  }
  {
    Fixture f;
    // A cut reply that carries both text and a call. The call must not run, and it is dropped from
    // the kept message too, so the next task does not send the model a call that has no result.
    f.chat.Push({.pieces = {"partial"}, .calls = {CallOf("c", "note_read", "{}")}, .is_cut = true});
    auto done = f.Run(Prompt("long", "conv"));
    ASSERT_TRUE(done) << done.error().Message();
    EXPECT_EQ(done->stop_reason(), pb::STOP_REASON_MAX_TOKENS);
    EXPECT_TRUE(f.tools.Calls().empty());
    f.chat.Push({.pieces = {"x"}});
    ASSERT_TRUE(f.Run(Prompt("next", "conv")));
    auto kept = f.chat.Turns().back().Messages;
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept[1], (conversation::Message{.Role = "assistant", .Text = "partial"}));
  }
}

TEST(AnswererTest, ANameOfNoUsableModelAsksForOne) {
  struct Case {
    std::string name;
    std::optional<std::string> option;
  };
  // In "w|1|m1" the first bar already ends the row id, which leaves a row "w" that does not exist.
  // The other cases fail on the option's form, on the row lookup, or on the row's empty model
  // field.
  const Case cases[] = {
      {"no option", std::nullopt},
      {"an option without a bar", "m1"},
      {"an unknown connection", "other|m1"},
      {"the id unescaped", "w|1|m1"},
      {"a connection without a model field", "bare|m1"},
  };
  for (const auto& c : cases) {
    Fixture f;
    auto done = f.Run(Prompt("hi"), c.option);
    ASSERT_FALSE(done) << c.name;
    EXPECT_TRUE(connection::IsStop(done.error())) << c.name;
    EXPECT_EQ(connection::GetReason(done.error()), connection::Reason::kInvalidRequest) << c.name;
    // The user is told in the conversation itself, and the task still ends with a stop error. No
    // model turn is spent on it.
    EXPECT_EQ(Lines(f.frames), (std::vector<std::string>{"chunk message-1 Choose a model."})) << c.name;
    EXPECT_TRUE(f.chat.Turns().empty()) << c.name;
  }
}

TEST(AnswererTest, FailuresBeforeAndDuringTheModelCall) {
  using connection::Reason;
  // A non-empty text marks an error that comes back as a plain one, neither stop nor try-next. For
  // the rest, is_try_next picks between the two kinds, and reason is checked with it.
  struct Case {
    std::string name;
    base::Error list_err, tools_err, chat_err;
    bool is_try_next = false;
    Reason reason = Reason::kUnavailable;
    std::string text;  // the error's text, when it is returned as it is
    std::vector<std::string> frames;
  };
  // Only a failed listing of connections is try-next, and it sends no frame. When every row
  // failed, the expected reason is that of the last failure in the list, here the rate limit of
  // "b"; an empty list falls back to kUnavailable and stays silent. A failure of no known kind
  // adds no explanation, but the piece "par" has already gone out and stays.
  const Case cases[] = {
      {"the connections cannot be listed", base::NewError("down"), {}, {}, true, Reason::kUnavailable, "", {}},
      {"the tools cannot be listed", {}, base::NewError("list the tools of the host: gone"), {}, false,
       Reason::kUnavailable, "the tools of the host: list the tools of the host: gone", {}},
      {"every row failed",
       {},
       {},
       base::MakeError<connection::AllFailedError>(std::vector<connection::Failure>{
           {"a", "key rejected", Reason::kKeyRejected}, {"b", "rate limited", Reason::kRateLimited}}),
       false,
       Reason::kRateLimited,
       "",
       {"chunk message-failure The model could not be asked: every connection failed: a: key rejected; b: rate "
        "limited."}},
      {"every row failed, none listed", {}, {},
       base::MakeError<connection::AllFailedError>(std::vector<connection::Failure>{}), false, Reason::kUnavailable,
       "", {}},
      {"a row stopped the call", {}, {},
       base::MakeError<connection::StoppedError>(connection::Failure{"a", "payment", Reason::kPaymentRequired}), false,
       Reason::kPaymentRequired, "",
       {"chunk message-failure The model could not be asked: a stopped the request: payment."}},
      {"no connection serves the chat", {}, {}, connection::ErrNoConnection(), false, Reason::kInvalidRequest, "",
       {"chunk message-1 Choose a model."}},
      {"another failure", {}, {}, base::NewError("connection: the stream ended before the call did"), false,
       Reason::kUnavailable, "", {"chunk message-1 par"}},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.models.list_err = c.list_err;
    f.tools.list_err = c.tools_err;
    // The two listing failures end the task before the chat is asked, so nothing is scripted for
    // them; a turn pushed here would be left over for the second run.
    if (c.chat_err) {
      ScriptedTurn turn{.err = c.chat_err};
      if (c.name == "another failure") turn.pieces = {"par"};
      f.chat.Push(turn);
    }
    auto done = f.Run(Prompt("hi", "conv"));
    ASSERT_FALSE(done) << c.name;
    if (!c.text.empty()) {
      EXPECT_EQ(done.error().Message(), c.text) << c.name;
      EXPECT_FALSE(connection::IsStop(done.error()) || connection::IsTryNext(done.error())) << c.name;
    } else {
      EXPECT_EQ(connection::IsTryNext(done.error()), c.is_try_next) << c.name;
      EXPECT_EQ(connection::IsStop(done.error()), !c.is_try_next) << c.name;
      EXPECT_EQ(connection::GetReason(done.error()), c.reason) << c.name;
    }
    EXPECT_EQ(Lines(f.frames), c.frames) << c.name;
    // A failed task keeps nothing.
    f.chat.Push({.pieces = {"x"}});
    f.models.list_err = {};
    f.tools.list_err = {};
    ASSERT_TRUE(f.Run(Prompt("again", "conv"))) << c.name;
    // One message means just the new prompt: neither the failed task's prompt nor its partial text
    // was kept.
    EXPECT_EQ(f.chat.Turns().back().Messages.size(), 1u) << c.name;
  }
}

TEST(AnswererTest, RepeatedOrMissingCallIdsGetIdsOfTheirOwnInTheFrames) {
  Fixture f;
  f.chat.Push({.calls = {CallOf("call_0", "note_read", "{}"), CallOf("", "note_read", "{}")}});
  f.chat.Push({.calls = {CallOf("call_0", "note_read", "{}"), CallOf("", "note_read", "{}")}});
  f.chat.Push({.pieces = {"done"}});
  auto done = f.Run(Prompt("go"));
  ASSERT_TRUE(done) << done.error().Message();
  std::vector<std::string> ids;
  for (const auto& frame : f.frames) {
    if (frame.has_tool_call()) ids.push_back(frame.tool_call().tool_call_id());
  }
  // The suffix is the call's position in the whole task, counted from 0 across turns. Position 0
  // keeps "call_0", the empty id at 1 becomes "#1", the repeated "call_0" at 2 becomes "call_0#2",
  // and the empty one at 3 becomes "#3".
  EXPECT_EQ(ids, (std::vector<std::string>{"call_0", "#1", "call_0#2", "#3"}));
  // The model reads its own ids back.
  const auto turns = f.chat.Turns();  // a copy: the messages are read from it
  const auto& messages = turns.back().Messages;
  EXPECT_EQ(messages[messages.size() - 2].ToolCallID, "call_0");
  EXPECT_EQ(messages.back().ToolCallID, "");
}

TEST(AnswererTest, ASendErrorEndsTheTaskWithIt) {
  Fixture f;
  f.send_err = base::NewError("the caller went away");
  f.chat.Push({.pieces = {"a", "b"}});
  auto done = f.Run(Prompt("hi"));
  ASSERT_FALSE(done);
  // The caller's own error comes back, not one wrapped as a model failure, although it travels
  // through the chat's stream on its way.
  EXPECT_EQ(done.error(), f.send_err);
}

TEST(AnswererTest, ACancellationPassesThroughUnchanged) {
  // Mid-stream, and while a tool runs (no update frame follows the tool).
  for (bool in_tool : {false, true}) {
    Fixture f;
    auto [ctx, cancel] = base::WithCancel(base::Context::Background());
    if (in_tool) {
      f.chat.Push({.calls = {CallOf("c1", "note_read", "{}")}});
      // The fake tool still returns "ok" after the cancel, so the answerer has to look at the
      // context after the call; otherwise an update frame would report a success.
      f.tools.before_call = [&](const base::Context&) { cancel(); };
    } else {
      f.chat.Push({.pieces = {"a"}, .before = [&](const base::Context&) { cancel(); }});
    }
    auto done = f.Run(Prompt("hi", "conv"), "w%7C1|m1", ctx);
    ASSERT_FALSE(done);
    EXPECT_TRUE(base::Is(done.error(), base::ErrCanceled())) << done.error().Message();
    EXPECT_FALSE(connection::IsStop(done.error()) || connection::IsTryNext(done.error()));
    for (const auto& line : Lines(f.frames)) EXPECT_FALSE(line.starts_with("update")) << line;
  }
}

TEST(AnswererTest, CloseCancelsRunningTasksAndRefusesNewOnes) {
  Fixture f;
  base::Signal entered;
  f.chat.Push({.calls = {CallOf("c1", "note_read", "{}")}});
  f.tools.before_call = [&](const base::Context& ctx) {
    // The signal fires from inside the tool, so Close meets a task that is really running. Without
    // it, Close could come first and the task would be refused instead of cancelled. The Wait
    // after it ends only when the task's context does.
    entered.Fire();
    ctx.Wait();
  };
  auto running = std::async(std::launch::async, [&] { return f.Run(Prompt("hi")); });
  ASSERT_TRUE(entered.Wait(base::Context::Background()));
  ASSERT_TRUE(f.answerer->Close());
  auto done = running.get();
  ASSERT_FALSE(done);
  EXPECT_TRUE(base::Is(done.error(), base::ErrCanceled())) << done.error().Message();

  // Touched only after running.get(): the task's thread appends to frames without a lock.
  f.frames.clear();
  auto refused = f.Run(Prompt("after"));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(connection::IsStop(refused.error()));
  EXPECT_EQ(connection::GetReason(refused.error()), connection::Reason::kUnavailable);
  EXPECT_TRUE(f.frames.empty());
}

TEST(AnswererTest, TheFirstMessagesAreTheToolsTextAndThePromptWithItsNotes) {
  Fixture f;
  f.tools.tools[0].Instructions = {"Read first.", "Cite paths."};
  // "Cite paths." is shared by both tools and appears once in the system text, at its first
  // position.
  f.tools.tools[1].Instructions = {"Cite paths.", "Write last."};
  f.chat.Push({.pieces = {"x"}});
  auto request = Prompt("Summarise.");
  auto* first = request.add_context_notes();
  first->set_path("a/one.md");
  first->set_title(R"(The "one")");
  first->set_text("alpha");
  auto* second = request.add_context_notes();
  second->set_path("two.md");
  second->set_title("Two");
  second->set_text("beta\n");
  ASSERT_TRUE(f.Run(request));
  auto messages = f.chat.Turns().at(0).Messages;
  ASSERT_EQ(messages.size(), 2u);
  // Quotes in a note's title are escaped, while its text is passed on unchanged, including the
  // trailing line break of "beta".
  EXPECT_EQ(messages[0], (conversation::Message{.Role = "system", .Text = "Read first. Cite paths. Write last."}));
  EXPECT_EQ(messages[1].Text,
            "Summarise.\n\nAttached note \"The \\\"one\\\"\" (a/one.md):\nalpha"
            "\n\nAttached note \"Two\" (two.md):\nbeta\n");
}

TEST(AnswererTest, KeepsEightConversationsForThirtyMinutes) {
  Fixture f;
  f.chat.SetRepeat({.pieces = {"answer"}});
  // Looking is itself a task: each use adds a prompt and an answer to the conversation and renews
  // its time. That is why "c8" reads 2 first and 4 the next time.
  auto kept_of = [&](const std::string& conversation) {
    EXPECT_TRUE(f.Run(Prompt("again", conversation)));
    return f.chat.Turns().back().Messages.size() - 1;  // without the new prompt
  };
  // A second task of one conversation sends the first one's turns.
  ASSERT_TRUE(f.Run(Prompt("first", "c0")));
  EXPECT_EQ(kept_of("c0"), 2u);
  // An empty id keeps nothing.
  ASSERT_TRUE(f.Run(Prompt("first", "")));
  EXPECT_EQ(kept_of(""), 0u);

  // c0 is the least recently used once c1..c8 follow it.
  for (int i = 1; i <= 8; ++i) {
    // Each conversation gets its own second, so which one was used least recently is never a tie
    // here.
    f.clock.Advance(std::chrono::seconds(1));
    ASSERT_TRUE(f.Run(Prompt("first", "c" + std::to_string(i))));
  }
  EXPECT_EQ(kept_of("c0"), 0u);  // forgotten; this task keeps it anew and drops c1
  EXPECT_EQ(kept_of("c1"), 0u);
  EXPECT_EQ(kept_of("c8"), 2u);

  // 30 minutes idle: forgotten; a minute less: kept.
  f.clock.Advance(std::chrono::minutes(29));
  EXPECT_EQ(kept_of("c8"), 4u);
  // The look at 29 minutes renewed the time, so this is a full 30 minutes of idling, and exactly
  // 30 already counts as expired.
  f.clock.Advance(std::chrono::minutes(30));
  EXPECT_EQ(kept_of("c8"), 0u);
}

}  // namespace
}  // namespace quorl::plugins::agents_quorl::backend::usecase::answer
