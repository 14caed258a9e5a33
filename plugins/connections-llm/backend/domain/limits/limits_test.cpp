/*
 * Checks how timeout texts are read and which limit wins for a request. The second test walks one
 * Limits object through its states, so its steps build on each other and their order matters.
 */
#include "connections-llm/backend/domain/limits/limits.h"

#include <gtest/gtest.h>

namespace quorl::plugins::connections_llm::backend::domain::limits {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

TEST(LimitsTest, RequestTimeoutTexts) {
  struct Case {
    std::string text;
    nanoseconds want;
  };
  // "9223372036" is the first whole number past the allowed range, and {} stands for zero, which
  // means not set.
  const Case cases[] = {
      {" 30 ", seconds(30)}, {"0.5", milliseconds(500)}, {"1.5", milliseconds(1500)}, {"90", seconds(90)},
      {"0", {}},             {"-3", {}},                  {"NaN", {}},               {"Inf", {}},
      {"-Inf", {}},          {"9223372036", {}},          {"86400", seconds(86400)},
      {"", {}},              {"soon", {}},                {"30s", {}},              {"1e400", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseTimeout(c.text), c.want) << '"' << c.text << '"';
}

TEST(LimitsTest, ChoosesByOperationSettingAndFirstAnswer) {
  Limits limits;
  const std::string base = "http://127.0.0.1:11434/v1";
  EXPECT_EQ(limits.Get("openai", base, "m", "complete"), seconds(120));
  EXPECT_EQ(limits.Get("openai", base, "m", "chat"), seconds(60));
  // The long first limit holds for each operation, even those with a shorter default.
  for (const char* op : {"complete", "chat", "embed", "list", "rerank"}) {
    EXPECT_EQ(limits.Get("openai-compatible", base, "m", op), seconds(600)) << op;
  }
  limits.Configure({{"requestTimeout", " 90 "}});
  EXPECT_EQ(limits.Get("openrouter", base, "m", "complete"), seconds(90));
  // The setting of 90 s does not shorten the first wait.
  EXPECT_EQ(limits.Get("openai-compatible", base, "m", "chat"), seconds(600));

  limits.MarkServed(base, "m");
  // Once the pair is marked, the setting applies, also to an operation other than the one that was
  // answered.
  EXPECT_EQ(limits.Get("openai-compatible", base, "m", "list"), seconds(90));
  // Not normalised: another spelling of the address, or another model, is a new pair.
  EXPECT_EQ(limits.Get("openai-compatible", base + "/", "m", "chat"), seconds(600));
  EXPECT_EQ(limits.Get("openai-compatible", base, "n", "chat"), seconds(600));

  // A push without the key clears the setting.
  limits.Configure({{"other", "1"}});
  // The pair stays marked through the new push, so the operation defaults return and not the 600
  // s.
  EXPECT_EQ(limits.Get("openai-compatible", base, "m", "chat"), seconds(60));
  EXPECT_EQ(limits.Get("openai-compatible", base, "m", "complete"), seconds(120));
}

}  // namespace
}  // namespace quorl::plugins::connections_llm::backend::domain::limits
