// A completion and a streamed chat against a published mock model service
// that we did not write (node, @dwmkerr/mock-llm, as the proofreading's
// tests run it).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "connections-llm/backend/internal/adapter/openaiapi/gateway.h"
#include "connections-llm/backend/internal/adapter/openaiapi/testing/fixture.h"
#include "platform/process.h"

namespace quorl::plugins::connections_llm::backend::internal::adapter::openaiapi {
namespace {

namespace fs = std::filesystem;

// Runs the gateway against a mock service started as a child process, once for a whole completion
// and once for a streamed chat, and expects the same sentence from both. SetUp starts the child
// and waits for its port before a request is made, Call points the fixture's call at that port,
// and TearDown waits for the child to end.
class MockLlmTest : public testing::GatewayFixture {
 protected:
  void SetUp() override {
    GatewayFixture::SetUp();
    if (std::string(QUORL_NODE).empty()) GTEST_SKIP() << "no node";
    const fs::path folder = fs::path(QUORL_SOURCE_DIR) / "plugins/tools-proofreading/backend/testing/mockllm";
    ASSERT_TRUE(fs::exists(folder / "node_modules/@dwmkerr/mock-llm")) << folder << ": run scripts/setup";
    platform::SpawnOptions options;
    options.program = QUORL_NODE;
    options.args = {(folder / "serve.js").string(),
                    (fs::path(QUORL_SOURCE_DIR) / "plugins/connections-llm/backend/testing/mockllm/chat.yaml").string()};
    options.dir = folder.string();
    auto started = platform::Spawn(options);
    ASSERT_TRUE(started) << started.error().Message();
    mock_ = std::move(*started);
    // It tells what it loaded first; the port line comes once it listens.
    std::string line;
    // The port is known only from the child's output, so lines are dropped until one starts with
    // "port=". Reading byte by byte takes nothing past that line, and an end of output fails the
    // setup instead of looping for ever.
    while (!line.starts_with("port=")) {
      line.clear();
      for (char c = 0;;) {
        auto n = mock_.stdout_reader.Read(&c, 1);
        ASSERT_TRUE(n && *n == 1) << "the mock service ended before it listened";
        if (c == '\n') break;
        line += c;
      }
    }
    // Cuts the five characters of "port=", so a line "port=4010" leaves "4010".
    base_ = "http://127.0.0.1:" + line.substr(5) + "/v1";
  }
  void TearDown() override {
    // gtest runs TearDown after a skipped or failed SetUp too, when there may be no process. The
    // wait has no time limit, so it counts on the child ending once its input is closed.
    if (!mock_.process) return;
    (void)mock_.stdin_writer.Close();
    (void)mock_.process->Wait(base::Context::Background());
  }

  messages::Call Call() const {
    messages::Call call = MakeCall();
    call.Fields["baseUrl"] = base_;
    return call;
  }

  platform::Spawned mock_;
  std::string base_;
};

TEST_F(MockLlmTest, CompletesAndStreamsAChat) {
  const auto limit = std::chrono::seconds(10);
  messages::CompleteRequest complete;
  complete.Messages = {{"user", "hi"}};
  auto completed = gateway_->Complete(base::Context::Background(), Call(), limit, complete);
  ASSERT_TRUE(completed) << FailureText(completed.error());
  EXPECT_EQ(completed->Text, "The cat sat on the mat.");

  messages::ChatRequest chat;
  chat.Messages = {{"user", "hi", {}, ""}};
  std::vector<std::string> deltas;
  auto finished = gateway_->Chat(base::Context::Background(), Call(), limit, chat,
                                 [&](const messages::ChatFrame& frame) -> base::Result<void> {
                                   if (frame.TextDelta) deltas.push_back(*frame.TextDelta);
                                   EXPECT_FALSE(frame.Call);
                                   return base::Ok();
                                 });
  ASSERT_TRUE(finished) << FailureText(finished.error());
  EXPECT_EQ(finished->Reason, messages::FinishReason::kStop);
  // The joined text would also match if the answer came as one delta; the count, one for each of
  // the six words, shows that it came in pieces.
  EXPECT_EQ(deltas.size(), 6u);
  std::string text;
  for (const auto& d : deltas) text += d;
  EXPECT_EQ(text, "The cat sat on the mat.");
  EXPECT_TRUE(Reports().empty());
}

}  // namespace
}  // namespace quorl::plugins::connections_llm::backend::internal::adapter::openaiapi
