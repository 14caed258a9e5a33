/*
 * Answers MCP requests and keeps the tool list, the instructions and the hooks they depend on.
 * Handle passes a request through the hooks to Dispatch, which checks the method and its params
 * and returns either raw JSON result text or an RpcError. Results are put together as strings
 * rather than as a JSON tree, so that tool schemas go out byte for byte. mu_ guards the three
 * changeable members, shared for reading and exclusive for writing. Tool handlers, hooks and
 * watchers are called without it held, so they may call back into the server.
 */
#include "shared/mcp/server.h"

#include <algorithm>
#include <array>

#include "base/error.h"
#include "base/format.h"
#include "base/json.h"

namespace quorl::shared::mcp {
namespace {

// The order is relied on: LatestVersion takes the last entry, and server/discover lists them as
// they stand, so a newer version belongs at the end.
constexpr std::array<std::string_view, 3> kVersions = {"2025-03-26", "2025-06-18", "2025-11-25"};

// True when text is exactly one JSON object (white space around it allowed).
bool IsJsonObject(std::string_view text) {
  const size_t start = base::SkipJsonSpace(text, 0);
  // Looking for the brace first refuses arrays, strings and numbers, which the scan alone would
  // accept. The last check then allows only white space after the object: " {} " passes, "{}{}"
  // does not.
  if (start >= text.size() || text[start] != '{') return false;
  auto end = base::ScanJsonValue(text, start);
  return end && base::SkipJsonSpace(text, *end) == text.size();
}

// out must already hold an opened object. A last character of '{' means no member has been written
// yet, because no complete JSON value ends in one. Starting from "{", adding a with 1 and b with 2
// gives {"a":1,"b":2 and the caller adds the closing brace. raw is copied unchecked, so it has to
// be valid JSON.
void AppendMember(std::string& out, std::string_view key, std::string_view raw) {
  if (out.back() != '{') out += ',';
  base::AppendJsonString(out, key);
  out += ':';
  out += raw;
}

void AppendStringMember(std::string& out, std::string_view key, std::string_view value) {
  AppendMember(out, key, base::JsonString(value));
}

std::string DumpJson(const nlohmann::json& value) {
  // With the replace handler, invalid UTF-8 becomes the replacement character; the library's
  // default would throw instead. An indent of -1 keeps the text on one line.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::span<const std::string_view> SupportedVersions() { return kVersions; }
std::string_view LatestVersion() { return kVersions.back(); }
bool IsSupportedVersion(std::string_view version) {
  return std::find(kVersions.begin(), kVersions.end(), version) != kVersions.end();
}

// content and isError are always written, so an empty result still gives
// {"content":[],"isError":false}.
std::string WriteToolResult(const ToolResult& result) {
  std::string out = "{\"content\":[";
  for (size_t i = 0; i < result.texts.size(); ++i) {
    if (i > 0) out += ',';
    out += "{\"type\":\"text\",\"text\":";
    base::AppendJsonString(out, result.texts[i]);
    out += '}';
  }
  out += ']';
  // Structured content that is no object would make the whole answer
  // unreadable; the text item still carries it.
  if (!result.structured.empty() && IsJsonObject(result.structured)) {
    out += ",\"structuredContent\":";
    out += result.structured;
  }
  out += ",\"isError\":";
  out += result.is_error ? "true" : "false";
  out += '}';
  return out;
}

Server::Server(ServerOptions options)
    : implementation_(std::move(options.implementation)), instructions_(std::move(options.instructions)) {}

// Both schemas and the name are checked before the lock is taken, so a refused tool changes
// nothing and announces nothing.
base::Result<void> Server::AddTool(Tool tool, ToolHandler handler) {
  if (tool.name.empty()) return base::Fail(base::NewError("mcp: a tool needs a name"));
  if (!IsJsonObject(tool.input_schema)) {
    return base::Fail(base::Errorf("mcp: tool %s: the input schema is not a JSON object", tool.name));
  }
  if (!tool.output_schema.empty() && !IsJsonObject(tool.output_schema)) {
    return base::Fail(base::Errorf("mcp: tool %s: the output schema is not a JSON object", tool.name));
  }
  // Shared ownership lets CallTool keep the handler alive through a call even if the tool is
  // replaced or removed meanwhile.
  auto shared = std::make_shared<const ToolHandler>(std::move(handler));
  {
    std::unique_lock lock(mu_);
    auto it = std::find_if(tools_.begin(), tools_.end(), [&](const Entry& e) { return e.tool.name == tool.name; });
    // Overwriting in place keeps the tool's position in the list and keeps names unique, which
    // CallTool's search relies on.
    if (it != tools_.end()) {
      it->tool = std::move(tool);
      it->handler = std::move(shared);
    } else {
      tools_.push_back({std::move(tool), std::move(shared)});
    }
  }
  // Must come after the lock is released: watchers run on this thread, and one that reads the
  // tools would lock mu_ a second time. A replacement is announced too, even by an identical tool.
  Changed();
  return base::Ok();
}

// Names that match no tool are ignored. However many tools go, there is one announcement, and none
// when nothing was removed.
void Server::RemoveTools(std::span<const std::string> names) {
  size_t removed = 0;
  {
    std::unique_lock lock(mu_);
    removed = std::erase_if(tools_, [&](const Entry& e) {
      return std::find(names.begin(), names.end(), e.tool.name) != names.end();
    });
  }
  if (removed > 0) Changed();
}

std::vector<Tool> Server::Tools() const {
  std::shared_lock lock(mu_);
  std::vector<Tool> out;
  out.reserve(tools_.size());
  for (const auto& e : tools_) out.push_back(e.tool);
  return out;
}

void Server::SetInstructions(std::string instructions) {
  std::unique_lock lock(mu_);
  instructions_ = std::move(instructions);
}

std::string Server::Instructions() const {
  std::shared_lock lock(mu_);
  return instructions_;
}

void Server::AddHook(Hook hook) {
  std::unique_lock lock(mu_);
  hooks_.push_back(std::move(hook));
}

base::Listening Server::WatchTools(std::function<void()> fn) const {
  // The background context never ends by itself, so the subscription lasts as long as the returned
  // listening does.
  return base::Listen(toolsChanged_.Subscribe(base::Context::Background()),
                      std::function<void(ToolsChanged)>([fn = std::move(fn)](ToolsChanged) { fn(); }));
}

void Server::Changed() { toolsChanged_.Publish(ToolsChanged{}); }

Outcome Server::Handle(const base::Context& ctx, const Request& request) const {
  std::vector<Hook> hooks;
  {
    std::shared_lock lock(mu_);
    // The copy lets hooks run without the lock, however long they take. A hook added in the
    // meantime applies from the next request on.
    hooks = hooks_;
  }
  // The innermost step is the dispatch; each hook wraps the ones after it.
  std::function<Outcome(size_t, const base::Context&, const Request&)> step =
      [&](size_t i, const base::Context& c, const Request& r) -> Outcome {
    // With two hooks, step(0) runs the first, its next calls step(1) for the second, and that
    // one's next calls step(2), which equals the hook count and reaches Dispatch.
    if (i == hooks.size()) return Dispatch(c, r);
    // i is copied because each step has its own, while hooks and step are captured by reference
    // and live only until Handle returns. A hook must therefore not keep next for later use.
    return hooks[i](c, r, [&, i](const base::Context& c2, const Request& r2) { return step(i + 1, c2, r2); });
  };
  return step(0, ctx, request);
}

// Writes version as given, without checking it; the calls from Dispatch pass only supported ones.
// It takes mu_ through Instructions(), so it must not be called with the lock held.
// implementation_ is const and needs none.
std::string Server::InitializeResult(std::string_view version) const {
  std::string out = "{";
  AppendStringMember(out, "protocolVersion", version);
  AppendMember(out, "capabilities", "{\"tools\":{\"listChanged\":true}}");
  std::string info = "{";
  AppendStringMember(info, "name", implementation_.name);
  if (!implementation_.title.empty()) AppendStringMember(info, "title", implementation_.title);
  if (!implementation_.description.empty()) AppendStringMember(info, "description", implementation_.description);
  AppendStringMember(info, "version", implementation_.version);
  info += '}';
  AppendMember(out, "serverInfo", info);
  const std::string instructions = Instructions();
  if (!instructions.empty()) AppendStringMember(out, "instructions", instructions);
  out += '}';
  return out;
}

std::string Server::ListTools() const {
  // Held until the whole list is written, because t refers to entries inside tools_.
  std::shared_lock lock(mu_);
  std::string out = "{\"tools\":[";
  bool first = true;
  for (const auto& e : tools_) {
    const Tool& t = e.tool;
    if (!first) out += ',';
    first = false;
    std::string tool = "{";
    AppendStringMember(tool, "name", t.name);
    if (!t.title.empty()) AppendStringMember(tool, "title", t.title);
    if (!t.description.empty()) AppendStringMember(tool, "description", t.description);
    AppendMember(tool, "inputSchema", t.input_schema);
    if (!t.output_schema.empty()) AppendMember(tool, "outputSchema", t.output_schema);
    std::string notes = "{";
    // In the protocol the read-only and idempotent hints default to false, so they can be left out
    // when false. The destructive and open-world hints default to true, so a false has to be sent.
    if (t.annotations.read_only) AppendMember(notes, "readOnlyHint", "true");
    AppendMember(notes, "destructiveHint", t.annotations.destructive ? "true" : "false");
    if (t.annotations.idempotent) AppendMember(notes, "idempotentHint", "true");
    AppendMember(notes, "openWorldHint", t.annotations.open_world ? "true" : "false");
    notes += '}';
    AppendMember(tool, "annotations", notes);
    tool += '}';
    out += tool;
  }
  out += "]}";
  return out;
}

Outcome Server::CallTool(const base::Context& ctx, const Request& request) const {
  // Dispatch lets null params through for every method, so a tools/call without params is caught
  // here.
  if (!request.params.is_object()) return std::unexpected(RpcError{kInvalidParams, "tools/call needs params"});
  auto name = request.params.find("name");
  if (name == request.params.end() || !name->is_string()) {
    return std::unexpected(RpcError{kInvalidParams, "tools/call needs a tool name"});
  }
  std::string arguments;
  // Missing and null arguments both reach the handler as an empty string, while an empty object
  // arrives as "{}". The type is not checked, so an array or a number is passed on as its text.
  if (auto args = request.params.find("arguments"); args != request.params.end() && !args->is_null()) {
    arguments = DumpJson(*args);
  }
  std::shared_ptr<const ToolHandler> handler;
  {
    // Only the pointer is taken under the lock; the handler runs after it is released, so a slow
    // tool does not hold up changes to the list.
    std::shared_lock lock(mu_);
    for (const auto& e : tools_) {
      if (e.tool.name == name->get_ref<const std::string&>()) handler = e.handler;
    }
  }
  if (!handler) {
    // As a result the model reads, like the host's own refusal of a name,
    // rather than a protocol error that clients tend to hide from it.
    return WriteToolResult({.texts = {"unknown tool: " + name->get<std::string>()}, .is_error = true});
  }
  auto result = (*handler)(ctx, arguments);
  // Only a failure of the handler itself becomes a JSON-RPC error; a ToolResult with is_error set
  // is still written as a result below.
  if (!result) return std::unexpected(RpcError{kInternalError, result.error().Message()});
  return WriteToolResult(*result);
}

Outcome Server::Dispatch(const base::Context& ctx, const Request& request) const {
  const std::string& m = request.method;
  const bool known =
      m == "initialize" || m == "server/discover" || m == "ping" || m == "tools/list" || m == "tools/call";
  // Tested before the params, so an unknown method with bad params is reported as not found rather
  // than as invalid params.
  if (!known) return std::unexpected(RpcError{kMethodNotFound, "method not found: " + m});
  // Every method of ours takes its params by name.
  if (!request.params.is_null() && !request.params.is_object()) {
    return std::unexpected(RpcError{kInvalidParams, "invalid params: " + m + " takes an object"});
  }
  if (m == "initialize") {
    // A missing, non-string or unsupported version is no error: the newest is offered instead, so
    // a request for "2024-11-05" is answered with "2025-11-25".
    std::string version(LatestVersion());
    if (request.params.is_object()) {
      auto asked = request.params.find("protocolVersion");
      if (asked != request.params.end() && asked->is_string() && IsSupportedVersion(asked->get<std::string>())) {
        version = asked->get<std::string>();
      }
    }
    return InitializeResult(version);
  }
  if (m == "server/discover") {
    std::string versions = "[";
    for (size_t i = 0; i < kVersions.size(); ++i) {
      if (i > 0) versions += ',';
      versions += base::JsonString(kVersions[i]);
    }
    versions += ']';
    std::string result = InitializeResult(LatestVersion());
    // Removes the closing brace so that one more member can be added: {"a":1} becomes {"a":1 and
    // then {"a":1,"supportedVersions":[...]} once closed again.
    result.pop_back();
    AppendMember(result, "supportedVersions", versions);
    result += '}';
    return result;
  }
  if (m == "ping") return std::string("{}");
  if (m == "tools/list") {
    // One page holds every tool, so a cursor is never handed out; one that
    // is no text is no cursor of any server.
    if (request.params.is_object()) {
      auto cursor = request.params.find("cursor");
      // A cursor that is a string passes but has no effect; the full list is returned.
      if (cursor != request.params.end() && !cursor->is_null() && !cursor->is_string()) {
        return std::unexpected(RpcError{kInvalidParams, "invalid params: the cursor is not a string"});
      }
    }
    return ListTools();
  }
  // Only tools/call is left at this point. A method added to known without a branch of its own
  // would end up here and be run as a tool call.
  return CallTool(ctx, request);
}

}  // namespace quorl::shared::mcp
