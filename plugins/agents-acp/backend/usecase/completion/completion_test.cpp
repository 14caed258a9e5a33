#include "agents-acp/backend/usecase/completion/completion.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "agents-acp/backend/internal/adapter/launcher/launcher.h"
#include "agents-acp/backend/testing/stub.h"
#include "base/testing/temp_tree.h"

namespace quorl::plugins::agents_acp::backend::usecase::completion {
namespace {

using nlohmann::json;

// One streamed piece of an answer in the protocol's own shape, ready to be put in a scenario's
// turn.
json Chunk(std::string text) {
  return {{"update", {{"sessionUpdate", "agent_message_chunk"}, {"content", {{"type", "text"}, {"text", text}}}}}};
}

class FixedListings final : public Listings {
 public:
  domain::acp::Listing GetListing(const base::Context&, const domain::agents::Agent&) override {
    // The models cover the title's cases: no name, so the ID is used; a name with two slashes; and
    // a leading slash that must not split.
    return {.Models = {{"a/b", ""}, {"m2", "Vendor/Model/X"}, {"/edge", ""}},
            .Current = "a/b",
            .Levels = {{"low", "Low"}, {"high", "High"}},
            .Level = "low"};
  }
};

class CompletionTest : public ::testing::Test {
 protected:
  // Members are initialised in the order they are declared, so the folder exists before the stub
  // names files in it, and the stub before the launcher copies its environment. The completion is
  // declared last and so destroyed first, since it holds pointers to the settings, launcher and
  // listings.
  CompletionTest()
      : stub_(tree_.Path().string()),
        launcher_(internal::adapter::launcher::Options{.env = stub_.Environment(), .temp_root = tree_.Path().string()}) {
    completion_ = *Completion::New({.Settings = &settings_,
                                    .Launcher = &launcher_,
                                    .Listings = &listings_,
                                    .LookPath = [](std::string_view) -> base::Result<std::string> {
                                      return testing::StubProgram();
                                    }});
  }

  // The second message is left without a role, so the requests also cover a message that does not
  // name one.
  base::Result<llm::pb::CompleteRequest> Ask() {
    llm::pb::CompleteRequest request;
    auto* system = request.add_messages();
    system->set_role("system");
    system->set_text("Be brief.");
    request.add_messages()->set_text("2+2?");
    return request;
  }

  // Folds the result into one string so that a table can compare it: the answer's text,
  // "try-next", or "stop" and the reason. The scenario is written first because the agent starts
  // inside Complete.
  std::string Outcome(const json& turn) {
    stub_.Write({{"prompts", {turn}}});
    connection::Call call;
    call.Type = "acp";
    call.Fields = std::map<std::string, std::string>{{"program", "stub"}};
    auto got = completion_->Complete(base::Context::Background(), call, *Ask());
    if (got) return got->text();
    if (connection::IsTryNext(got.error())) return "try-next";
    return "stop " + std::string(connection::ReasonText(connection::GetReason(got.error())));
  }

