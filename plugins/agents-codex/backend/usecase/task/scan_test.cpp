/*
 * Runs ScanOutput over in-memory output and checks what reaches a recording sink, how many reports
 * are counted and which error is set. The sink writes each call down as one string, so a single
 * comparison covers both order and content.
 */
#include "agents-codex/backend/usecase/task/scan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agents-codex/backend/usecase/task/turn.h"

namespace quorl::plugins::agents_codex::backend::usecase::task {
namespace {

class Lines final : public codexevent::Sink {
 public:
  void RecordThread(std::string_view thread) override { calls.push_back("thread " + std::string(thread)); }
  base::Result<void> SendText(std::string_view text) override { return Add("text " + std::string(text)); }
  base::Result<void> SendThought(std::string_view text) override { return Add("thought " + std::string(text)); }
  base::Result<void> SendToolCall(std::string_view id, std::string_view, std::string_view) override {
    return Add("call " + std::string(id));
  }
  base::Result<void> SendToolResult(std::string_view id, bool) override { return Add("result " + std::string(id)); }
  std::vector<std::string> calls;
  // Compared with the size of calls, which also holds thread entries, so a thread before it shifts
  // the number. The size is never negative, so -1 lets every report pass.
  int fail_at = -1;  // the number of the report that fails

 private:
  base::Result<void> Add(std::string call) {
    calls.push_back(std::move(call));
    // The call is recorded before this check, so the failing report is in calls too.
    if (static_cast<int>(calls.size()) == fail_at) return base::Fail(base::NewError("the host went away"));
    return base::Ok();
  }
};

TEST(ScanOutput, TextLinesAndCounting) {
  const std::string output =
      "hello\r\n\n   world  \n[1,2]\nnull\n"
      R"({"type":"thread.started","thread_id":"th"})"
      "\n"
      R"({"type":"item.completed","item":{"type":"agent_message","text":"last"}})";
  base::StringReader reader(output);
  Lines sink;
  const ScanResult result = ScanOutput(reader, sink);
  EXPECT_FALSE(result.send_err);
  EXPECT_FALSE(result.scan_err);
  EXPECT_EQ(sink.calls,
            (std::vector<std::string>{"text hello\n", "text world\n", "text [1,2]\n", "thread th", "text last"}));
  // The four are hello, world, [1,2] and last; the thread is passed on but not counted.
  EXPECT_EQ(result.reports, 4);
}

TEST(ScanOutput, ASinkErrorStopsTheReadingAndStillCounts) {
  const std::string output = "a\nb\nc\n";
  base::StringReader reader(output);
  Lines sink;
  sink.fail_at = 2;
  const ScanResult result = ScanOutput(reader, sink);
  ASSERT_TRUE(result.send_err);
  EXPECT_EQ(result.send_err.Message(), "the host went away");
  EXPECT_EQ(sink.calls.size(), 2u);
  // Line a succeeds and b fails, yet both count because counting comes before the send's result is
  // known. Line c is never sent.
  EXPECT_EQ(result.reports, 2);
}

TEST(ScanOutput, LineLimitCountsTheLineEnd) {
  const size_t limit = 4 * 1024 * 1024;
  // With its line end the first case is exactly 4194304 bytes and passes; the second is 4194305
  // and fails.
  for (const auto& [length, fails] : std::vector<std::pair<size_t, bool>>{{limit - 1, false}, {limit, true}}) {
    const std::string output = std::string(length, 'x') + "\nafter\n";
    base::StringReader reader(output);
    Lines sink;
    const ScanResult result = ScanOutput(reader, sink);
    EXPECT_EQ(static_cast<bool>(result.scan_err), fails) << length;
    if (fails) {
      EXPECT_EQ(result.scan_err.Message(), "a line of the output is longer than 4194304 bytes");
      // The long line is not sent in part, and the line after it is not reached.
      EXPECT_TRUE(sink.calls.empty());
    } else {
      EXPECT_EQ(sink.calls.size(), 2u);
    }
  }
}

}  // namespace
}  // namespace quorl::plugins::agents_codex::backend::usecase::task
