// The sinks of one run: the turn, which shows what the program does as
// task frames, and the collector, which keeps only the answer text.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "acp/acp.pb.h"
#include "agents-claude/backend/internal/adapter/stream/stream.h"
#include "plugin/agents/runner/frames.h"
#include "plugin/sdk/contracts/acp/acp.h"
#include "plugin/sdk/tools/tools.h"

namespace quorl::plugins::agents_claude::backend::usecase::task {

namespace acppb = ::quorl::acp;

// Text and thoughts go straight to the frame helpers of the base, while tool calls are tracked
// here by id, since later events have to be matched to the call already shown.
class Turn final : public stream::Sink, public plugin::agents::runner::Frames {
 public:
  Turn(const std::vector<plugin::sdk::tools::ToolInfo>& listed, plugin::sdk::contracts::acp::Emit send)
      : Frames(listed, std::move(send)) {}

  base::Result<void> SendText(std::string_view text) override { return SendChunk(text); }
  base::Result<void> SendThought(std::string_view text) override { return SendThoughtChunk(text); }
  base::Result<void> SendToolCall(std::string_view id, std::string_view name, std::string_view input) override;
  base::Result<void> SendToolInput(std::string_view id, std::string_view name, std::string_view partial) override;
  base::Result<void> SendToolResult(std::string_view id, bool is_error) override;

 private:
  struct Shown {
    std::string title;
    acppb::ToolKind kind = acppb::TOOL_KIND_OTHER;
    // Once set, further calls, inputs and results for the id send nothing.
    bool finished = false;
    // Length of the input at the last preview, 0 before the first.
    size_t previewed = 0;
  };

  // Finished calls stay in the map, so a late repeat of an id is recognised and not shown as a new
  // call. The transparent std::less<> lets find take a string_view without building a string.
  std::map<std::string, Shown, std::less<>> calls_;
};

// Keeps the text of an answer; everything else is dropped.
class Collector final : public stream::Sink {
 public:
  // Pieces are joined exactly as they come, with no separator or trimming.
  base::Result<void> SendText(std::string_view text) override {
    text_.append(text);
    return base::Ok();
  }
  // Dropped events still return Ok, because an error here would tell the parser that sending had
  // failed.
  base::Result<void> SendThought(std::string_view) override { return base::Ok(); }
  base::Result<void> SendToolCall(std::string_view, std::string_view, std::string_view) override { return base::Ok(); }
  base::Result<void> SendToolInput(std::string_view, std::string_view, std::string_view) override { return base::Ok(); }
  base::Result<void> SendToolResult(std::string_view, bool) override { return base::Ok(); }
  const std::string& Text() const { return text_; }

 private:
  std::string text_;
};

}  // namespace quorl::plugins::agents_claude::backend::usecase::task
