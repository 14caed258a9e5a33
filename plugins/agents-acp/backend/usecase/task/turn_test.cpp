/*
 * Feeds hand-made agent updates to a Turn and checks the frames it passes to its sender, then
 * tries Questions behind AskUser and on its own. The fixture's sender stores frames in the order
 * they were sent, so the tests pick them out by index after checking how many there are.
 * Everything runs on one thread: answers are given from inside the sender or before Wait is
 * called, so the tests also need an answer to be kept until somebody waits for it.
 */
#include "agents-acp/backend/usecase/task/turn.h"

#include <gtest/gtest.h>

#include <tuple>

namespace quorl::plugins::agents_acp::backend::usecase::task {
namespace {

namespace acp = domain::acp;
namespace tools = plugin::sdk::tools;

// Holds one Turn with two lent tools and a sender that records its frames. The order of the fields
// matters, since turn_ refers to the ones above it.
class TurnTest : public ::testing::Test {
 protected:
  // Runs after turn_ has been built. The tools still reach it because Turn keeps a reference to
  // listed_ and not a copy. note_write has no title, so that the fallback to the name can be seen.
  TurnTest() {
    listed_["search"] = tools::ToolInfo{.Name = "search", .Title = "Search the vault", .Effect = tools::Effect::kReadOnly};
    listed_["note_write"] = tools::ToolInfo{.Name = "note_write", .Effect = tools::Effect::kReadWrite};
  }

  // A failed assertion leaves only this helper and the test body goes on, which is why the tests
  // assert the number of frames before they index them.
  void Handle(acp::Update update) { ASSERT_TRUE(turn_.HandleUpdate(update)); }
  static acp::Update Chunk(std::string text, std::string id = "") { return {.Chunk = acp::Chunk{id, text}}; }
  static acp::Update Thought(std::string text) { return {.Thought = acp::Chunk{"", text}}; }
  static acp::Update Tool(acp::ToolUpdate t) { return {.Tool = std::move(t)}; }

  // Message and thought ids go into one list in frame order, so a test sees how the two kinds
  // share the numbering.
  std::vector<std::string> MessageIds() const {
    std::vector<std::string> out;
    for (const auto& f : frames_) {
      if (f.has_agent_message_chunk()) out.push_back(f.agent_message_chunk().message_id());
      if (f.has_agent_thought_chunk()) out.push_back(f.agent_thought_chunk().message_id());
    }
    return out;
  }

