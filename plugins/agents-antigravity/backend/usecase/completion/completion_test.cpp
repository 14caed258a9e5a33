/*
 * Tests the completion as its callers see it, with fakes for the answerer and the models. One
 * table maps requests and answerer behaviour to a text, a stop or a try-next. The other tests
 * cover a cancelled caller, the listing of models and levels, and the refusal of missing
 * dependencies.
 */
#include "agents-antigravity/backend/usecase/completion/completion.h"

#include <gtest/gtest.h>

namespace quorl::plugins::agents_antigravity::backend::usecase::completion {
namespace {

class FakeAnswerer final : public Answerer {
 public:
  std::string program = "/bin/agy";
  base::Result<std::string> answer = std::string("the answer");
  bool wait_for_limit = false;
  std::string prompt;
  base::Result<std::string> Answer(const base::Context& ctx, const connection::Call&, std::string_view p) override {
    prompt = std::string(p);
    // Blocks until the context ends and returns its error, as a program cut off by a limit or a
    // cancellation would.
    if (wait_for_limit) {
      ctx.Wait();
      return base::Fail(ctx.Err());
    }
    return answer;
  }
  std::string FindProgram() const override { return program; }
};

class FakeModels final : public Models {
 public:
  std::vector<domain::reasoning::Family> List(const base::Context&, const std::string&) override {
    // Folds into two families: m, titled Flash, with the levels low and xhigh, and solo, which has
    // no title and is listed under its id.
    return domain::reasoning::Fold({{"m-low", "Flash (Low)"}, {"m-xhigh", "Flash (xhigh)"}, {"solo", ""}});
  }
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

struct Fixture {
  plugin::agents::settings::AdapterSettings settings;
  FakeAnswerer answerer;
  FakeModels models;
  // Declared last because it borrows the three members above: they exist before it is built and
  // are destroyed after it.
  std::unique_ptr<Completion> completion = *New({&settings, &answerer, &models});
};

TEST(CompletionTest, Outcomes) {
  // set changes the fixture before the request is sent; want is compared with the outcome written
  // as text.
  struct Case {
    std::string name;
    std::function<void(Fixture&)> set;
    llm::pb::CompleteRequest request;
    std::string want;  // the text, or "stop <reason>", "try-next"
  };
  // The blank system text goes with the shared request to show that it neither fails the request
  // nor reaches the prompt.
  const auto hi = Request({{"system", "  "}, {"user", "hi"}});
  const std::vector<Case> cases = {
      {"answer", [](Fixture&) {}, hi, "the answer"},
      {"unknown role", [](Fixture&) {}, Request({{"tool", "x"}}), "stop invalid request"},
      {"no program", [](Fixture& f) { f.answerer.program.clear(); }, hi, "try-next"},
      {"answer failed", [](Fixture& f) { f.answerer.answer = base::Fail(base::NewError("boom")); }, hi,
       "stop unavailable"},
      {"answer try-next passed on",
       [](Fixture& f) {
         f.answerer.answer = base::Fail(connection::NewTryNextError(connection::Reason::kUnavailable, {}));
       },
       hi, "try-next"},
      {"limit ran out",
       [](Fixture& f) {
         // A very short limit, so the waiting answerer is cut off almost at once and the case
         // stays quick.
         f.settings.Apply({{"requestTimeout", "0.01"}});
         f.answerer.wait_for_limit = true;
       },
       hi, "try-next"},
  };
  for (const Case& c : cases) {
    // A new fixture for each case, so a cleared program or changed setting does not leak into the
    // next.
    Fixture f;
    c.set(f);
    auto got = f.completion->Complete(base::Context::Background(), {}, c.request);
    std::string text;
    if (got) {
      text = got->text();
    } else if (connection::IsTryNext(got.error())) {
      text = "try-next";
    } else {
      text = "stop " + std::string(connection::ReasonText(connection::GetReason(got.error())));
    }
    EXPECT_EQ(text, c.want) << c.name;
  }
  Fixture f;
  ASSERT_TRUE(f.completion->Complete(base::Context::Background(), {}, hi));
  EXPECT_EQ(f.answerer.prompt, "hi");  // a blank system text is left out
}

TEST(CompletionTest, CallerCancellationWins) {
  Fixture f;
  f.answerer.wait_for_limit = true;
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  // Cancelled before the call, so the answerer's wait returns at once. The caller must get its own
  // context's error, not the try-next of a run-out limit.
  cancel();
  auto got = f.completion->Complete(ctx, {}, Request({{"user", "x"}}));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), ctx.Err());
}

TEST(CompletionTest, ModelsAndLevels) {
  Fixture f;
  auto models = f.completion->ListModels(base::Context::Background(), {}, {});
  ASSERT_TRUE(models);
  EXPECT_EQ(models->Options, (std::vector<connection::Option>{{"m", "Flash", ""}, {"solo", "solo", ""}}));
  connection::Call call;
  // The levels depend on the chosen model: m has low and xhigh, the latter shown as Extra high.
  call.Options = std::map<std::string, std::string>{{"model", "m"}};
  auto levels = f.completion->ListReasoningLevels(base::Context::Background(), call);
  ASSERT_TRUE(levels);
  EXPECT_EQ(*levels, (std::vector<connection::Option>{{"low", "Low", ""}, {"xhigh", "Extra high", ""}}));
  // Without a chosen model there is no family to take levels from, so the list is empty but not an
  // error.
  EXPECT_TRUE(f.completion->ListReasoningLevels(base::Context::Background(), {})->empty());
  // Clearing the program turns the same model listing into a try-next.
  f.answerer.program.clear();
  EXPECT_TRUE(connection::IsTryNext(f.completion->ListModels(base::Context::Background(), {}, {}).error()));
  EXPECT_EQ(New({}).error().Message(), "completion: every dependency is required");
}

}  // namespace
}  // namespace quorl::plugins::agents_antigravity::backend::usecase::completion
