// The JSON event lines Codex writes on its standard output in JSON mode,
// one object a line, decoded and dispatched to a sink: the thread it
// opened, message and reasoning text, and the start and end of tool calls.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "base/result.h"

namespace quorl::plugins::agents_codex::backend::codexevent {

class Sink {
 public:
  virtual ~Sink() = default;
  // The agent opened or resumed this thread.
  virtual void RecordThread(std::string_view thread) = 0;
  virtual base::Result<void> SendText(std::string_view text) = 0;
  virtual base::Result<void> SendThought(std::string_view text) = 0;
  // arguments: compact JSON with sorted keys, or empty.
  virtual base::Result<void> SendToolCall(std::string_view id, std::string_view tool, std::string_view arguments) = 0;
  virtual base::Result<void> SendToolResult(std::string_view id, bool failed) = 0;
};

// One decoded line: always a JSON object.
using Event = nlohmann::json;

// The line as an event when it is a JSON object; the literal null gives the
// empty event. Anything else (array, string, number, boolean, bad JSON):
// none.
std::optional<Event> DecodeLine(std::string_view line);

// Dispatches one event; the error of the sink call it made.
base::Result<void> Handle(Sink& sink, const Event& event);

}  // namespace quorl::plugins::agents_codex::backend::codexevent