  // Must stay above turn_, which holds a reference to it and so has to be destroyed first.
  std::map<std::string, tools::ToolInfo> listed_;
  std::vector<acppb::TaskFrame> frames_;
  // Empty means that sending works. Once set, the sender refuses each frame with it and records
  // nothing.
  base::Error fail_;
  // The sender reads fail_ at each call, so a test can make it fail after the turn was built.
  Turn turn_{listed_, [this](const acppb::TaskFrame& f) -> base::Result<void> {
               if (fail_) return base::Fail(fail_);
               frames_.push_back(f);
               return base::Ok();
             }};
};

// Chunks in a row belong to one message, here m1 twice. The thought ends that message and is
// counted with the next one as t2, and chunk "c" then gets the same number as m2. An id given by
// the agent goes through unchanged.
TEST_F(TurnTest, MessagesWithoutIdsAreNumbered) {
  Handle(Chunk("a"));
  Handle(Chunk("b"));
  Handle(Thought("hmm"));
  Handle(Chunk("c"));
  Handle(Chunk("own", "agent-7"));
  EXPECT_EQ(MessageIds(), (std::vector<std::string>{"m1", "m1", "t2", "m2", "agent-7"}));
}

// With no chunk before it, the thought has no message to end, so the number stays 1 for both.
TEST_F(TurnTest, AThoughtFirstIsOfTheFirstMessage) {
  Handle(Thought("first"));
  Handle(Chunk("then"));
  EXPECT_EQ(MessageIds(), (std::vector<std::string>{"t1", "m1"}));
}

// The third entry has a priority and a status outside the known words. It is kept in its place
// with both unspecified, not dropped.
TEST_F(TurnTest, PlansKeepOrderAndMapTheirWords) {
  Handle({.Plan = acp::Plan{{{"read", "high", "pending"}, {"write", "medium", "in_progress"}, {"ship", "urgent", "done"}}}});
  ASSERT_EQ(frames_.size(), 1u);
  const auto& e = frames_[0].plan().entries();
  ASSERT_EQ(e.size(), 3);
  EXPECT_EQ(e[0].content(), "read");
  EXPECT_EQ(e[0].priority(), acppb::PLAN_ENTRY_PRIORITY_HIGH);
  EXPECT_EQ(e[0].status(), acppb::PLAN_ENTRY_STATUS_PENDING);
  EXPECT_EQ(e[1].priority(), acppb::PLAN_ENTRY_PRIORITY_MEDIUM);
  EXPECT_EQ(e[1].status(), acppb::PLAN_ENTRY_STATUS_IN_PROGRESS);
  EXPECT_EQ(e[2].priority(), acppb::PLAN_ENTRY_PRIORITY_UNSPECIFIED);
  EXPECT_EQ(e[2].status(), acppb::PLAN_ENTRY_STATUS_UNSPECIFIED);
}

// IsStart is false, but c1 was not seen before, so the frame must be a full tool call: an update
// would refer to a call the host does not know.
TEST_F(TurnTest, AnUpdateOfAnUnknownCallStartsIt) {
  Handle(Tool({.ID = "c1", .IsStart = false, .Title = "Run", .Kind = "execute", .Status = "in_progress"}));
  ASSERT_EQ(frames_.size(), 1u);
  ASSERT_TRUE(frames_[0].has_tool_call());
  EXPECT_EQ(frames_[0].tool_call().kind(), acppb::TOOL_KIND_EXECUTE);
  EXPECT_EQ(frames_[0].tool_call().status(), acppb::TOOL_CALL_STATUS_IN_PROGRESS);
  EXPECT_EQ(frames_[0].tool_call().title(), "Run");
}

// One update that both starts and completes the call gives two frames, the call itself and an
// update that carries the output. The later in_progress adds no third frame, as a finished call is
// not reopened.
TEST_F(TurnTest, ACallFinishedAtOnceIsShownThenIgnored) {
  Handle(Tool({.ID = "c1", .IsStart = true, .Title = "ls", .Kind = "weird", .Status = "completed", .Output = R"({"ok":1})"}));
  Handle(Tool({.ID = "c1", .Status = "in_progress"}));
  ASSERT_EQ(frames_.size(), 2u);
  EXPECT_EQ(frames_[0].tool_call().status(), acppb::TOOL_CALL_STATUS_COMPLETED);
  EXPECT_EQ(frames_[0].tool_call().kind(), acppb::TOOL_KIND_OTHER);
  ASSERT_TRUE(frames_[1].has_tool_call_update());
  EXPECT_EQ(frames_[1].tool_call_update().status(), acppb::TOOL_CALL_STATUS_COMPLETED);
  EXPECT_EQ(frames_[1].tool_call_update().raw_output_json(), R"({"ok":1})");
  // Title and kind went out with the first frame and have not changed since.
  EXPECT_FALSE(frames_[1].tool_call_update().has_title());
  EXPECT_FALSE(frames_[1].tool_call_update().has_kind());
}

// For a listed name the host's description wins over the agent's: "search" is read-only, so its
// kind is read although the agent said execute, and note_write is read-write, so its kind is edit
// although the agent said read.
TEST_F(TurnTest, HostToolsAreShownAsTheHostDescribesThem) {
  std::string args = R"({"query":"river","path":"notes/a.md"})";
  Handle(Tool({.ID = "h1", .IsStart = true, .Name = "search", .Title = "mcp__quorl__search", .Kind = "execute",
               .Arguments = args}));
  Handle(Tool({.ID = "h2", .IsStart = true, .Name = "note_write", .Kind = "read", .Arguments = R"({"path":"b.md"})"}));
  Handle(Tool({.ID = "own", .IsStart = true, .Title = "grep", .Kind = "search", .Arguments = args}));
  ASSERT_EQ(frames_.size(), 3u);
  const auto& search = frames_[0].tool_call();
  EXPECT_EQ(search.title(), "Search the vault");
  EXPECT_EQ(search.kind(), acppb::TOOL_KIND_READ);
  EXPECT_EQ(search.status(), acppb::TOOL_CALL_STATUS_PENDING);
  // The query of the arguments becomes the content and their path the location, while the raw
  // input keeps the whole text.
  EXPECT_EQ(std::vector<std::string>(search.content().begin(), search.content().end()), std::vector<std::string>{"river"});
  ASSERT_EQ(search.locations_size(), 1);
  EXPECT_EQ(search.locations(0).path(), "notes/a.md");
  EXPECT_EQ(search.raw_input_json(), args);
  EXPECT_EQ(frames_[1].tool_call().title(), "note_write");
  EXPECT_EQ(frames_[1].tool_call().kind(), acppb::TOOL_KIND_EDIT);
  // The same arguments without a listed name: the agent's title and kind stand, and the path is
  // not taken as a location.
  const auto& own = frames_[2].tool_call();
  EXPECT_EQ(own.title(), "grep");
  EXPECT_EQ(own.kind(), acppb::TOOL_KIND_SEARCH);
  EXPECT_EQ(own.content_size(), 1);
  EXPECT_EQ(own.locations_size(), 0);
}

// The second update repeats the title and kind and gives no status, so its frame has none of the
// three. The third changes the title and status but not the kind, and only the changed ones are
// set.
TEST_F(TurnTest, UpdatesSendOnlyWhatChanged) {
  Handle(Tool({.ID = "c1", .IsStart = true, .Title = "Edit", .Kind = "edit"}));
  Handle(Tool({.ID = "c1", .Title = "Edit", .Kind = "edit"}));
  Handle(Tool({.ID = "c1", .Title = "Edit a.md", .Kind = "edit", .Status = "in_progress"}));
  Handle(Tool({.ID = "c1", .Status = "failed", .Diffs = {{"a.md", "old", "new"}}}));
  ASSERT_EQ(frames_.size(), 4u);
  const auto& same = frames_[1].tool_call_update();
  EXPECT_FALSE(same.has_title());
  EXPECT_FALSE(same.has_kind());
  EXPECT_FALSE(same.has_status());
  const auto& renamed = frames_[2].tool_call_update();
  EXPECT_EQ(renamed.title(), "Edit a.md");
  EXPECT_FALSE(renamed.has_kind());
  EXPECT_EQ(renamed.status(), acppb::TOOL_CALL_STATUS_IN_PROGRESS);
  const auto& failed = frames_[3].tool_call_update();
  EXPECT_EQ(failed.status(), acppb::TOOL_CALL_STATUS_FAILED);
  ASSERT_EQ(failed.diffs_size(), 1);
  EXPECT_EQ(failed.diffs(0).new_text(), "new");
}

// The second update has no name, yet c1 is still known as the host's "search", so the agent's new
// title and kind are not passed on.
TEST_F(TurnTest, ANameSeenOnceStays) {
  Handle(Tool({.ID = "c1", .IsStart = true, .Name = "search"}));
  Handle(Tool({.ID = "c1", .Title = "something else", .Kind = "execute", .Status = "completed"}));
  ASSERT_EQ(frames_.size(), 2u);
  EXPECT_FALSE(frames_[1].tool_call_update().has_title());
  EXPECT_FALSE(frames_[1].tool_call_update().has_kind());
}

// Permission goes by the keys of listed_. A word for a kind, such as "execute", or an empty name
// is not among them.
TEST_F(TurnTest, OnlyLentToolsAreAllowed) {
  EXPECT_TRUE(turn_.IsAllowed("search"));
  EXPECT_TRUE(turn_.IsAllowed("note_write"));
  EXPECT_FALSE(turn_.IsAllowed("execute"));
  EXPECT_FALSE(turn_.IsAllowed(""));
}

TEST_F(TurnTest, ASenderFailureIsTold) {
  fail_ = base::NewError("the host went away");
  auto sent = turn_.HandleUpdate(Chunk("x"));
  ASSERT_FALSE(sent);
  // The failure has to be recognizable by its type, with the sender's own error and text still
  // reachable through it.
  const auto* err = base::As<SendError>(sent.error());
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Cause(), fail_);
  EXPECT_EQ(sent.error().Message(), "the host went away");
}

const Asker kPage{"page", "c1"};

// Fills in the two fields that identify an asker, so a test can answer as anyone.
plugin::sdk::connection::Call CallFrom(const Asker& asker) {
  plugin::sdk::connection::Call call;
  call.Caller = asker.caller;
  call.ConnectionID = asker.connection;
  return call;
}
plugin::sdk::connection::Call FromPage() { return CallFrom(kPage); }

// A question put to the user goes out as a frame named by a fresh id and
// waits for the answer of that id: a second answer, one for another id, or
// one after the task gave up is not taken.
TEST(QuestionsTest, AQuestionWaitsForItsOwnAnswer) {
  std::map<std::string, tools::ToolInfo> listed;
  std::vector<acppb::TaskFrame> frames;
  Questions questions;
  const base::Context ctx = base::Context::Background();
  // The sender answers while AskUser is still sending. The question must therefore be open before
  // its frame goes out, and the choice must be kept until the wait begins.
  Turn turn(listed, [&](const acppb::TaskFrame& f) -> base::Result<void> {
    frames.push_back(f);
    if (!f.has_permission_request()) return base::Ok();
    acppb::PermissionAnswer other;
    other.set_request_id(f.permission_request().request_id() + "x");
    other.set_option_id("yes");
    EXPECT_FALSE(questions.Answer(FromPage(), other));
    acppb::PermissionAnswer answer;
    answer.set_request_id(f.permission_request().request_id());
    answer.set_option_id("no");
    EXPECT_TRUE(questions.Answer(FromPage(), answer));
    // The first answer has not been collected yet, but it already settles the question.
    EXPECT_FALSE(questions.Answer(FromPage(), answer));
    return base::Ok();
  }, UserQuestions{&questions, &ctx, kPage});
  // Shows the call first, so the turn has a title for x1 when the question comes with an empty
  // one.
  ASSERT_TRUE(turn.HandleUpdate({.Tool = acp::ToolUpdate{.ID = "x1", .IsStart = true, .Title = "Remove the build folder"}}));
  auto chosen = turn.AskUser({.ToolCallID = "x1", .Title = "", .Options = {{"yes", "Allow", "allow_once"}, {"no", "Deny", "reject_once"}}});
  EXPECT_EQ(chosen, std::optional<std::string>("no"));
  ASSERT_EQ(frames.size(), 2u);
  const auto& asked = frames[1].permission_request();
  EXPECT_EQ(asked.tool_call_id(), "x1");
  // Without a title of its own the question names the call as shown.
  EXPECT_EQ(asked.title(), "Remove the build folder");
  ASSERT_EQ(asked.options_size(), 2);
  EXPECT_EQ(asked.options(1).name(), "Deny");
  // AskUser has returned by now, so its question no longer waits and the old id is refused.
  acppb::PermissionAnswer late;
  late.set_request_id(asked.request_id());
  EXPECT_FALSE(questions.Answer(FromPage(), late));

  // The task's end ends the wait: no choice.
  auto [ended, cancel] = base::WithCancel(base::Context::Background());
  // Cancelling inside the sender ends the context after the frame went out but before the wait,
  // with no need for a second thread or a delay.
  Turn stopped(listed, [&](const acppb::TaskFrame&) -> base::Result<void> {
    cancel();
    return base::Ok();
  }, UserQuestions{&questions, &ended, kPage});
  EXPECT_EQ(stopped.AskUser({.ToolCallID = "x2", .Title = "t", .Options = {{"no", "Deny", "reject_once"}}}), std::nullopt);
  // Without a user to ask, the turn asks nobody.
  Turn alone(listed, [&](const acppb::TaskFrame& f) -> base::Result<void> {
    frames.push_back(f);
    return base::Ok();
  });
  // The count shows that no frame is sent either: a question without a user to answer it must not
  // appear at the host.
  const size_t before = frames.size();
  EXPECT_EQ(alone.AskUser({.ToolCallID = "x3", .Title = "t", .Options = {{"no", "Deny", "reject_once"}}}), std::nullopt);
  EXPECT_EQ(frames.size(), before);
}

// A question is its task's: an answer that names its id but comes from
// another caller, or through another connection than the task's, is not
// taken and leaves the question waiting for its own asker; so is a task's
// answer naming the question of another task.
TEST(QuestionsTest, OnlyTheTasksAskerAnswersItsQuestion) {
  Questions questions;
  const Asker other_task{"plugin:acme", "c2"};
  const std::string first = questions.Open(kPage);
  const std::string second = questions.Open(other_task);
  struct Case {
    std::string name;
    Asker from;
    std::string id;
  };
  // The first two rows each get one half of the asker wrong, so a check of only the caller or only
  // the connection would fail here. The last two use an asker that is valid for the other
  // question.
  const Case cases[] = {
      {"another caller", {"plugin:acme", "c1"}, first},
      {"another connection", {"page", "c2"}, first},
      {"no caller", {"", "c1"}, first},
      {"the other task's asker", other_task, first},
      {"this task's asker, the other task's id", kPage, second},
  };
  for (const Case& c : cases) {
    acppb::PermissionAnswer answer;
    answer.set_request_id(c.id);
    // No question below is answered with "allow", so a refused answer that was stored by mistake
    // would show up there as a wrong option.
    answer.set_option_id("allow");
    EXPECT_FALSE(questions.Answer(CallFrom(c.from), answer)) << c.name;
  }
  // Each question still waits for, and takes, its own asker's answer.
  for (const auto& [id, asker, option] :
       {std::tuple{first, kPage, std::string("no")}, std::tuple{second, other_task, std::string("yes")}}) {
    acppb::PermissionAnswer answer;
    answer.set_request_id(id);
    answer.set_option_id(option);
    EXPECT_TRUE(questions.Answer(CallFrom(asker), answer)) << id;
    // The answer came before this wait. The background context never ends, so Wait can return only
    // because the answer was kept.
    auto chosen = questions.Wait(base::Context::Background(), id);
    ASSERT_TRUE(chosen) << chosen.error().Message();
    EXPECT_EQ(*chosen, option);
  }
}

}  // namespace
}  // namespace quorl::plugins::agents_acp::backend::usecase::task
