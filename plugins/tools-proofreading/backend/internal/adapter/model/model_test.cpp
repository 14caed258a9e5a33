/*
 * Tests the canned completion on its own, then NewAsk over fake completers that record the request
 * or fail with a chosen error. No host or model is involved, so each result follows from the
 * prompt or error the test puts in.
 */
#include "tools-proofreading/backend/internal/adapter/model/model.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace model = quorl::plugins::tools_proofreading::backend::internal::adapter::model;
namespace connection = quorl::plugin::sdk::connection;
using quorl::base::Context;
using Request = model::llm::pb::CompleteRequest;
using CompleteResult = model::llm::pb::CompleteResult;

Request UserSays(std::string text) {
  Request r;
  auto* m = r.add_messages();
  m->set_role("user");
  m->set_text(std::move(text));
  return r;
}

// In the second case the text ahead of the first mark is dropped, and mark 2 yields no row because
// only a space follows it. In the third, "x" is no number and "5 broken" has no closing mark, so 4
// alone remains.
TEST(Model, TheCannedCompletionMarksEveryLineWithText) {
  struct Case {
    std::string prompt, want;
  } cases[] = {
      {"⟦3⟧some words", "3|some words [proofread]"},
      {"The speech opens: x\n\n⟦1⟧Tbe cat ⟦2⟧ ⟦3⟧sat down ", "1|Tbe cat [proofread]\n3|sat down [proofread]"},
      {"⟦x⟧no number ⟦4⟧ok ⟦5 broken", "4|ok [proofread]"},
      {"no marks at all", ""},
  };
  for (const Case& c : cases) {
    auto got = model::CompleteMock(Context::Background(), UserSays(c.prompt));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->text(), c.want) << c.prompt;
  }
  // A request without messages succeeds with empty text, the same answer as a prompt without
  // marks.
  auto none = model::CompleteMock(Context::Background(), Request());
  ASSERT_TRUE(none);
  EXPECT_EQ(none->text(), "");
  // The canned completion must honour cancellation as a real call would, even though it has a line
  // it could answer.
  auto [ctx, cancel] = quorl::base::WithCancel(Context::Background());
  cancel();
  auto cancelled = model::CompleteMock(ctx, UserSays("⟦1⟧x"));
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(quorl::base::Is(cancelled.error(), quorl::base::ErrCanceled()));
}

TEST(Model, AskSendsTwoMessagesAtInteractivePriority) {
  // The fake completer writes to these by reference, so they are declared ahead of ask and outlive
  // it.
  std::vector<Request> sent;
  std::vector<connection::Priority> priorities;
  auto ask = model::NewAsk([&](const Context&, const Request& r, connection::Priority p) -> quorl::base::Result<CompleteResult> {
    sent.push_back(r);
    priorities.push_back(p);
    CompleteResult out;
    out.set_text("12|The cat");
    return out;
  });
  auto got = ask(Context::Background(), "system text", "⟦12⟧Tbe cat");
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "12|The cat");
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_EQ(sent[0].messages_size(), 2);
  EXPECT_EQ(sent[0].messages(0).role(), "system");
  EXPECT_EQ(sent[0].messages(0).text(), "system text");
  EXPECT_EQ(sent[0].messages(1).role(), "user");
  EXPECT_EQ(sent[0].messages(1).text(), "⟦12⟧Tbe cat");
  // Neither field is set by NewAsk; an unset max_tokens reads as 0.
  EXPECT_FALSE(sent[0].has_temperature());
  EXPECT_EQ(sent[0].max_tokens(), 0);
  EXPECT_EQ(priorities[0], connection::Priority::kInteractive);
}

// Two errors go through NewAsk, first bare and then under WithMock. The missing connection changes
// from ErrOff to a canned reply, while the other error comes out the same both times.
TEST(Model, NoConnectionTurnsProofreadingOffUnlessTheMockStandsIn) {
  const quorl::base::Error other = quorl::base::NewError("the model is down");
  auto failing = [](quorl::base::Error err) {
    return [err](const Context&, const Request&, connection::Priority) -> quorl::base::Result<CompleteResult> {
      return quorl::base::Fail(err);
    };
  };
  // Wrapped with %w, so the check in NewAsk has to look through the chain and not just at the
  // outermost error.
  auto none = model::NewAsk(failing(quorl::base::Errorf("call: %w", connection::ErrNoConnection())));
  auto off = none(Context::Background(), "s", "⟦1⟧x");
  ASSERT_FALSE(off);
  EXPECT_TRUE(quorl::base::Is(off.error(), model::ErrOff()));
  EXPECT_EQ(off.error().Message(),
            "proofreading is off: add a connection on the Connections page, then choose it in the settings of LLM "
            "Proofreading");
  auto down = model::NewAsk(failing(other))(Context::Background(), "s", "⟦1⟧x");
  ASSERT_FALSE(down);
  EXPECT_TRUE(quorl::base::Is(down.error(), other));

  auto mocked = model::NewAsk(model::WithMock(failing(connection::ErrNoConnection())));
  auto canned = mocked(Context::Background(), "s", "⟦1⟧x");
  ASSERT_TRUE(canned);
  EXPECT_EQ(*canned, "1|x [proofread]");
  auto stillDown = model::NewAsk(model::WithMock(failing(other)))(Context::Background(), "s", "⟦1⟧x");
  ASSERT_FALSE(stillDown);
  EXPECT_TRUE(quorl::base::Is(stillDown.error(), other));

  EXPECT_TRUE(model::IsMockOn("true"));
  // Near misses leave the switch off: there is no case folding, no trimming and no numeric form.
  for (const char* v : {"TRUE", " true", "1", ""}) EXPECT_FALSE(model::IsMockOn(v)) << v;
}

}  // namespace
