/*
 * Turns the agent's output, one JSON event a line, into calls on a sink, and ends with a reason
 * for failure and the first send error. Parse reads until the output ends or the context is done
 * and gives each non-blank line to a Parser. Decode makes an Event of it or rejects it whole, and
 * the event's type then picks what is forwarded. Between lines the parser remembers the open tool
 * call, whether content was streamed, and the first reason and send error.
 */
#include "agents-claude/backend/internal/adapter/stream/stream.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <vector>

#include "base/format.h"
#include "base/json.h"
#include "plugin/agents/process/lines.h"
#include "plugin/agents/settings/settings.h"

namespace quorl::plugins::agents_claude::backend::stream {

namespace {

using nlohmann::json;
using plugin::agents::settings::Trim;

// Reading of a member of a fixed type: absent or null leaves it empty; any
// other type makes the whole line unreadable.
bool Text(const json& object, const char* key, std::string& out) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// The counterpart of Text for booleans: a string such as "true" has the wrong type and fails.
bool Flag(const json& object, const char* key, bool& out) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_boolean()) return false;
  out = it->get<bool>();
  return true;
}

struct Delta {
  std::string type, text, thinking, partial;
};
struct Block {
  std::string type, text, name, id;
  std::string input;  // raw JSON; empty when absent
};
struct StreamEvent {
  std::string type;
  Delta delta;
  Block block;
};
// One entry of either server list; the second field holds "status" in the one and "message" in the
// other.
struct Server {
  std::string name, status_or_message;
};
struct Event {
  std::string type, subtype, session, result;
  bool is_error = false;
  // Points into the parsed line, so an Event must not outlive the JSON it came from.
  const json* message = nullptr;
  StreamEvent event;
  // Unset means the line gave no list, which UnreachableReason treats differently from an empty
  // list.
  std::optional<std::vector<Server>> servers;
  std::vector<Server> server_errors;
};

// A null entry becomes a nameless server, while another wrong type fails the whole line. The out
// list is written only once all entries have been read.
bool ReadServers(const json& object, const char* key, const char* second, std::optional<std::vector<Server>>& out) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_array()) return false;
  std::vector<Server> servers;
  for (const auto& entry : *it) {
    if (entry.is_null()) {
      servers.push_back({});
      continue;
    }
    if (!entry.is_object()) return false;
    Server s;
    if (!Text(entry, "name", s.name) || !Text(entry, second, s.status_or_message)) return false;
    servers.push_back(std::move(s));
  }
  out = std::move(servers);
  return true;
}

// All or nothing: a wrong type in a fixed field rejects the line. The message is the exception,
// kept unchecked so that Results and Assistant can skip a single bad item.
std::optional<Event> Decode(const json& line) {
  if (!line.is_object()) return std::nullopt;
  Event e;
  if (!Text(line, "type", e.type) || !Text(line, "subtype", e.subtype) || !Text(line, "result", e.result) ||
      !Text(line, "session_id", e.session) || !Flag(line, "is_error", e.is_error)) {
    return std::nullopt;
  }
  if (auto it = line.find("message"); it != line.end()) e.message = &*it;
  if (auto it = line.find("event"); it != line.end() && !it->is_null()) {
    if (!it->is_object()) return std::nullopt;
    const json& ev = *it;
    if (!Text(ev, "type", e.event.type)) return std::nullopt;
    if (auto d = ev.find("delta"); d != ev.end() && !d->is_null()) {
      if (!d->is_object()) return std::nullopt;
      if (!Text(*d, "type", e.event.delta.type) || !Text(*d, "text", e.event.delta.text) ||
          !Text(*d, "thinking", e.event.delta.thinking) || !Text(*d, "partial_json", e.event.delta.partial)) {
        return std::nullopt;
      }
    }
    if (auto b = ev.find("content_block"); b != ev.end() && !b->is_null()) {
      if (!b->is_object()) return std::nullopt;
      if (!Text(*b, "type", e.event.block.type) || !Text(*b, "text", e.event.block.text) ||
          !Text(*b, "name", e.event.block.name) || !Text(*b, "id", e.event.block.id)) {
        return std::nullopt;
      }
      if (auto in = b->find("input"); in != b->end()) e.event.block.input = in->dump();
    }
  }
  if (!ReadServers(line, "mcp_servers", "status", e.servers)) return std::nullopt;
  std::optional<std::vector<Server>> errors;
  if (!ReadServers(line, "mcp_server_errors", "message", errors)) return std::nullopt;
  if (errors) e.server_errors = std::move(*errors);
  return e;
}