  base::testing::TempTree tree_;
  testing::Stub stub_;
  internal::adapter::launcher::Launcher launcher_;
  domain::settings::Settings settings_;
  FixedListings listings_;
  std::unique_ptr<Completion> completion_;
};

TEST_F(CompletionTest, AnswersAndFailures) {
  // Four chunks of a quarter each: exactly the limit (a line of the
  // protocol holds less than the whole answer).
  const std::string quarter(kAnswerLimit / 4, 'x');
  // A quarter is 1,048,576 bytes, so a burst of four gives 4,194,304, the limit itself. The next
  // case adds a single "y" to go over it.
  const json full = {{"burst", 4}, {"text", quarter}};
  struct Case {
    std::string name;
    json turn;
    std::string want;
  };
  // Trimming applies to the joined text: "  fo" and "ur \n" make "  four \n" and then "four". The
  // refusal case has text as well, which shows that the stop reason decides and not the lack of an
  // answer.
  const std::vector<Case> cases = {
      {"end turn, trimmed", {Chunk("  fo"), Chunk("ur \n"), {{"stop", "end_turn"}}}, "four"},
      {"max tokens keeps the text", {Chunk("part"), {{"stop", "max_tokens"}}}, "part"},
      {"refusal", {Chunk("no"), {{"stop", "refusal"}}}, "stop unavailable"},
      {"empty answer", {{{"stop", "end_turn"}}}, "stop unavailable"},
      {"exactly the limit", {full, {{"stop", "end_turn"}}}, std::string(kAnswerLimit, 'x')},
      {"one byte over", {full, Chunk("y"), {{"stop", "end_turn"}}}, "stop unavailable"},
  };
  for (const Case& c : cases) {
    const std::string got = Outcome(c.turn);
    // A plain truth check with a shortened text keeps a failure from printing megabytes, as an
    // equality check would.
    EXPECT_TRUE(got == c.want) << c.name << ": " << got.substr(0, 64) << " (" << got.size() << " bytes)";
  }
  // The answer was asked with both texts and no MCP server.
  const auto sessions = stub_.Calls("session/new");
  ASSERT_FALSE(sessions.empty());
  // The newest session is checked, and the list must be present and empty, not left out.
  EXPECT_EQ(sessions.back()["params"]["mcpServers"], json::array());
}

TEST_F(CompletionTest, PermissionsAreRefused) {
  // The agent asks for permission in the middle of its turn, is refused, and still goes on to
  // answer. A refusal must not fail the completion.
  stub_.Write({{"prompts",
                {{{{"permission",
                    {{"toolCall", {{"toolCallId", "t1"}, {"title", "write"}}},
                     {"options", {{{"optionId", "ok"}, {"name", "Allow"}, {"kind", "allow_once"}},
                                  {{"optionId", "no"}, {"name", "Reject"}, {"kind", "reject_once"}}}}}}},
                  Chunk("done"),
                  {{"stop", "end_turn"}}}}}});
  connection::Call call;
  call.Type = "acp";
  call.Fields = std::map<std::string, std::string>{{"program", "stub"}};
  auto got = completion_->Complete(base::Context::Background(), call, *Ask());
  ASSERT_TRUE(got) << got.error().Message();
  const auto events = stub_.Events("permission");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_NE(events[0].dump().find("no"), std::string::npos) << events[0];
  // Searched with its quotes, so only a whole JSON string "ok" counts and not those letters inside
  // another word.
  EXPECT_EQ(events[0].dump().find("\"ok\""), std::string::npos) << events[0];
}

TEST_F(CompletionTest, ProgramFieldAndListings) {
  connection::Call call;
  call.Type = "acp";
  // With no fields the program reads as empty, which is the call's own mistake and therefore an
  // invalid request rather than a try-next.
  EXPECT_EQ(connection::GetReason(completion_->Complete(base::Context::Background(), call, *Ask()).error()),
            connection::Reason::kInvalidRequest);
  call.Fields = std::map<std::string, std::string>{{"program", "stub"}};
  auto models = completion_->ListModels(base::Context::Background(), call, {});
  ASSERT_TRUE(models);
  EXPECT_EQ(models->Options, (std::vector<connection::Option>{{"a/b", "a \u00b7 b", ""},
                                                               {"m2", "Vendor \u00b7 Model/X", ""},
                                                               {"/edge", "/edge", ""}}));
  // No model is chosen yet, so the levels of the current model, "a/b", are given. Choosing "m2"
  // below differs from it and empties the list.
  EXPECT_EQ(completion_->ListReasoningLevels(base::Context::Background(), call)->size(), 2u);
  call.Options = std::map<std::string, std::string>{{"model", "m2"}};
  EXPECT_TRUE(completion_->ListReasoningLevels(base::Context::Background(), call)->empty());
}

}  // namespace
}  // namespace quorl::plugins::agents_acp::backend::usecase::completion
