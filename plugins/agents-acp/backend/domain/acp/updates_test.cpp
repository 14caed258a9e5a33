// Session updates and permission answers over a scripted agent: each call
// the session writes is answered with the lines the test gives for its
// method.
#include <gtest/gtest.h>

#include <deque>
#include <map>

#include <nlohmann/json.hpp>

#include "agents-acp/backend/domain/acp/json.h"
#include "agents-acp/backend/domain/acp/session.h"
#include "base/testing/deep_json.h"

namespace quorl::plugins::agents_acp::backend::domain::acp {
namespace {

using nlohmann::json;

// Stands in for the agent with a plain queue: Send puts the scripted lines in, Receive takes them
// out in the same order. Nothing arrives unless the session has written a request first, so a
// test's lines for a method are all waiting by the time the session reads.
class ScriptedProcess final : public Process {
 public:
  explicit ScriptedProcess(std::map<std::string, std::vector<std::string>> replies) : replies_(std::move(replies)) {}
  base::Result<void> Send(std::string_view message) override {
    json msg = json::parse(message);
    sent_->push_back(msg);
    // Only requests draw replies. A notification has no id, and the session's own answer to the
    // agent has no method; both are recorded and nothing more, or the script would answer an
    // answer.
    if (msg.contains("method") && msg.contains("id")) {
      // The id is kept as JSON text, so a number goes into the reply as a number and a string
      // would keep its quotes.
      std::string id = msg["id"].dump();
      auto it = replies_.find(msg["method"]);
      // A method without a script succeeds with an empty result, so a test need only script the
      // calls it cares about.
      std::vector<std::string> lines =
          it != replies_.end() ? it->second : std::vector<std::string>{R"({"jsonrpc":"2.0","id":$ID,"result":{}})"};
      for (std::string line : lines) {
        // Works on a copy of the line and fills in every $ID, not just the first; the script
        // itself stays as given and serves again if the method is called twice.
        for (size_t at; (at = line.find("$ID")) != std::string::npos;) line.replace(at, 3, id);
        pending_.push_back(line);
      }
    }
    return base::Ok();
  }
  base::Result<std::string> Receive() override {
    // A drained queue reads as the agent's end of output. A session still waiting for an answer
    // therefore gets an error, and the test fails instead of hanging.
    if (pending_.empty()) return base::Fail(ErrEndOfInput());
    std::string line = pending_.front();
    pending_.pop_front();
    return line;
  }
  std::string Stderr() const override { return ""; }
  std::string Dir() const override { return "/work"; }
  base::Result<void> Close() override { return base::Ok(); }

  // Shared with the launcher, because the process itself is handed over to whoever launches it and
  // a test reads the record from outside.
  std::shared_ptr<std::vector<json>> sent_ = std::make_shared<std::vector<json>>();