// Prefers the result's own text unless it merely repeats the subtype: with "error_max_turns" in
// both, the words from FormatSubtype are used.
std::string ResultError(const Event& e) {
  const std::string result(Trim(e.result));
  if (!result.empty() && result != e.subtype) return result;
  if (!e.subtype.empty()) return FormatSubtype(e.subtype);
  return "the agent stopped without finishing";
}

// Empty means no complaint. An explicit server error comes first; a line without a server list
// proves nothing, but a list lacking "quorl" means the server was not set up.
std::string UnreachableReason(const Event& e) {
  for (const auto& err : e.server_errors) {
    if (err.name == "quorl") return base::Sprintf("the agent was not given this vault: %s", err.status_or_message);
  }
  if (!e.servers) return {};
  for (const auto& s : *e.servers) {
    if (s.name != "quorl") continue;
    if (s.status_or_message == "failed") return "the agent could not reach this vault";
    return {};
  }
  return "the agent was started without this vault";
}

class Parser {
 public:
  Parser(Sink& sink, const Options& options) : sink_(sink), options_(options) {}

  void Line(std::string_view text) {
    auto line = base::ParseJson(text);
    if (!line) return;
    auto event = Decode(*line);
    if (!event) return;
    const Event& e = *event;
    if (e.type == "user") {
      Results(e);
    } else if (e.type == "result") {
      if (e.is_error) SetReason(ResultError(e));
    } else if (e.type == "system") {
      if (e.subtype != "init") return;
      if (!e.session.empty() && options_.Record) options_.Record(e.session);
      if (options_.ExpectsVault) SetReason(UnreachableReason(e));
    } else if (e.type == "assistant") {
      // Complete messages repeat what the stream events already brought, so once something was
      // streamed they are ignored for the rest of the parse.
      if (!streamed_) Assistant(e);
    } else if (e.type == "stream_event") {
      Stream(e.event);
    }
  }

  // Moves the state out, so it must be the last call on the parser.
  Parsed Done() { return {std::move(reason_), std::move(send_err_)}; }
  void Cancelled() { SetReason("canceled"); }

 private:
  // After the first send error nothing more is sent, but lines are still read, so a later reason
  // is not lost.
  template <typename F>
  void Forward(F&& call) {
    if (send_err_) return;
    auto result = call();
    if (!result) send_err_ = result.error();
  }

  // The first reason stays: a vault failure found at init is not replaced by the result's error or
  // by a cancel. An empty string changes nothing.
  void SetReason(std::string reason) {
    if (reason_.empty()) reason_ = std::move(reason);
  }

  void Results(const Event& e) {
    if (e.message == nullptr || !e.message->is_object()) return;
    auto content = e.message->find("content");
    if (content == e.message->end() || !content->is_array()) return;
    for (const auto& item : *content) {
      if (!item.is_object()) continue;
      auto type = item.find("type");
      if (type == item.end() || !type->is_string() || type->get<std::string>() != "tool_result") continue;
      std::string id;
      bool is_error = false;
      if (!Text(item, "tool_use_id", id) || !Flag(item, "is_error", is_error)) continue;
      Forward([&] { return sink_.SendToolResult(id, is_error); });
    }
  }

  void Assistant(const Event& e) {
    if (e.message == nullptr || !e.message->is_object()) return;
    auto content = e.message->find("content");
    if (content == e.message->end() || !content->is_array()) return;
    for (const auto& block : *content) {
      if (!block.is_object()) continue;
      std::string type, text, thinking, id, name;
      if (!Text(block, "type", type) || !Text(block, "text", text) || !Text(block, "thinking", thinking) ||
          !Text(block, "id", id) || !Text(block, "name", name)) {
        continue;
      }
      if (type == "text" && !text.empty()) {
        Forward([&] { return sink_.SendText(text); });
      } else if (type == "thinking" && !thinking.empty()) {
        Forward([&] { return sink_.SendThought(thinking); });
      } else if (type == "tool_use") {
        auto input = block.find("input");
        // Absent input gives an empty string, an explicit null the text "null".
        const std::string raw = input == block.end() ? std::string() : input->dump();
        Forward([&] { return sink_.SendToolCall(id, StripServerPrefix(name), raw); });
      }
    }
  }

