// The sinks of one Antigravity run: the turn, which shows answer text and
// tool calls as task frames, and the collector, which keeps only the text.
// The program's stream carries no tool results, so every announced call
// stays in progress until the task ends well.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "acp/acp.pb.h"
#include "plugin/agents/runner/frames.h"
#include "plugin/sdk/contracts/acp/acp.h"
#include "plugin/sdk/tools/tools.h"

namespace quorl::plugins::agents_antigravity::backend::usecase::task {

namespace acppb = ::quorl::acp;

// What the event parser's texts and tool calls go to.
class Output {
 public:
  virtual ~Output() = default;
  virtual base::Result<void> SendText(std::string_view text) = 0;
  virtual base::Result<void> SendToolCall(std::string_view name, std::string_view arguments) = 0;
};

class Turn final : public Output, public plugin::agents::runner::Frames {
 public:
  // A later listed tool of the same name describes its calls.
  Turn(const std::vector<plugin::sdk::tools::ToolInfo>& listed, plugin::sdk::contracts::acp::Emit send)
      : Frames(listed, std::move(send), plugin::agents::runner::SameName::kLaterWins) {}

  base::Result<void> SendText(std::string_view text) override { return SendChunk(text); }
  base::Result<void> SendToolCall(std::string_view name, std::string_view arguments) override;
  // Completes the announced calls in order; on a failed send the rest stay open.
  base::Result<void> FinishCalls();

 private:
  std::vector<std::string> open_;
  int64_t calls_ = 0;
};

class Collector final : public Output {
 public:
  base::Result<void> SendText(std::string_view text) override {
    text_.append(text);
    return base::Ok();
  }
  base::Result<void> SendToolCall(std::string_view, std::string_view) override { return base::Ok(); }
  const std::string& Text() const { return text_; }

 private:
  std::string text_;
};

}  // namespace quorl::plugins::agents_antigravity::backend::usecase::task
