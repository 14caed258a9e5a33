// The loopback MCP endpoint of one agent task: the host's tools, as listed
// for the task, lent to the agent program at "http://127.0.0.1:<port>/mcp"
// behind a bearer token of its own (64 hexadecimal digits, fresh for every
// endpoint). Every call goes to the task runner's Invoke, which calls the
// host's tool with the task's context.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "plugin/sdk/tools/tools.h"

namespace quorl::plugin::sdk::mcpendpoint {

// Calls one host tool; safe for concurrent calls.
using Invoke = std::function<base::Result<tools::CallResponse>(const base::Context& ctx, std::string_view name,
                                                               std::string_view arguments)>;

// What every tool call of one task carries to the host.
struct TaskCall {
  std::map<std::string, std::string> Context;
  std::string VaultID;
  std::string ConnectionID;
};

// An Invoke that calls the host's tool of the name through client (which
// outlives it) with the task's context, vault and connection.
Invoke InvokeHost(tools::Client& client, TaskCall task);

class ServedTools {
 public:
  virtual ~ServedTools() = default;
  virtual std::string GetURL() const = 0;
  virtual std::string GetToken() const = 0;
  // Stops serving within about 2 s; later calls wait for the first and
  // return its result.
  virtual base::Result<void> Close(const base::Context& ctx) = 0;
};

class ToolServer {
 public:
  virtual ~ToolServer() = default;
  // ctx bounds only the opening; the endpoint runs until Close.
  virtual base::Result<std::unique_ptr<ServedTools>> Serve(const base::Context& ctx,
                                                           std::span<const tools::ToolInfo> tools, Invoke invoke) = 0;
};

class Server final : public ToolServer {
 public:
  base::Result<std::unique_ptr<ServedTools>> Serve(const base::Context& ctx, std::span<const tools::ToolInfo> tools,
                                                   Invoke invoke) override;
};

// Whether the Authorization value, trimmed, is "Bearer " and the token.
bool AcceptsToken(std::string_view authorization, std::string_view token);

}  // namespace quorl::plugin::sdk::mcpendpoint