 private:
  std::map<std::string, std::vector<std::string>> replies_;
  std::deque<std::string> pending_;
};

// Copies its replies into each process at launch, so they must be set before Session::Open. The
// record in sent is null until then, and belongs to the latest process launched.
class ScriptedLauncher final : public Launcher {
 public:
  std::map<std::string, std::vector<std::string>> replies;
  std::shared_ptr<std::vector<json>> sent;
  base::Result<std::unique_ptr<Process>> Launch(const base::Context&, std::string_view,
                                                const std::vector<std::string>&) override {
    auto proc = std::make_unique<ScriptedProcess>(replies);
    // Taken before the move below, after which proc no longer points at the process.
    sent = proc->sent_;
    return std::unique_ptr<Process>(std::move(proc));
  }
};

// Plays the host's side of a turn: it keeps the updates and questions in order of arrival, and
// answers from lists the test fills in before the prompt runs.
class Recorder final : public Handler {
 public:
  std::vector<Update> updates;
  std::vector<std::string> allowed;
  base::Result<void> HandleUpdate(const Update& update) override {
    updates.push_back(update);
    return base::Ok();
  }
  bool IsAllowed(std::string_view tool) const override {
    return std::find(allowed.begin(), allowed.end(), tool) != allowed.end();
  }
  // The user's choice by tool call id (none: no answer), and what was asked.
  std::map<std::string, std::optional<std::string>> choices;
  std::vector<PermissionQuestion> asked;
  std::optional<std::string> AskUser(const PermissionQuestion& question) override {
    asked.push_back(question);
    auto it = choices.find(question.ToolCallID);
    // An id missing from choices and an id mapped to nullopt come out the same, as no answer.
    return it != choices.end() ? it->second : std::nullopt;
  }
};

// Wraps an update as a notification: it has no id, so the session owes no answer to it. The
// default session matches the id in kNew; passing another makes it an update for a foreign
// session. From here on the plain name Update means this function and hides the type that Recorder
// stores.
std::string Update(const json& update, std::string session = "s-1") {
  return json({{"jsonrpc", "2.0"}, {"method", "session/update"}, {"params", {{"sessionId", session}, {"update", update}}}})
      .dump();
}

// A request from the agent's side, with an id the test picks. It contains no $ID, so Send leaves
// it unchanged, and the answer can be found again by that id.
std::string Permission(int id, const json& tool_call, const json& options, std::string session = "s-1") {
  return json({{"jsonrpc", "2.0"},
               {"id", id},
               {"method", "session/request_permission"},
               {"params", {{"sessionId", session}, {"toolCall", tool_call}, {"options", options}}}})
      .dump();
}

// The answer to session/prompt that ends a turn. A script for a prompt closes with such a line, or
// the session would read on into the end of input.
constexpr const char* kEnd = R"({"jsonrpc":"2.0","id":$ID,"result":{"stopReason":"end_turn"}})";
// Offers MCP over HTTP, which a session opened with servers requires; see ServersNeedHttpSupport.
constexpr const char* kInit =
    R"({"jsonrpc":"2.0","id":$ID,"result":{"protocolVersion":1,"agentCapabilities":{"mcpCapabilities":{"http":true}}}})";
constexpr const char* kNew = R"({"jsonrpc":"2.0","id":$ID,"result":{"sessionId":"s-1"}})";

// An opened session with all it needs for one prompt. The session is declared last and so
// destroyed first, while the launcher and the handler still exist.
struct Turn {
  ScriptedLauncher launcher;
  Recorder handler;
  std::unique_ptr<Session> session;

