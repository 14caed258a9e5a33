/*
 * Decodes single output lines into events and turns each event into at most one call on a sink.
 * Handle looks at the event's type first, then at the type of its item, and passes over whatever
 * it does not know, so new kinds of event do not end a run. The texts given to the sink are views
 * into the event or into a temporary, so a sink that keeps them must copy them.
 */
#include "agents-codex/backend/internal/adapter/codexevent/codexevent.h"

#include <string>

#include "base/json.h"

namespace quorl::plugins::agents_codex::backend::codexevent {

namespace {

// Only strings read as text: missing, null and other types are empty.
std::string_view Text(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return {};
  return it->get_ref<const std::string&>();
}

const nlohmann::json* Item(const Event& event) {
  auto it = event.find("item");
  return it != event.end() && it->is_object() ? &*it : nullptr;
}

// The arguments written back compactly, keys sorted (nlohmann keeps objects
// ordered by key); empty when missing, null or not writable.
std::string Arguments(const nlohmann::json& item) {
  auto it = item.find("arguments");
  if (it == item.end() || it->is_null()) return {};
  try {
    // The strict handler throws on text that is not valid UTF-8, and the catch below turns that
    // into empty arguments. A plain string keeps its quotes, so x y is written as "x y".
    return it->dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const nlohmann::json::exception&) {
    return {};
  }
}

}  // namespace

std::optional<Event> DecodeLine(std::string_view line) {
  auto event = base::ParseJson(line);
  if (!event) return std::nullopt;
  if (event->is_null()) return nlohmann::json::object();
  if (!event->is_object()) return std::nullopt;
  return std::move(*event);
}

base::Result<void> Handle(Sink& sink, const Event& event) {
  if (!event.is_object()) return base::Ok();
  const std::string_view type = Text(event, "type");
  if (type == "thread.started") {
    const std::string_view thread = Text(event, "thread_id");
    // An empty id is not recorded, so it cannot replace a thread the sink already knows.
    if (!thread.empty()) sink.RecordThread(thread);
    return base::Ok();
  }
  const nlohmann::json* item = Item(event);
  if (item == nullptr) return base::Ok();
  const std::string_view kind = Text(*item, "type");
  if (type == "item.started") {
    // Messages and reasoning are sent only on completion; taking them here too could send them
    // twice.
    if (kind != "mcp_tool_call") return base::Ok();
    std::string_view tool = Text(*item, "tool");
    if (tool.empty()) tool = Text(*item, "name");
    return sink.SendToolCall(Text(*item, "id"), tool, Arguments(*item));
  }
  if (type != "item.completed") return base::Ok();
  const std::string_view text = Text(*item, "text");
  if (kind == "agent_message" && !text.empty()) return sink.SendText(text);
  if (kind == "reasoning" && !text.empty()) return sink.SendThought(text);
  if (kind == "mcp_tool_call") {
    auto error = item->find("error");
    // Either sign is enough: a non-null error marks the call as failed even when the status is
    // "completed", and an empty error object counts.
    const bool failed = Text(*item, "status") == "failed" || (error != item->end() && !error->is_null());
    return sink.SendToolResult(Text(*item, "id"), failed);
  }
  return base::Ok();
}

}  // namespace quorl::plugins::agents_codex::backend::codexevent
