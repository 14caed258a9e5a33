// The built-in assistant's own cost: one task of two model turns (one tool
// call, then one text delta) with in-process ports, beside the two bare chat
// calls of the same stub, which are the floor.
#include <benchmark/benchmark.h>

#include "agents-quorl/backend/domain/settings/settings.h"
#include "agents-quorl/backend/usecase/answer/answer.h"
#include "agents-quorl/backend/usecase/ports/ports.h"
#include "base/clock.h"

namespace {

namespace answer = quorl::plugins::agents_quorl::backend::usecase::answer;
namespace ports = quorl::plugins::agents_quorl::backend::usecase::ports;
namespace conversation = quorl::plugins::agents_quorl::backend::domain::conversation;
using quorl::base::Context;
using quorl::base::Result;

// Odd turns call a tool, even turns answer one delta; nothing is recorded.
class StubChat final : public ports::Chat {
 public:
  Result<conversation::Reply> Stream(const Context&, const conversation::Turn&, const ports::OnText& on_text) override {
    conversation::Reply reply{.Message = {.Role = "assistant"}};
    // The counter goes up before the test, so calls 1, 3 and 5 ask for the tool and calls 2, 4 and
    // 6 answer with text. A task that makes exactly two calls leaves the count even, and the next
    // task on the same stub starts with the tool call again.
    if (++n_ % 2 == 1) {
      reply.Message.ToolCalls.push_back(
          {.ID = "call_1", .Name = "note_read", .Arguments = R"({"path":"a.md"})", .About = "a.md", .Path = "a.md"});
      // The tool turn returns before on_text is reached, so it sends no text delta.
      return reply;
    }
    reply.Message.Text = "The note says hello.";
    // A failed on_text ends the turn with that same error instead of a reply.
    if (auto sent = on_text(reply.Message.Text); !sent) return std::unexpected(sent.error());
    return reply;
  }

 private:
  // Kept for the life of the stub and not reset between tasks: an odd number of calls in one task
  // would swap the two kinds of turn for the next.
  int64_t n_ = 0;
};

class StubModels final : public ports::Models {
 public:
  Result<std::vector<conversation::ChatConnection>> ListConnections(const Context&) override {
    // The ID is the part before the bar in the option "w|m1" that the benchmark passes as its
    // model.
    return std::vector<conversation::ChatConnection>{{.ID = "w", .Name = "Work", .ModelField = "model"}};
  }
  Result<std::vector<conversation::ModelOption>> ListModels(const Context&,
                                                            const conversation::ChatConnection&) override {
    return std::vector<conversation::ModelOption>{};
  }
};

class StubTools final : public ports::Tools {
 public:
  Result<std::vector<conversation::Tool>> ListTools(const Context&) override {
    // The name must stay the one StubChat puts in its tool call.
    return std::vector<conversation::Tool>{{.Name = "note_read", .Title = "Read note",
                                            .Parameters = R"({"type":"object","properties":{}})",
                                            .IsReadOnly = true, .Instructions = {"Read before you answer."}}};
  }
  // The name and the arguments are ignored, so the tool's own work costs next to nothing.
  conversation::ToolResult CallTool(const Context&, std::string_view, std::string_view,
                                    const conversation::Scope&) override {
    return {.Text = "hello"};
  }
};

void BM_AssistantTaskOfTwoTurns(benchmark::State& state) {
  // The store, the stubs and the clock are handed over by address. They are declared before the
  // answerer so that they are destroyed after it.
  quorl::plugins::agents_quorl::backend::domain::settings::Store store;
  StubChat chat;
  StubModels models;
  StubTools tools;
  quorl::base::RealClock clock;
  auto made =
      answer::Answerer::New({.store = &store, .chat = &chat, .models = &models, .tools = &tools, .clock = &clock});
  if (!made) {
    state.SkipWithError(made.error().Message().c_str());
    return;
  }
  quorl::plugin::sdk::connection::Call call{.ConnectionID = "assistant",
                                            .Options = std::map<std::string, std::string>{{"model", "w|m1"}}};
  quorl::acp::TaskRequest request;
  request.set_prompt("What does a.md say?");
  // Summed over all iterations and divided by their number at the end, which gives the frames of
  // one task.
  size_t frames = 0;
  const quorl::plugin::sdk::contracts::acp::Emit emit = [&](const quorl::acp::TaskFrame&) -> Result<void> {
    ++frames;
    return {};
  };
  // Only RunTask is inside the loop; building the answerer and the request is not timed.
  for (auto _ : state) {
    auto done = (*made)->RunTask(Context::Background(), call, request, emit);
    benchmark::DoNotOptimize(done);
  }
  state.counters["frames/task"] = benchmark::Counter(static_cast<double>(frames) / state.iterations());
}
BENCHMARK(BM_AssistantTaskOfTwoTurns)->Unit(benchmark::kMicrosecond);

// The floor: the same two chat calls without the assistant around them.
void BM_AssistantTaskOfTwoTurnsFloor(benchmark::State& state) {
  StubChat chat;
  // One turn serves both calls, as the stub does not read it.
  conversation::Turn turn{.Messages = {{.Role = "user", .Text = "What does a.md say?"}}};
  const ports::OnText on_text = [](std::string_view) -> Result<void> { return {}; };
  for (auto _ : state) {
    // A fresh stub starts at zero, so the first call of each round is the tool call and the second
    // the text, as in the assistant's task.
    auto first = chat.Stream(Context::Background(), turn, on_text);
    auto second = chat.Stream(Context::Background(), turn, on_text);
    benchmark::DoNotOptimize(first);
    benchmark::DoNotOptimize(second);
  }
}
BENCHMARK(BM_AssistantTaskOfTwoTurnsFloor)->Unit(benchmark::kMicrosecond);

}  // namespace