  explicit Turn(std::vector<std::string> prompt_lines) {
    // Opening makes two calls, initialize and then session/new, each with one good answer. The
    // lines of the prompt stay out of the queue until Run sends session/prompt.
    launcher.replies = {{"initialize", {kInit}}, {"session/new", {kNew}}, {"session/prompt", std::move(prompt_lines)}};
    auto opened = Session::Open(base::Context::Background(), launcher, {"/bin/agent"}, {});
    EXPECT_TRUE(opened) << opened.error().Message();
    session = std::move(*opened);
  }
  // The handler is read while this runs, so its allowed tools and choices have to be set between
  // construction and this call.
  base::Result<StopReason> Run() { return session->Prompt(base::Context::Background(), {"go"}, handler); }
  // The answers the session wrote to the agent's requests.
  std::vector<json> Answers() const {
    std::vector<json> out;
    for (const json& m : *launcher.sent) {
      // What the session writes is either a call, which has a method, or an answer, which has
      // none. The order of writing is kept, so answers can be compared with the requests by
      // position.
      if (!m.contains("method")) out.push_back(m);
    }
    return out;
  }
};

// Of the ten lines before the end, four reach the handler. The other six are dropped without
// ending the turn: an image, an empty text, a plan whose entries are no list, an unknown kind, an
// update for session s-2 and a line that is no JSON.
TEST(UpdatesTest, ChunksPlansAndUnknownKinds) {
  Turn turn({Update({{"sessionUpdate", "agent_message_chunk"}, {"messageId", "m-9"}, {"content", {{"type", "text"}, {"text", "hi"}}}}),
             Update({{"sessionUpdate", "agent_message_chunk"}, {"content", {{"type", "text"}, {"text", "there"}}}}),
             Update({{"sessionUpdate", "agent_message_chunk"}, {"content", {{"type", "image"}, {"data", "AAAA"}}}}),
             Update({{"sessionUpdate", "agent_message_chunk"}, {"content", {{"type", "text"}, {"text", ""}}}}),
             Update({{"sessionUpdate", "agent_thought_chunk"}, {"content", {{"type", "text"}, {"text", "hmm"}}}}),
             Update({{"sessionUpdate", "plan"},
                     {"entries", {{{"content", "read"}, {"priority", "high"}, {"status", "in_progress"}}}}}),
             Update({{"sessionUpdate", "plan"}, {"entries", "not a list"}}),
             Update({{"sessionUpdate", "available_commands_update"}, {"availableCommands", json::array()}}),
             Update({{"sessionUpdate", "agent_message_chunk"}, {"content", {{"type", "text"}, {"text", "other"}}}}, "s-2"),
             "not json at all",
             kEnd});
  auto reason = turn.Run();
  ASSERT_TRUE(reason) << reason.error().Message();
  EXPECT_EQ(reason->Text, "end_turn");
  auto& u = turn.handler.updates;
  // Stops the test here on a wrong count, since the lines below index into the list.
  ASSERT_EQ(u.size(), 4u);
  EXPECT_EQ(u[0].Chunk, (Chunk{"m-9", "hi"}));
  // A chunk without a messageId is still delivered, with an empty id.
  EXPECT_EQ(u[1].Chunk, (Chunk{"", "there"}));
  EXPECT_EQ(u[2].Thought, (Chunk{"", "hmm"}));
  ASSERT_TRUE(u[3].Plan);
  ASSERT_EQ(u[3].Plan->Entries.size(), 1u);
  EXPECT_EQ(u[3].Plan->Entries[0], (PlanEntry{"read", "high", "in_progress"}));
}

// Agents report a call to a served tool in different shapes, and each must come out as the bare
// tool name. An empty name marks a call that is not to one of the served tools.
TEST(UpdatesTest, ServedToolsAreRecognisedInEachForm) {
  json args = {{"query", "river"}};
  struct Case {
    const char* what;
    json update;
    std::string name;
    std::optional<json> arguments;
  };
  // The prefix is cut, so mcp__quorl__search gives search. In the server and tool form the
  // arguments are the inner object, but for another server the whole rawInput stays as the
  // arguments, since nothing in it was recognised. A null rawInput counts as no arguments.
  std::vector<Case> cases = {
      {"claude meta", {{"_meta", {{"claudeCode", {{"toolName", "mcp__quorl__search"}}}}}, {"rawInput", args}}, "search", args},
      {"server and tool", {{"rawInput", {{"server", "quorl"}, {"tool", "search"}, {"arguments", args}}}}, "search", args},
      {"other server",
       {{"rawInput", {{"server", "elsewhere"}, {"tool", "search"}}}},
       "",
       json{{"server", "elsewhere"}, {"tool", "search"}}},
      {"name with prefix", {{"name", "mcp__quorl__note_read"}, {"rawInput", args}}, "note_read", args},
      {"plain name", {{"name", "search"}}, "search", std::nullopt},
      {"agent's own", {{"title", "Run ls"}, {"kind", "execute"}, {"rawInput", nullptr}}, "", std::nullopt},
  };
  std::vector<std::string> lines;
  int n = 0;
  for (Case& c : cases) {
    json u = c.update;
    u["sessionUpdate"] = "tool_call";
    // Gives the cases the ids c0 to c5, so no two of them are taken for the same call.
    u["toolCallId"] = "c" + std::to_string(n++);
    lines.push_back(Update(u));
  }
  // Two calls that must yield no update: one lacks its toolCallId, the other has a string where
  // the claudeCode object belongs. The size check after the run would count them if they came
  // through.
  lines.push_back(Update({{"sessionUpdate", "tool_call"}, {"title", "no id"}}));
  lines.push_back(Update({{"sessionUpdate", "tool_call"}, {"toolCallId", "bad"}, {"_meta", {{"claudeCode", "x"}}}}));
  lines.push_back(kEnd);
  Turn turn(lines);
  ASSERT_TRUE(turn.Run());
  ASSERT_EQ(turn.handler.updates.size(), cases.size());
  // Lines are delivered in script order, so update i belongs to case i.
  for (size_t i = 0; i < cases.size(); ++i) {
    const ToolUpdate& t = *turn.handler.updates[i].Tool;
    EXPECT_EQ(t.Name, cases[i].name) << cases[i].what;
    EXPECT_TRUE(t.IsStart) << cases[i].what;
    if (cases[i].arguments) {
      ASSERT_TRUE(t.Arguments) << cases[i].what;
      // Arguments holds JSON text; parsing it first makes the comparison independent of spacing
      // and key order.
      EXPECT_EQ(json::parse(*t.Arguments), *cases[i].arguments) << cases[i].what;
    } else {
      EXPECT_FALSE(t.Arguments) << cases[i].what;
    }
  }
  // Index 5 is the agent's own call, the one case that gives a kind.
  EXPECT_EQ(turn.handler.updates[5].Tool->Kind, "execute");
}

// A later update on a call carries only what it names: the null title reads as absent, not as an
// empty one. Of three content entries one becomes a diff, because the second has an empty path and
// the third is no diff. A null oldText turns into an empty string.
TEST(UpdatesTest, ToolUpdateCarriesOutputAndDiffs) {
  Turn turn({Update({{"sessionUpdate", "tool_call_update"},
                     {"toolCallId", "c1"},
                     {"status", "completed"},
                     {"title", nullptr},
                     {"rawOutput", {{"hits", 2}}},
                     {"content",
                      {{{"type", "diff"}, {"path", "a.md"}, {"oldText", nullptr}, {"newText", "new"}},
                       {{"type", "diff"}, {"path", ""}, {"newText", "dropped"}},
                       {{"type", "content"}, {"content", {{"type", "text"}, {"text", "x"}}}}}}}),
             kEnd});
  ASSERT_TRUE(turn.Run());
  ASSERT_EQ(turn.handler.updates.size(), 1u);
  const ToolUpdate& t = *turn.handler.updates[0].Tool;
  EXPECT_FALSE(t.IsStart);
  EXPECT_EQ(t.Status, "completed");
  EXPECT_FALSE(t.Title);
  EXPECT_EQ(json::parse(t.Output.value()), (json{{"hits", 2}}));
  ASSERT_EQ(t.Diffs.size(), 1u);
  EXPECT_EQ(t.Diffs[0], (Diff{"a.md", "", "new"}));
}

// Builds the option list in the order given, which lets a test put a tempting option first. The id
// doubles as the name.
json Options(std::vector<std::pair<std::string, std::string>> kinds) {
  json out = json::array();
  for (auto& [id, kind] : kinds) out.push_back({{"optionId", id}, {"name", id}, {"kind", kind}});
  return out;
}

// An answer is picked by the option's kind, not its place or id. A lent tool gets allow_once;
// everything else gets reject_once, or reject_always where that is the only refusal offered. With
// no fitting option the request gets an error, never allow_always.
TEST(PermissionTest, OnlyLentToolsAreAllowedAndOnlyOnce) {
  // The always-allow option comes first, so code that simply took the first option, or the first
  // that allows, would fail here.
  json all = Options({{"yes-always", "allow_always"}, {"yes", "allow_once"}, {"no", "reject_once"}, {"never", "reject_always"}});
  json search_call = {{"toolCallId", "c1"}, {"_meta", {{"claudeCode", {{"toolName", "mcp__quorl__search"}}}}}};
  struct Case {
    const char* what;
    std::string line;
    std::optional<std::string> option;  // none: the -32000 error
  };
  // No choices are set in this test, so a request that is not granted finds no user answer and
  // falls through to refusal. Case 104 shows that a lent tool is refused rather than allowed for
  // good: its options are allow_always and reject_always, and the latter is chosen.
  std::vector<Case> cases = {
      {"lent tool", Permission(101, search_call, all), "yes"},
      {"agent's own", Permission(102, {{"toolCallId", "x1"}, {"kind", "execute"}}, all), "no"},
      {"only always refusal", Permission(103, {{"toolCallId", "x2"}}, Options({{"ok", "allow_once"}, {"never", "reject_always"}})), "never"},
      {"lent tool without allow once",
       Permission(104, search_call, Options({{"yes-always", "allow_always"}, {"never", "reject_always"}})), "never"},
      {"no refusal at all", Permission(105, {{"toolCallId", "x3"}}, Options({{"yes-always", "allow_always"}})), std::nullopt},
      {"other session", Permission(106, search_call, all, "s-2"), "no"},
      {"name kept from an earlier update", Permission(107, {{"toolCallId", "c9"}}, all), "yes"},
      {"undecodable", Permission(108, "nonsense", all), std::nullopt},
  };
  std::vector<std::string> lines;
  // Request 107 names only the call c9, so its tool has to be remembered from here. The second
  // update has no name and must not wipe the one kept. Both lines have to come before the
  // requests.
  lines.push_back(Update({{"sessionUpdate", "tool_call"}, {"toolCallId", "c9"}, {"name", "mcp__quorl__search"}}));
  lines.push_back(Update({{"sessionUpdate", "tool_call_update"}, {"toolCallId", "c9"}, {"status", "in_progress"}}));
  for (const Case& c : cases) lines.push_back(c.line);
  lines.push_back(kEnd);
  Turn turn(lines);
  turn.handler.allowed = {"search"};
  ASSERT_TRUE(turn.Run());
  auto answers = turn.Answers();
  // One answer for each request, no more and no fewer, even for those refused with an error.
  ASSERT_EQ(answers.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    // Request ids run on from 101 in case order, so case 6 expects the answer to 107.
    EXPECT_EQ(answers[i]["id"], 101 + int(i)) << cases[i].what;
    if (cases[i].option) {
      EXPECT_EQ(answers[i]["result"],
                (json{{"outcome", {{"outcome", "selected"}, {"optionId", *cases[i].option}}}}))
          << cases[i].what;
    } else {
      // Reached by 105, which offers no refusal, and 108, whose toolCall is a string and cannot be
      // read.
      EXPECT_EQ(answers[i]["error"], (json{{"code", -32000}, {"message", "quorl grants no permission for this request"}}))
          << cases[i].what;
    }
  }
}

// A request the turn does not grant goes to the user, who may choose any
// option offered but the always-allow one; anything else is refused.
TEST(PermissionTest, TheUserChoosesForTheAgentsOwnActions) {
  json all = Options({{"yes-always", "allow_always"}, {"yes", "allow_once"}, {"no", "reject_once"}, {"never", "reject_always"}});
  json lent = {{"toolCallId", "c1"}, {"name", "mcp__quorl__search"}};
  // A call with a title and a kind but no tool name, so it cannot match the lent tool and has to
  // go to the user.
  auto own = [](const char* id) { return json{{"toolCallId", id}, {"title", std::string("Run ") + id}, {"kind", "execute"}}; };
  struct Case {
    const char* what;
    std::string line;
    std::string option;
    bool is_asked;
  };
  // A choice counts only if it is among the options shown to the user. Picking yes-always in 204
  // or the unknown id in 205 therefore ends as no, the same as giving no answer in 206.
  std::vector<Case> cases = {
      {"denied", Permission(201, own("x1"), all), "no", true},
      {"allowed once", Permission(202, own("x2"), all), "yes", true},
      {"always refused", Permission(203, own("x3"), all), "never", true},
      {"always-allow is not on offer", Permission(204, own("x4"), all), "no", true},
      {"an option not offered", Permission(205, own("x5"), all), "no", true},
      {"no answer", Permission(206, own("x6"), all), "no", true},
      {"lent tool: granted, not asked", Permission(207, lent, all), "yes", false},
      {"other session: not asked", Permission(208, own("x8"), all, "s-2"), "no", false},
  };
  std::vector<std::string> lines;
  for (const Case& c : cases) lines.push_back(c.line);
  lines.push_back(kEnd);
  Turn turn(lines);
  turn.handler.allowed = {"search"};
  // The choice for x8 is yes although its case expects no: were the user asked about another
  // session's request, the wrong answer would show.
  turn.handler.choices = {{"x1", "no"},         {"x2", "yes"},   {"x3", "never"}, {"x4", "yes-always"},
                          {"x5", "elsewhere"}, {"x6", std::nullopt}, {"x8", "yes"}};
  ASSERT_TRUE(turn.Run());
  auto answers = turn.Answers();
  ASSERT_EQ(answers.size(), cases.size());
  std::vector<std::string> asked;
  for (const auto& q : turn.handler.asked) asked.push_back(q.ToolCallID);
  std::vector<std::string> want_asked;
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(answers[i]["result"]["outcome"]["optionId"], cases[i].option) << cases[i].what;
    // Reads the call id back out of the request, so the expected questions follow the table: x1 to
    // x6, in that order.
    if (cases[i].is_asked) want_asked.push_back(json::parse(cases[i].line)["params"]["toolCall"]["toolCallId"]);
  }
  EXPECT_EQ(asked, want_asked);
  // The question carries the agent's title and its options, without the always-allow one.
  ASSERT_FALSE(turn.handler.asked.empty());
  const PermissionQuestion& first = turn.handler.asked[0];
  EXPECT_EQ(first.Title, "Run x1");
  std::vector<std::string> offered;
  for (const auto& o : first.Options) offered.push_back(o.ID + ":" + o.Kind + ":" + o.Name);
  // Three of the four options remain, in the agent's order and with id, kind and name unchanged.
  EXPECT_EQ(offered, (std::vector<std::string>{"yes:allow_once:yes", "no:reject_once:no", "never:reject_always:never"}));
}

// The agent asks while session/new is still waiting for its answer, when there is no handler to
// consult. Opening must refuse the request and go on reading until kNew arrives.
TEST(PermissionTest, OutsideAPromptIsRefused) {
  ScriptedLauncher launcher;
  launcher.replies = {{"initialize", {kInit}},
                      {"session/new",
                       {Permission(7, {{"toolCallId", "c1"}, {"name", "search"}}, Options({{"yes", "allow_once"}, {"no", "reject_once"}})),
                        kNew}}};
  auto session = Session::Open(base::Context::Background(), launcher, {"/bin/agent"}, {});
  ASSERT_TRUE(session) << session.error().Message();
  // The session has written initialize at index 0, session/new at 1 and then this answer; at()
  // throws if it never came.
  json answer = launcher.sent->at(2);
  EXPECT_EQ(answer["result"]["outcome"]["optionId"], "no");
}

// The first line has the right digits but as a string, and the second repeats id 1, which belonged
// to initialize. Both must be passed over; taking either would give refusal or max_tokens as the
// reason.
TEST(SessionReadTest, AnswersAreMatchedOnTheExactId) {
  Turn turn({R"({"jsonrpc":"2.0","id":"$ID","result":{"stopReason":"refusal"}})",
             R"({"jsonrpc":"2.0","id":1,"result":{"stopReason":"max_tokens"}})",
             R"({"jsonrpc":"2.0","id":$ID,"result":{"stopReason":"end_turn"}})"});
  auto reason = turn.Run();
  ASSERT_TRUE(reason);
  EXPECT_EQ(reason->Text, "end_turn");
}

// A listing can come from configOptions or from the models block. When both are present only the
// options count, so the model x from the block must not appear.
TEST(SessionReadTest, ConfigOptionsAndTheOlderModelsBlock) {
  struct Case {
    const char* what;
    json result;
    Listing listing;
  };
  // Options may mix plain values with named groups. The group More is flattened: its member b
  // follows a in the listing, and the group's own name is lost.
  json grouped = {{"id", "model"},
                  {"category", "model"},
                  {"type", "select"},
                  {"currentValue", "a"},
                  {"options", {{{"value", "a"}, {"name", "A"}}, {{"name", "More"}, {"options", {{{"value", "b"}, {"name", "B"}}}}}}}};
  // The value high has no name, so the listing shows the value itself as its title.
  json thought = {{"id", "effort"},
                  {"category", "thought_level"},
                  {"type", "select"},
                  {"currentValue", "low"},
                  {"options", {{{"value", "low"}, {"name", "Low"}}, {{"value", "high"}}}}};
  json legacy = {{"availableModels", {{{"modelId", "x"}, {"name", "X"}}}}, {"currentModelId", "x"}};
  std::vector<Case> cases = {
      {"options", {{"sessionId", "s"}, {"configOptions", {grouped, thought}}},
       {{{"a", "A"}, {"b", "B"}}, "a", {{"low", "Low"}, {"high", "high"}}, "low"}},
      {"both: only the option", {{"sessionId", "s"}, {"configOptions", {grouped}}, {"models", legacy}},
       {{{"a", "A"}, {"b", "B"}}, "a", {}, ""}},
      {"older block", {{"sessionId", "s"}, {"models", legacy}}, {{{"x", "X"}}, "x", {}, ""}},
  };
  for (const Case& c : cases) {
    ScriptedLauncher launcher;
    launcher.replies = {{"initialize", {kInit}},
                        {"session/new", {json({{"jsonrpc", "2.0"}, {"id", 2}, {"result", c.result}}).dump()}}};
    auto session = Session::Open(base::Context::Background(), launcher, {"/bin/agent"}, {});
    ASSERT_TRUE(session) << c.what << ": " << session.error().Message();
    EXPECT_EQ((*session)->GetListing(), c.listing) << c.what;
  }
}

// Opening fails on an answer of the wrong shape, on an empty session id and on an error from the
// agent; in the last case the agent's own message is passed on.
TEST(SessionReadTest, UnreadableAnswersFailOpen) {
  struct Case {
    std::string new_session;
    std::string error;
  };
  for (const Case& c : std::vector<Case>{
           {R"({"jsonrpc":"2.0","id":2,"result":{"sessionId":"s","configOptions":[{"id":"m","category":"model","type":"select","currentValue":5}]}})",
            "read the session of agent: "},
           {R"({"jsonrpc":"2.0","id":2,"result":{"sessionId":""}})", "agent opened a session with no id"},
           {R"({"jsonrpc":"2.0","id":2,"error":{"code":-1,"message":"no sessions today"}})",
            "agent answered session/new with: no sessions today"},
       }) {
    ScriptedLauncher launcher;
    launcher.replies = {{"initialize", {kInit}}, {"session/new", {c.new_session}}};
    // The messages call this program agent: both the directory and the extension are dropped from
    // the path.
    auto session = Session::Open(base::Context::Background(), launcher, {"/opt/bin/agent.sh"}, {});
    ASSERT_FALSE(session);
    // Only the start is compared, since the first message goes on with the reader's own account of
    // what it could not read.
    EXPECT_TRUE(session.error().Message().starts_with(c.error)) << session.error().Message();
  }
}

// The agent does not mention mcpCapabilities, which counts as no HTTP support. Being given a
// server is then an error, not something to drop quietly.
TEST(SessionReadTest, ServersNeedHttpSupport) {
  ScriptedLauncher launcher;
  launcher.replies = {{"initialize", {R"({"jsonrpc":"2.0","id":1,"result":{"agentCapabilities":{}}})"}}};
  auto session = Session::Open(base::Context::Background(), launcher, {"/bin/agent"}, {{"quorl", "http://x", "t"}});
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error().Message(), "the agent takes no MCP server over HTTP: agent");
  // An empty command has its own error, whatever the launcher would have done with it.
  auto none = Session::Open(base::Context::Background(), launcher, {}, {});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), "no command starts the agent");
}