  // Follows one tool call from start over deltas to stop. The call is announced with empty input,
  // then SendToolInput gets all text so far: the parts {"a" and :1} arrive as {"a" and {"a":1}.
  // The stop sends the call again with the complete input.
  void Stream(const StreamEvent& ev) {
    if (ev.type == "content_block_start") {
      if (ev.block.type != "tool_use") return;
      streamed_ = true;
      call_id_ = ev.block.id;
      call_name_ = ev.block.name;
      gathered_.clear();
      Forward([&] { return sink_.SendToolCall(call_id_, StripServerPrefix(call_name_), ""); });
    } else if (ev.type == "content_block_delta") {
      const Delta& d = ev.delta;
      if (d.type == "text_delta" && !d.text.empty()) {
        streamed_ = true;
        Forward([&] { return sink_.SendText(d.text); });
      } else if (d.type == "thinking_delta" && !d.thinking.empty()) {
        streamed_ = true;
        Forward([&] { return sink_.SendThought(d.thinking); });
      } else if (d.type == "input_json_delta" && !call_name_.empty()) {
        gathered_ += d.partial;
        Forward([&] { return sink_.SendToolInput(call_id_, StripServerPrefix(call_name_), gathered_); });
      }
    } else if (ev.type == "content_block_stop") {
      // A filled call_name_ marks an open tool call, so the stop of a text or thinking block ends
      // here.
      if (call_name_.empty()) return;
      Forward([&] { return sink_.SendToolCall(call_id_, StripServerPrefix(call_name_), gathered_); });
      call_id_.clear();
      call_name_.clear();
      gathered_.clear();
    }
  }

  // Sink and options are borrowed and must outlive the parser.
  Sink& sink_;
  const Options& options_;
  bool streamed_ = false;
  std::string call_id_, call_name_, gathered_;
  std::string reason_;
  base::Error send_err_;
};

}  // namespace

// Removes the server part of a tool name: "mcp__files__open" becomes "open". Names without the
// prefix, or with no second "__" such as "mcp__files", stay as they are.
std::string StripServerPrefix(std::string_view name) {
  constexpr std::string_view host = "mcp__quorl__";
  if (name.starts_with(host)) return std::string(name.substr(host.size()));
  if (!name.starts_with("mcp__")) return std::string(name);
  // Starts at 5 to get past the underscores of "mcp__" itself.
  const size_t second = name.find("__", 5);
  if (second == std::string_view::npos) return std::string(name);
  return std::string(name.substr(second + 2));
}

// Known subtypes get fixed words. Another one loses "error_" and its underscores, so
// "error_tool_crash" reads "tool crash"; without that prefix it comes back unchanged.
std::string FormatSubtype(std::string_view subtype) {
  struct Row {
    std::initializer_list<std::string_view> names;
    std::string_view words;
  };
  static const Row rows[] = {
      {{"max_turns", "error_max_turns"}, kMaxTurnsReason},
      {{"error_auth", "authentication_error", "error_authentication"}, "authentication with the model failed"},
      {{"overloaded", "error_overloaded"}, "the model is overloaded"},
      {{"rate_limit", "error_rate_limit"}, "the rate limit was reached"},
      {{"interrupted", "error_canceled", "error_interrupted"}, "the agent was interrupted"},
      {{"error_context_length", "context_length_exceeded", "error_context_length_exceeded"},
       "the conversation is too long for the model"},
  };
  for (const auto& row : rows) {
    for (auto n : row.names) {
      if (n == subtype) return std::string(row.words);
    }
  }
  if (subtype.starts_with("error_")) {
    std::string rest(subtype.substr(6));
    for (char& c : rest) {
      if (c == '_') c = ' ';
    }
    return rest;
  }
  return std::string(subtype);
}

Parsed Parse(const base::Context& ctx, base::Reader& output, Sink& sink, const Options& options) {
  Parser parser(sink, options);
  // A line may be long (a whole file written by a tool), but not endless.
  plugin::agents::process::LineReader lines(output, kLineLimit, plugin::agents::process::LineReader::Overlong::kSkip);
  for (;;) {
    // Checked before each read, so a cancel takes effect between lines.
    if (ctx.Done()) {
      parser.Cancelled();
      return parser.Done();
    }
    auto line = lines.Next();
    if (!line || !*line) return parser.Done();
    const std::string_view trimmed = Trim(**line);
    if (!trimmed.empty()) parser.Line(trimmed);
  }
}

}  // namespace quorl::plugins::agents_claude::backend::stream
