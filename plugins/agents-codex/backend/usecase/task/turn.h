// The sinks of one run: the turn, which shows what the agent does as task
// frames, and the collector, which keeps only the answer text.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "acp/acp.pb.h"
#include "agents-codex/backend/internal/adapter/codexevent/codexevent.h"
#include "plugin/agents/runner/frames.h"
#include "plugin/sdk/contracts/acp/acp.h"
#include "plugin/sdk/tools/tools.h"

namespace quorl::plugins::agents_codex::backend::usecase::task {

namespace acppb = ::quorl::acp;

// One per agent task; it lives through the runner's single retry.
class Turn final : public codexevent::Sink, public plugin::agents::runner::Frames {
 public:
  Turn(const std::vector<plugin::sdk::tools::ToolInfo>& listed, plugin::sdk::contracts::acp::Emit send)
      : Frames(listed, std::move(send)) {}

  void RecordThread(std::string_view thread) override { thread_ = std::string(thread); }
  base::Result<void> SendText(std::string_view text) override { return SendChunk(text); }
  base::Result<void> SendThought(std::string_view text) override { return SendThoughtChunk(text); }
  base::Result<void> SendToolCall(std::string_view id, std::string_view tool, std::string_view arguments) override;
  base::Result<void> SendToolResult(std::string_view id, bool failed) override;

  const std::string& Thread() const { return thread_; }

 private:
  struct Shown {
    std::string title;
    acppb::ToolKind kind = acppb::TOOL_KIND_OTHER;
    bool finished = false;
  };

  std::map<std::string, Shown, std::less<>> calls_;
  std::string thread_;
};

// Keeps the message text of an answer; everything else is dropped.
class Collector final : public codexevent::Sink {
 public:
  void RecordThread(std::string_view) override {}
  base::Result<void> SendText(std::string_view text) override {
    text_.append(text);
    return base::Ok();
  }
  base::Result<void> SendThought(std::string_view) override { return base::Ok(); }
  base::Result<void> SendToolCall(std::string_view, std::string_view, std::string_view) override { return base::Ok(); }
  base::Result<void> SendToolResult(std::string_view, bool) override { return base::Ok(); }
  const std::string& Text() const { return text_; }

 private:
  std::string text_;
};

}  // namespace quorl::plugins::agents_codex::backend::usecase::task