// The reason is looked for in the tail of the agent's output: the text after an error: mark in
// either letter case, else the last line that is not blank. A mark with nothing after it is
// skipped, so last words wins in the fourth case. A blank tail leaves the given error as it was.
TEST(FailureMessageTest, PicksTheReason) {
  base::Error exited = base::NewError("agent exited before answering initialize");
  struct Case {
    const char* tail;
    const char* want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"", "agent exited before answering initialize"},
           {"  \n ", "agent exited before answering initialize"},
           {"warning: slow\nERROR: no key given\n", "no key given"},
           {"warning: slow\nerror:   \nlast words\n", "last words"},
           {"error: x", "x"},
           {"just one line", "just one line"},
       }) {
    EXPECT_EQ(WriteFailureMessage(exited, c.tail).Message(), c.want) << c.tail;
  }
}

TEST(ProgramNameTest, BaseNameWithoutExtension) {
  EXPECT_EQ(GetProgramName("/usr/bin/gemini"), "gemini");
  EXPECT_EQ(GetProgramName("/opt/qwen.cmd"), "qwen");
  EXPECT_EQ(GetProgramName("amp-acp"), "amp-acp");
}

// With no levels, both levels and level are left out of the JSON, while models and current are
// written even when empty. Reading back must give an equal listing, and a value that is no object
// is refused.
TEST(ListingTest, JsonFormRoundTrips) {
  Listing listing{{{"a", "A"}}, "a", {{"low", "Low"}}, "low"};
  EXPECT_EQ(json::parse(WriteListing(listing)),
            json::parse(R"({"models":[{"id":"a","name":"A"}],"current":"a","levels":[{"name":"low","title":"Low"}],"level":"low"})"));
  EXPECT_EQ(json::parse(WriteListing({{}, "", {}, ""})), json::parse(R"({"models":[],"current":""})"));
  auto back = ReadListing(WriteListing(listing));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, listing);
  EXPECT_FALSE(ReadListing("[1]"));
}

// What the agent writes is read no deeper than base's bound.
TEST(WireTest, TextNestedTooDeeplyIsNoValue) {
  for (const auto& c : base::testing::DeepJsonCases()) {
    EXPECT_FALSE(wire::Parse(R"({"jsonrpc":"2.0","method":"session/update","params":)" + c.Text() + "}")) << c.name;
  }
  // The params value sits inside the message object, so the whole text nests one level deeper than
  // the value. This one must still parse, which keeps the bound from being drawn too tight.
  EXPECT_TRUE(wire::Parse(R"({"jsonrpc":"2.0","method":"session/update","params":)" +
                          base::testing::NestedJson(false, 255) + "}"));
}

}  // namespace
}  // namespace quorl::plugins::agents_acp::backend::domain::acp
