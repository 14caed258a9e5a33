/*
 * Calls the thread store, the key, the failure text and the joined instructions directly, without
 * starting an agent program.
 */
#include "plugin/agents/runs/runs.h"

#include <gtest/gtest.h>

#include "base/format.h"
#include "plugin/agents/process/process.h"

namespace quorl::plugin::agents::runs {
namespace {

TEST(Threads, KeepsTheNewestAndForgetsTheOldest) {
  Threads threads;
  // The 65 keys c0 to c64 are one more than the default limit of 64, so just c0 is pushed out.
  for (int i = 0; i < 65; ++i) threads.Set(base::Sprintf("c%d", int64_t{i}), base::Sprintf("t%d", int64_t{i}));
  EXPECT_EQ(threads.Get("c0"), "");
  EXPECT_EQ(threads.Get("c1"), "t1");
  EXPECT_EQ(threads.Get("c64"), "t64");
  // Setting a key again makes it the newest: the next one forgotten is c2.
  threads.Set("c1", "t1b");
  threads.Set("c65", "t65");
  EXPECT_EQ(threads.Get("c1"), "t1b");
  EXPECT_EQ(threads.Get("c2"), "");
  // An empty thread leaves the stored one; an empty key is never stored.
  threads.Set("c1", "");
  EXPECT_EQ(threads.Get("c1"), "t1b");
  threads.Set("", "t");
  EXPECT_EQ(threads.Get(""), "");
}

TEST(ConversationKey, SeparatesConnections) {
  EXPECT_EQ(ConversationKey("", "conn"), "");
  // The length is given because a plain literal would end at the NUL: one byte for "c", one for
  // the NUL and four for "conn" make 6.
  EXPECT_EQ(ConversationKey("c", "conn"), std::string("c\0conn", 6));
  EXPECT_NE(ConversationKey("c", "a"), ConversationKey("c", "b"));
}

TEST(GetFailureMessage, Table) {
  // This error's own text, "exit status 2", is wanted just for the tails that trim to nothing.
  const base::Error exit2 = base::MakeError<process::ExitError>(2, 0);
  struct Case {
    std::string tail;
    std::string want;
  } cases[] = {
      {"warning: x\nError: model not found\nmore\n", "model not found"},
      {"ERROR:   quota  \n", "quota"},
      {"error:\nlast one\n", "last one"},
      {"error:   \n", "error:"},
      {"  boom \n", "boom"},
      {"", "exit status 2"},
      {" \n\t", "exit status 2"},
  };
  for (const auto& c : cases) EXPECT_EQ(GetFailureMessage(exit2, c.tail), c.want) << c.tail;
}

TEST(WriteInstructions, EachTextOnceInListOrder) {
  std::vector<sdk::tools::ToolInfo> tools = {
      {.Name = "a", .Instructions = {"A.", "Same."}}, {.Name = "b", .Instructions = {"Same.", "B."}}, {.Name = "c"}};
  // The second "Same." is dropped, and tool c, without instructions, adds no stray space.
  EXPECT_EQ(WriteInstructions(tools), "A. Same. B.");
  EXPECT_EQ(WriteInstructions({}), "");
}

}  // namespace
}  // namespace quorl::plugin::agents::runs
