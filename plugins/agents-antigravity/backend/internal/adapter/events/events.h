// Antigravity's stream-JSON output, one JSON document a line, in three
// dialects: command-line events ("event"), streamed content blocks ("type"
// "stream_event") and plain message objects. Each line becomes a few calls
// on a sink: answer text, tool calls, the session, a stop reason, the end.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace quorl::plugins::agents_antigravity::backend::events {

class Sink {
 public:
  virtual ~Sink() = default;
  virtual void Finish() = 0;
  virtual base::Result<void> SendText(std::string_view text) = 0;
  // arguments: JSON text, passed on unchecked.
  virtual base::Result<void> SendToolCall(std::string_view name, std::string_view arguments) = 0;
  virtual void SetSession(std::string_view id) = 0;
  virtual void Stop(std::string_view reason) = 0;
};

// The line as a JSON object; the JSON null reads as an empty object;
// anything else (not JSON, an array, a scalar, an empty line) is nothing.
std::optional<nlohmann::json> DecodeLine(std::string_view line);

// One per run. After the first failed text or tool call every later one is
// dropped, so a broken frame stream is not written to again; sessions, stop
// reasons and the end still go through.
class Handler {
 public:
  explicit Handler(Sink& sink) : sink_(sink) {}

  void Handle(const nlohmann::json& object);
  base::Result<void> SendText(std::string_view text);
  const base::Error& Err() const { return err_; }

 private:
  void HandleEvent(const nlohmann::json& object, const std::string& event);
  void HandleStream(const nlohmann::json& object);
  void HandleMessage(const nlohmann::json& object);
  base::Result<void> SendToolCall(std::string_view name, std::string_view arguments);

  Sink& sink_;
  base::Error err_;
  std::string tool_name_;   // the open tool block; empty when none
  std::string tool_input_;  // its input JSON as gathered so far
  bool has_agent_response_ = false;
};

}  // namespace quorl::plugins::agents_antigravity::backend::events
