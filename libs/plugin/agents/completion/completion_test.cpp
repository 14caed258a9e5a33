/*
 * Runs each row of a table through both SplitMessages and WriteRequest and compares the halves,
 * the joined text or the error. Using the same messages for both shows where they differ: a blank
 * system text stays in the split but not in the request.
 */
#include "plugin/agents/completion/completion.h"

#include <gtest/gtest.h>

namespace quorl::plugin::agents::completion {
namespace {

google::protobuf::RepeatedPtrField<::quorl::llm::Message> Messages(
    std::vector<std::pair<std::string, std::string>> pairs) {
  google::protobuf::RepeatedPtrField<::quorl::llm::Message> out;
  for (auto& [role, text] : pairs) {
    auto* m = out.Add();
    m->set_role(role);
    m->set_text(text);
  }
  return out;
}

TEST(SplitMessagesTest, Table) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> messages;
    // A row with an error must fail, and its other expected texts are then not compared.
    std::string system, prompt, request, error;
  };
  // In the second row, A and B are joined although the conversation lies between them, and q2
  // without a role is labelled User.
  const std::vector<Case> cases = {
      {"system and one user", {{"system", "Be brief."}, {"user", "Hi"}}, "Be brief.", "Hi", "Be brief.\n\nHi", ""},
      {"two systems anywhere, labels for several",
       {{"system", "A"}, {"user", "q1"}, {"assistant", "a1"}, {"system", "B"}, {"", "q2"}},
       "A\n\nB",
       "User:\nq1\n\nAssistant:\na1\n\nUser:\nq2",
       "A\n\nB\n\nUser:\nq1\n\nAssistant:\na1\n\nUser:\nq2",
       ""},
      {"blank system is left out of the request", {{"system", "  \n"}, {"user", "Hi"}}, "  \n", "Hi", "Hi", ""},
      {"tool role", {{"user", "x"}, {"tool", "y"}}, "", "", "", "unknown role \"tool\""},
      {"only systems", {{"system", "x"}}, "", "", "", "the request holds no message to answer"},
  };
  for (const Case& c : cases) {
    const auto messages = Messages(c.messages);
    auto split = SplitMessages(messages);
    auto request = WriteRequest(messages);
    if (!c.error.empty()) {
      ASSERT_FALSE(split) << c.name;
      EXPECT_EQ(split.error().Message(), c.error) << c.name;
      // Only the failure is checked here, as WriteRequest fails through the same split.
      EXPECT_FALSE(request) << c.name;
      continue;
    }
    ASSERT_TRUE(split) << c.name;
    EXPECT_EQ(*split, (Split{c.system, c.prompt})) << c.name;
    EXPECT_EQ(*request, c.request) << c.name;
  }
}

}  // namespace
}  // namespace quorl::plugin::agents::completion
