// The server side of the Model Context Protocol: tools only (no resources,
// prompts, sampling or the like), JSON-RPC 2.0 messages answered by method.
//
// Tools carry their JSON schemas as raw bytes, sent exactly as given, and may
// be added, replaced and removed while clients are served; every change is
// announced to the sessions' event streams as notifications/tools/list_changed.
// The transport (streamable HTTP, sessions) is handler.h's.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/context.h"
#include "base/result.h"
#include "base/topic.h"

namespace quorl::shared::mcp {

// The protocol versions served, oldest first; the last is offered to a client
// that asks for one we do not know.
std::span<const std::string_view> SupportedVersions();
std::string_view LatestVersion();
bool IsSupportedVersion(std::string_view version);

// JSON-RPC 2.0 error codes.
inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;
inline constexpr int kInternalError = -32603;

struct RpcError {
  int code = kInternalError;
  std::string message;
};

// A method's answer: the raw JSON text of its result, or an error.
using Outcome = std::expected<std::string, RpcError>;

struct ToolAnnotations {
  // Sent only when true.
  bool read_only = false;
  bool idempotent = false;
  // Always sent, also when false.
  bool destructive = false;
  bool open_world = false;
  friend bool operator==(const ToolAnnotations&, const ToolAnnotations&) = default;
};

struct Tool {
  std::string name;
  std::string title;
  std::string description;
  // Raw JSON of an object schema; sent byte for byte.
  std::string input_schema;
  // Raw JSON; empty: the tool declares no output schema.
  std::string output_schema;
  ToolAnnotations annotations;
  friend bool operator==(const Tool&, const Tool&) = default;
};

struct ToolResult {
  // One text content item each.
  std::vector<std::string> texts;
  // Raw JSON of an object; empty: none.
  std::string structured;
  bool is_error = false;
};

// Runs one call with the raw JSON of its arguments ("" when it sent none). A
// failure fails the request (a JSON-RPC error), not the tool.
using ToolHandler = std::function<base::Result<ToolResult>(const base::Context& ctx, std::string_view arguments)>;

struct Implementation {
  std::string name;
  std::string title;
  std::string description;
  std::string version;
};

struct ServerOptions {
  Implementation implementation;
  std::string instructions;
};

// One request as the methods see it.
struct Request {
  std::string method;
  nlohmann::json params;  // null when none
  // The protocol version of the session ("" before initialize).
  std::string protocol_version;
};

// That the tool list changed.
struct ToolsChanged {};

class Server {
 public:
  using Next = std::function<Outcome(const base::Context& ctx, const Request& request)>;
  // Runs around the dispatch of every request; calls next for the normal
  // handling (or answers by itself).
  using Hook = std::function<Outcome(const base::Context& ctx, const Request& request, const Next& next)>;

  explicit Server(ServerOptions options);

  // Adds the tool, or replaces the one of its name. Fails, adding nothing,
  // for an empty name or a schema that is not a JSON object.
  base::Result<void> AddTool(Tool tool, ToolHandler handler);
  void RemoveTools(std::span<const std::string> names);
  std::vector<Tool> Tools() const;

  void SetInstructions(std::string instructions);
  std::string Instructions() const;

  // Hooks run in the order added, the first outermost.
  void AddHook(Hook hook);

  // Tells fn once per change of the tool list, on the thread that changed
  // it, while the returned listening lives.
  base::Listening WatchTools(std::function<void()> fn) const;

  // One request through the hooks and the methods.
  Outcome Handle(const base::Context& ctx, const Request& request) const;

  // The initialize result for version (also server/discover's core).
  std::string InitializeResult(std::string_view version) const;

 private:
  Outcome Dispatch(const base::Context& ctx, const Request& request) const;
  Outcome CallTool(const base::Context& ctx, const Request& request) const;
  std::string ListTools() const;
  void Changed();

  struct Entry {
    Tool tool;
    std::shared_ptr<const ToolHandler> handler;
  };

  const Implementation implementation_;
  mutable std::shared_mutex mu_;
  std::string instructions_;
  std::vector<Entry> tools_;  // in the order first added
  std::vector<Hook> hooks_;
  // Each change is taken at once on the changing thread, so a queue holds
  // at most the changes made at the same moment.
  base::Topic<ToolsChanged> toolsChanged_{{.capacity = 1024}};
};

// The raw JSON text of a tool result as MCP sends it.
std::string WriteToolResult(const ToolResult& result);

}  // namespace quorl::shared::mcp
