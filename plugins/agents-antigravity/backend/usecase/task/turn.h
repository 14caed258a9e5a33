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
#include "plugin/sdk/contracts/acp/acp.h"
#include "plugin/sdk/tools/tools.h"

namespace quorl::agents_antigravity::backend::usecase::task {

namespace acppb = ::quorl::acp;

// What the event parser's texts and tool calls go to.
class Output {
 public:
  virtual ~Output() = default;
  virtual base::Result<void> SendText(std::string_view text) = 0;
  virtual base::Result<void> SendToolCall(std::string_view name, std::string_view arguments) = 0;
};

class Turn final : public Output {
 public:
  Turn(const std::vector<plugin::sdk::tools::ToolInfo>& listed, plugin::sdk::contracts::acp::Emit send);

  base::Result<void> SendText(std::string_view text) override;
  base::Result<void> SendToolCall(std::string_view name, std::string_view arguments) override;
  // A text that forms an answer message of its own.
  base::Result<void> SendMessage(std::string_view text);
  // Completes the announced calls in order; on a failed send the rest stay open.
  base::Result<void> FinishCalls();

  const base::Error& SendError() const { return send_err_; }

 private:
  void EndMessage();
  base::Result<void> SendFrame(const acppb::TaskFrame& frame);

  std::map<std::string, plugin::sdk::tools::ToolInfo, std::less<>> listed_;
  plugin::sdk::contracts::acp::Emit send_;
  std::vector<std::string> open_;
  int64_t calls_ = 0;
  int64_t message_ = 1;
  bool after_chunk_ = false;
  base::Error send_err_;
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

}  // namespace quorl::agents_antigravity::backend::usecase::task
