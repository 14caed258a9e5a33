/*
 * Drives Answering with a scripted program, so that outcomes and listings are checked without a
 * real agent. A test changes the program through the references of Fixture, calls the completion
 * and compares the result; Outcome folds text, try-next and stop into one string for the table.
 */
#include "plugin/agents/completion/answering.h"

#include <gtest/gtest.h>

#include "plugin/agents/completion/testing/program.h"

namespace quorl::plugin::agents::completion {
namespace {

// The order of the members matters: owned is built first, the references are bound to its object,
// and completion takes it over last. Moving the unique_ptr leaves the object where it is, so the
// references stay valid while completion lives, though owned itself is null by then.
struct Fixture {
  settings::AdapterSettings settings;
  std::unique_ptr<testing::ScriptedProgram> owned = std::make_unique<testing::ScriptedProgram>(
      "/bin/agent", std::string("  kept as written \n"),
      std::vector<Entry>{{"opus", "Opus", {reasoning::NewLevel("high"), reasoning::NewLevel("xhigh")}},
                         {"", "", {reasoning::NewLevel("low")}},
                         {"plain", "", {}}});
  testing::ScriptedProgram& scripted = *owned;
  std::string& program = scripted.program;
  base::Result<std::string>& answer = scripted.answer;
  bool& wait_for_limit = scripted.wait_for_limit;
  Split& seen = scripted.seen;
  std::unique_ptr<Answering> completion = *Answering::New({.Settings = &settings, .Program = std::move(owned)});
};

llm::pb::CompleteRequest Request(std::vector<std::pair<std::string, std::string>> messages) {
  llm::pb::CompleteRequest request;
  for (auto& [role, text] : messages) {
    auto* m = request.add_messages();
    m->set_role(role);
    m->set_text(text);
  }
  return request;
}

// A stop carries its reason, as in "stop unavailable"; a try-next error drops it.
std::string Outcome(const base::Result<llm::pb::CompleteResult>& got) {
  if (got) return got->text();
  if (connection::IsTryNext(got.error())) return "try-next";
  return "stop " + std::string(connection::ReasonText(connection::GetReason(got.error())));
}

TEST(AnsweringTest, CompleteTable) {
  struct Case {
    std::string name;
    std::function<void(Fixture&)> set;
    llm::pb::CompleteRequest request;
    std::string want;
  };
  const auto hi = Request({{"system", "S"}, {"user", "hi"}});
  const std::vector<Case> cases = {
      {"answer unchanged", [](Fixture&) {}, hi, "  kept as written \n"},
      {"only system", [](Fixture&) {}, Request({{"system", "S"}}), "stop invalid request"},
      {"not installed", [](Fixture& f) { f.program.clear(); }, hi, "try-next"},
      {"failed", [](Fixture& f) { f.answer = base::Fail(base::NewError("boom")); }, hi, "stop unavailable"},
      {"try-next passed on",
       [](Fixture& f) { f.answer = base::Fail(connection::NewTryNextError(connection::Reason::kUnavailable, {})); }, hi,
       "try-next"},
      {"time limit",
       [](Fixture& f) {
         // With wait_for_limit the program returns only once its context ends, so this short limit
         // is what lets the row finish. Its error is then reported as try-next because the limit
         // ran out.
         f.settings.Apply({{"requestTimeout", "0.01"}});
         f.wait_for_limit = true;
       },
       hi, "try-next"},
  };
  for (const Case& c : cases) {
    // A new fixture for each row keeps a cleared program or a changed answer from leaking into the
    // next.
    Fixture f;
    c.set(f);
    EXPECT_EQ(Outcome(f.completion->Complete(base::Context::Background(), {}, c.request)), c.want) << c.name;
  }
  Fixture f;
  ASSERT_TRUE(f.completion->Complete(base::Context::Background(), {}, hi));
  // The table sees only outcomes; this shows what the program was given. A single user message
  // becomes the prompt without a "User:" label.
  EXPECT_EQ(f.seen, (Split{"S", "hi"}));
}

TEST(AnsweringTest, ListingsAndTheChosenModelsLevels) {
  Fixture f;
  auto models = f.completion->ListModels(base::Context::Background(), {}, {});
  ASSERT_TRUE(models);
  // An entry without a title is listed under its value: "plain" appears twice, and the entry with
  // neither stays empty.
  EXPECT_EQ(models->Options,
            (std::vector<connection::Option>{{"opus", "Opus", ""}, {"", "", ""}, {"plain", "plain", ""}}));
  connection::Call call;
  call.Options = std::map<std::string, std::string>{{"model", "opus"}};
  EXPECT_EQ(*f.completion->ListReasoningLevels(base::Context::Background(), call),
            (std::vector<connection::Option>{{"high", "High", ""}, {"xhigh", "Extra high", ""}}));
  // No option: the entry with an empty value, if any.
  EXPECT_EQ(*f.completion->ListReasoningLevels(base::Context::Background(), {}),
            (std::vector<connection::Option>{{"low", "Low", ""}}));
  // The same call succeeded above, so the failure comes from the missing program alone.
  f.program.clear();
  EXPECT_TRUE(connection::IsTryNext(f.completion->ListReasoningLevels(base::Context::Background(), call).error()));
}

}  // namespace
}  // namespace quorl::plugin::agents::completion
