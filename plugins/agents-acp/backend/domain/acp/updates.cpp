// The agent's "session/update" notifications as Updates, the host tools an
// agent call runs, and the answers to its permission requests.
#include "agents-acp/backend/domain/acp/json.h"
#include "agents-acp/backend/domain/acp/session.h"

namespace quorl::plugins::agents_acp::backend::domain::acp {

using nlohmann::json;

namespace {

// Twelve characters long. CutServerPrefix and ReadServedTool strip it so that every form of a lent
// tool's name ends up as the bare name that names_ and IsAllowed work with.
constexpr std::string_view kServerPrefix = "mcp__quorl__";

// "mcp__quorl__search" becomes "search", and a name without the prefix comes back unchanged. The
// bare prefix gives an empty string, which callers take as no lent tool.
std::string CutServerPrefix(std::string name) {
  if (name.size() >= kServerPrefix.size() && name.starts_with(kServerPrefix)) return name.substr(kServerPrefix.size());
  return name;
}

// One tool call or tool call update as the agent sent it.
struct RawToolUpdate {
  std::string SessionUpdate, ToolCallID;
  std::optional<std::string> Name, Title, Kind, Status;
  std::optional<json> RawInput, RawOutput;  // none when missing
  std::vector<Diff> Diffs;
  std::string ClaudeCodeToolName;
};

// None when the update does not decode (a malformed "_meta" included).
std::optional<RawToolUpdate> ReadRawToolUpdate(const json& value) {
  if (!value.is_object()) return std::nullopt;
  RawToolUpdate raw;
  if (!wire::Text(value, "sessionUpdate", raw.SessionUpdate) || !wire::Text(value, "toolCallId", raw.ToolCallID) ||
      !wire::OptionalText(value, "name", raw.Name) || !wire::OptionalText(value, "title", raw.Title) ||
      !wire::OptionalText(value, "kind", raw.Kind) || !wire::OptionalText(value, "status", raw.Status)) {
    return std::nullopt;
  }
  if (auto it = value.find("rawInput"); it != value.end()) raw.RawInput = *it;
  if (auto it = value.find("rawOutput"); it != value.end()) raw.RawOutput = *it;
  const json* content = nullptr;
  // Null content counts as no diffs, while an object, string or number rejects the update.
  if (!wire::Member(value, "content", content) || !(content->is_null() || content->is_array())) return std::nullopt;
  if (content->is_array()) {
    for (const json& entry : *content) {
      std::string type, path, old_text, new_text;
      if (!wire::Text(entry, "type", type) || !wire::Text(entry, "path", path) ||
          !wire::Text(entry, "oldText", old_text) || !wire::Text(entry, "newText", new_text)) {
        return std::nullopt;
      }
      // Entries of other types, or without a path, are skipped, but their four fields must still
      // have read above or the update is lost.
      if (type == "diff" && !path.empty()) raw.Diffs.push_back({path, old_text, new_text});
    }
  }
  const json *meta = nullptr, *claude = nullptr;
  if (!wire::Member(value, "_meta", meta) || !wire::Member(*meta, "claudeCode", claude) ||
      !wire::Text(*claude, "toolName", raw.ClaudeCodeToolName)) {
    return std::nullopt;
  }
  return raw;
}

struct ServedTool {
  std::string name;
  std::optional<std::string> arguments;
};

// Folds a missing value and an explicit JSON null into none, so a handler can't tell the two
// apart.
std::optional<std::string> RawOrNone(const std::optional<json>& value) {
  if (!value || value->is_null()) return std::nullopt;
  return wire::Raw(*value);
}

// Agents report calls of the lent tools in different ways; the first that
// applies wins.
ServedTool ReadServedTool(const RawToolUpdate& raw) {
  std::optional<std::string> input = RawOrNone(raw.RawInput);
  if (raw.ClaudeCodeToolName.size() >= kServerPrefix.size() && raw.ClaudeCodeToolName.starts_with(kServerPrefix)) {
    return {raw.ClaudeCodeToolName.substr(kServerPrefix.size()), input};
  }
  // input is set only when RawInput holds a non-null value, so RawInput can be dereferenced here.
  if (input && raw.RawInput->is_object()) {
    std::string server, tool;
    const json& in = *raw.RawInput;
    // A wrapped call: {"server":"quorl","tool":"search","arguments":{"q":"x"}} gives the name
    // "search" and the arguments {"q":"x"}, not the wrapper. Without "arguments" the result has
    // none. Another server's name or an empty tool falls through to the plain name below.
    if (wire::Text(in, "server", server) && wire::Text(in, "tool", tool) && server == "quorl" && !tool.empty()) {
      std::optional<std::string> arguments;
      if (auto it = in.find("arguments"); it != in.end()) arguments = wire::Raw(*it);
      return {tool, arguments};
    }
  }
  if (raw.Name && !raw.Name->empty()) return {CutServerPrefix(*raw.Name), input};
  return {"", input};
}

std::optional<Chunk> ReadChunk(const json& update) {
  const json* content = nullptr;
  Chunk chunk;
  std::string type;
  if (!wire::Text(update, "messageId", chunk.MessageID) || !wire::Member(update, "content", content) ||
      !wire::Text(*content, "type", type) || !wire::Text(*content, "text", chunk.Text)) {
    return std::nullopt;
  }
  // Dropping empty text here keeps the promise that Chunk::Text is never empty. MessageID may stay
  // empty.
  if (type != "text" || chunk.Text.empty()) return std::nullopt;
  return chunk;
}

// One entry that fails to read drops the whole plan, so a handler never sees part of one. Null
// entries give an empty plan, which is still delivered.
std::optional<Plan> ReadPlan(const json& update) {
  const json* entries = nullptr;
  if (!wire::Member(update, "entries", entries) || !(entries->is_null() || entries->is_array())) return std::nullopt;
  Plan plan;
  if (entries->is_array()) {
    for (const json& e : *entries) {
      PlanEntry entry;
      if (!wire::Text(e, "content", entry.Content) || !wire::Text(e, "priority", entry.Priority) ||
          !wire::Text(e, "status", entry.Status)) {
        return std::nullopt;
      }
      plan.Entries.push_back(std::move(entry));
    }
  }
  return plan;
}

}  // namespace

// Updates that don't decode, belong to another session or have an unknown kind are dropped with
// Ok, so they don't end the turn. The only error returned is the handler's own. Without a handler
// nothing is read, so names_ learns nothing either.
base::Result<void> Session::ReadUpdate(std::string_view params, Handler* handler) {
  if (handler == nullptr) return base::Ok();
  auto value = wire::Parse(params);
  if (!value) return base::Ok();
  std::string session_id, kind;
  // May point into value, which therefore has to outlive every use of update below.
  const json* update = nullptr;
  if (!wire::Text(*value, "sessionId", session_id) || !wire::Member(*value, "update", update)) return base::Ok();
  if (session_id != id_ || !wire::Text(*update, "sessionUpdate", kind)) return base::Ok();
  Update out;
  if (kind == "agent_message_chunk") {
    out.Chunk = ReadChunk(*update);
    if (!out.Chunk) return base::Ok();
  } else if (kind == "agent_thought_chunk") {
    out.Thought = ReadChunk(*update);
    if (!out.Thought) return base::Ok();
  } else if (kind == "plan") {
    out.Plan = ReadPlan(*update);
    if (!out.Plan) return base::Ok();
  } else if (kind == "tool_call" || kind == "tool_call_update") {
    auto raw = ReadRawToolUpdate(*update);
    if (!raw || raw->ToolCallID.empty()) return base::Ok();
    ServedTool served = ReadServedTool(*raw);
    // Remembered for AnswerPermission, whose request may carry only the call id. A later update
    // that reports no name leaves this entry in place, though its own ToolUpdate::Name is then
    // empty.
    if (!served.name.empty()) names_[raw->ToolCallID] = served.name;
    out.Tool = ToolUpdate{.ID = raw->ToolCallID,
                          .IsStart = raw->SessionUpdate == "tool_call",
                          .Name = served.name,
                          .Title = raw->Title,
                          .Kind = raw->Kind,
                          .Status = raw->Status,
                          .Arguments = served.arguments,
                          .Output = RawOrNone(raw->RawOutput),
                          .Diffs = raw->Diffs};
  } else {
    return base::Ok();
  }
  return handler->HandleUpdate(out);
}

// Returns the JSON result selecting one option, or none when the request doesn't decode or no
// option fits. With allow_always "a", allow_once "b" and reject_once "c" on offer, a granted tool
// gets "b"; one neither granted nor chosen by the user gets "c".
std::optional<std::string> Session::AnswerPermission(std::string_view params, Handler* handler) {
  auto value = wire::Parse(params);
  if (!value || !value->is_object()) return std::nullopt;
  std::string session_id;
  const json *tool_call = nullptr, *options = nullptr;
  if (!wire::Text(*value, "sessionId", session_id) || !wire::Member(*value, "toolCall", tool_call) ||
      !wire::Member(*value, "options", options) || !(options->is_null() || options->is_array())) {
    return std::nullopt;
  }
  // A null toolCall leaves this empty. No tool name can then be found, because ReadUpdate never
  // stores an empty id, so the request is not granted but can still go to the user.
  RawToolUpdate raw;
  if (!tool_call->is_null()) {
    auto decoded = ReadRawToolUpdate(*tool_call);
    if (!decoded) return std::nullopt;
    raw = std::move(*decoded);
  }
  std::map<std::string, std::string> by_kind;  // the first option of each kind
  PermissionQuestion question{.ToolCallID = raw.ToolCallID, .Title = raw.Title.value_or(""), .Options = {}};
  if (options->is_array()) {
    for (const json& option : *options) {
      std::string id, kind, label;
      if (!wire::Text(option, "optionId", id) || !wire::Text(option, "kind", kind)) return std::nullopt;
      // emplace keeps the first id when a kind repeats; later ones still reach the user's
      // question.
      by_kind.emplace(kind, id);
      if (kind == "allow_always") continue;
      if (!wire::Text(option, "name", label)) label.clear();
      question.Options.push_back({id, label, kind});
    }
  }
  std::string name = ReadServedTool(raw).name;
  if (name.empty()) {
    if (auto it = names_.find(raw.ToolCallID); it != names_.end()) name = it->second;
  }
  // The order matters: IsAllowed is asked only with a handler, in this session and for a known
  // tool name.
  bool granted = handler != nullptr && session_id == id_ && !name.empty() && handler->IsAllowed(name);
  auto select = [](const std::string& option_id) {
    return wire::Raw({{"outcome", {{"outcome", "selected"}, {"optionId", option_id}}}});
  };
  // The protocol's always-allow kind is never chosen, nor is a request
  // answered as cancelled.
  if (granted) {
    // A granted request without an allow_once option goes on to the refusals below, without asking
    // the user.
    if (auto it = by_kind.find("allow_once"); it != by_kind.end()) return select(it->second);
  }
  // The user may choose among the offered options, for this session only.
  if (!granted && handler != nullptr && session_id == id_ && !question.Options.empty()) {
    if (auto chosen = handler->AskUser(question)) {
      for (const auto& option : question.Options) {
        // Only an id that was put to the user is accepted; any other answer falls through to a
        // refusal.
        if (option.ID == *chosen) return select(option.ID);
      }
    }
  }
  // The one-time refusal is preferred, and the lasting one is used only when it is missing.
  for (const char* kind : {"reject_once", "reject_always"}) {
    if (auto it = by_kind.find(kind); it != by_kind.end()) return select(it->second);
  }
  return std::nullopt;
}

}  // namespace quorl::plugins::agents_acp::backend::domain::acp
