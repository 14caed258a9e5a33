/*
 * Turns decoded output lines into sink calls, one line at a time. Handle picks the dialect: a
 * non-empty "event" string comes first, then the "stream_event" type, and whatever is left is read
 * as a plain message. The small readers give empty values for missing or wrongly typed fields, so
 * such a field is skipped and the rest of the line still counts. The sticky send error, the open
 * tool block and the agent-text flag carry over between lines, so a run's lines must reach one
 * Handler in order.
 */
#include "agents-antigravity/backend/internal/adapter/events/events.h"

#include <algorithm>
#include <cctype>

#include "base/json.h"

namespace quorl::plugins::agents_antigravity::backend::events {

using nlohmann::json;

namespace {

// Static, so that GetMap can return a reference that stays valid after the call.
const json& EmptyObject() {
  static const json empty = json::object();
  return empty;
}

std::string GetString(const json& object, std::string_view key) {
  if (!object.is_object()) return {};
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

// Tells a present but empty string from an absent one, which GetString cannot; a session id of ""
// is therefore still passed on.
bool HasString(const json& object, std::string_view key) {
  if (!object.is_object()) return false;
  const auto it = object.find(key);
  return it != object.end() && it->is_string();
}

// A missing or non-object field reads as an empty object.
const json& GetMap(const json& object, std::string_view key) {
  if (!object.is_object()) return EmptyObject();
  const auto it = object.find(key);
  if (it == object.end() || !it->is_object()) return EmptyObject();
  return *it;
}

// The casts matter because std::tolower is undefined for negative char values. "SUCCESS" matches
// "success"; texts of different length never match.
bool EqualsFold(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

// Compact, keys sorted (nlohmann's objects are ordered maps); invalid UTF-8
// is replaced rather than failing the call.
std::string Encode(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace

std::optional<json> DecodeLine(std::string_view line) {
  auto value = base::ParseJson(line);
  if (!value) return std::nullopt;
  // The empty object then runs through HandleMessage without causing a sink call.
  if (value->is_null()) return json::object();
  if (!value->is_object()) return std::nullopt;
  return std::move(*value);
}

base::Result<void> Handler::SendText(std::string_view text) {
  // Only the call that fails returns the error. Later calls report success without touching the
  // sink, so a caller learns of the failure from Err().
  if (err_) return base::Ok();
  auto sent = sink_.SendText(text);
  if (!sent) err_ = sent.error();
  return sent;
}

base::Result<void> Handler::SendToolCall(std::string_view name, std::string_view arguments) {
  if (err_) return base::Ok();
  auto sent = sink_.SendToolCall(name, arguments);
  if (!sent) err_ = sent.error();
  return sent;
}

void Handler::Handle(const json& object) {
  if (!object.is_object()) return;
  const std::string event = GetString(object, "event");
  if (!event.empty()) return HandleEvent(object, event);
  if (GetString(object, "type") == "stream_event") return HandleStream(object);
  HandleMessage(object);
}

void Handler::HandleEvent(const json& object, const std::string& event) {
  if (event == "result") {
    const json& result = GetMap(object, "result");
    // Finish goes out before the status is looked at, so a stop reason or the fallback response
    // reaches the sink after it.
    sink_.Finish();
    if (HasString(result, "conversation_id")) sink_.SetSession(GetString(result, "conversation_id"));
    const std::string status = GetString(result, "status");
    // An empty status counts as success. A status of "failed" with no error text stops with "the
    // run ended with status failed".
    if (!status.empty() && !EqualsFold(status, "success")) {
      std::string reason = GetString(result, "error");
      if (reason.empty()) reason = "the run ended with status " + status;
      sink_.Stop(reason);
      return;
    }
    const std::string response = GetString(result, "response");
    // The full response is a fallback for runs that streamed no agent text; sending it after the
    // deltas would repeat the answer.
    if (!response.empty() && !has_agent_response_) (void)SendText(response);
    return;
  }
  if (event == "step_update") {
    const json& update = GetMap(object, "step_update");
    if (HasString(update, "conversation_id")) sink_.SetSession(GetString(update, "conversation_id"));
    const std::string delta = GetString(update, "text_delta");
    if (GetString(update, "step_type") == "agent_response" && !delta.empty()) {
      has_agent_response_ = true;
      (void)SendText(delta);
    }
    return;
  }
  // Any other event name contributes its session id and nothing else.
  if (HasString(object, "conversation_id")) sink_.SetSession(GetString(object, "conversation_id"));
}

void Handler::HandleStream(const json& object) {
  // Here "event" holds an object, not a name, which is why Handle read it as an empty string and
  // went on to the type.
  const auto it = object.find("event");
  if (it == object.end() || !it->is_object()) return;
  const json& event = *it;
  const std::string type = GetString(event, "type");
  if (type == "content_block_start") {
    const json& block = GetMap(event, "content_block");
    if (GetString(block, "type") != "tool_use") return;
    tool_name_ = GetString(block, "name");
    tool_input_.clear();
    const auto input = block.find("input");
    if (input != block.end() && input->is_object()) tool_input_ = Encode(*input);
  } else if (type == "content_block_delta") {
    const json& delta = GetMap(event, "delta");
    const std::string text = GetString(delta, "text");
    if (!text.empty()) (void)SendText(text);
    if (HasString(delta, "partial_json")) tool_input_ += GetString(delta, "partial_json");
  } else if (type == "content_block_stop") {
    // An empty name means that the block being closed was not a tool call, as with the end of a
    // text block.
    if (tool_name_.empty()) return;
    (void)SendToolCall(tool_name_, tool_input_);
    // Cleared so that the next stop does not send the same call again.
    tool_name_.clear();
    tool_input_.clear();
  }
}

void Handler::HandleMessage(const json& object) {
  if (HasString(object, "conversation_id")) sink_.SetSession(GetString(object, "conversation_id"));
  // Comes second, so when a line carries both ids the sink receives session_id last.
  if (HasString(object, "session_id")) sink_.SetSession(GetString(object, "session_id"));
  const auto calls = object.find("tool_calls");
  if (calls != object.end() && calls->is_array()) {
    for (const json& call : *calls) {
      if (!call.is_object()) continue;
      // Absent arguments become the text null, while present ones are encoded whatever their type,
      // so a string keeps its JSON quotes.
      const auto arguments = call.find("arguments");
      (void)SendToolCall(GetString(call, "name"), arguments == call.end() ? "null" : Encode(*arguments));
    }
  }
  // These fields are independent: one line may send content, delta text and result, in that order
  // and after its tool calls.
  if (const std::string content = GetString(object, "content"); !content.empty()) (void)SendText(content);
  if (const std::string text = GetString(GetMap(object, "delta"), "text"); !text.empty()) (void)SendText(text);
  if (const std::string result = GetString(object, "result"); !result.empty()) (void)SendText(result);
  if (const std::string stopped = GetString(object, "stopped"); !stopped.empty()) sink_.Stop(stopped);
}

}  // namespace quorl::plugins::agents_antigravity::backend::events
