// Reading one run's output: every line through the event grammar, lines
// that are no JSON object as message text.
#pragma once

#include <cstddef>
#include <cstdint>

#include "agents-codex/backend/internal/adapter/codexevent/codexevent.h"
#include "base/io.h"
#include "plugin/agents/process/lines.h"

namespace quorl::plugins::agents_codex::backend::usecase::task {

// The most bytes one output line takes with its line end, the bound of every
// adapter.
inline constexpr size_t kOutputLineLimit = plugin::agents::process::kOutputLineLimit;

// Counts the reports passed on (text, thought, tool call, tool result), also
// those whose forwarding fails; a thread is passed on uncounted.
class CountingSink final : public codexevent::Sink {
 public:
  explicit CountingSink(codexevent::Sink& sink) : sink_(sink) {}
  void RecordThread(std::string_view thread) override { sink_.RecordThread(thread); }
  base::Result<void> SendText(std::string_view text) override {
    ++count_;
    return sink_.SendText(text);
  }
  base::Result<void> SendThought(std::string_view text) override {
    ++count_;
    return sink_.SendThought(text);
  }
  base::Result<void> SendToolCall(std::string_view id, std::string_view tool, std::string_view arguments) override {
    ++count_;
    return sink_.SendToolCall(id, tool, arguments);
  }
  base::Result<void> SendToolResult(std::string_view id, bool failed) override {
    ++count_;
    return sink_.SendToolResult(id, failed);
  }
  int64_t Count() const { return count_; }

 private:
  codexevent::Sink& sink_;
  int64_t count_ = 0;
};

struct ScanResult {
  int64_t reports = 0;
  base::Error send_err;  // a sink call failed: reading stopped there
  base::Error scan_err;  // reading failed, or a line was over the limit
};

ScanResult ScanOutput(base::Reader& reader, codexevent::Sink& sink, size_t limit = kOutputLineLimit);

}  // namespace quorl::plugins::agents_codex::backend::usecase::task
