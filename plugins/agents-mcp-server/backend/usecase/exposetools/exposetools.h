// Keeps an MCP server's tools in step with the host's: lists the host's tools,
// adds the new and changed ones, removes the missing ones, runs each MCP call
// as the call of the host tool of that name, and gathers the tools'
// instruction sentences. The list is refreshed at every initialize,
// server/discover and tools/list, and whenever the plugin asks (Sync).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "plugin/sdk/tools/tools.h"
#include "shared/mcp/server.h"

namespace quorl::plugins::agents_mcp_server::backend::usecase::exposetools {

// The host's tool service; the SDK's tools client is one.
using Host = plugin::sdk::tools::Client;

// Where the tools go; the MCP server is one (McpRegistry).
class Registry {
 public:
  virtual ~Registry() = default;
  // Adds the tool, or replaces the one of its name.
  virtual void AddTool(shared::mcp::Tool tool, shared::mcp::ToolHandler handler) = 0;
  virtual void RemoveTools(std::span<const std::string> names) = 0;
};

class Aggregator {
 public:
  // client may be null: it can come later (SetClient).
  Aggregator(std::shared_ptr<Host> client, Registry& registry);

  void SetClient(std::shared_ptr<Host> client);
  bool HasClient() const;
  // The tools' sentences, one blank between them.
  std::string GetInstructions() const;
  // Without a client: nothing changes, no error.
  base::Result<void> SyncTools(const base::Context& ctx);
  base::Result<shared::mcp::ToolResult> ExecuteTool(const base::Context& ctx, const std::string& name,
                                                    std::string_view arguments) const;

 private:
  // Calls in flight keep the client they started with, so the client is
  // shared with them.
  std::shared_ptr<Host> GetClient() const;
  void UpdateTools(const std::map<std::string, shared::mcp::Tool>& fresh, const std::vector<std::string>& order);

  mutable std::shared_mutex clientMu_;
  std::shared_ptr<Host> client_;
  Registry& registry_;
  mutable std::shared_mutex mu_;
  std::map<std::string, shared::mcp::Tool> registered_;
  std::mutex syncMu_;
  std::vector<std::string> sentences_;
};

class Server {
 public:
  using Report = std::function<void(const base::Error&)>;

  // Builds the MCP server with its hook and syncs once.
  static std::unique_ptr<Server> New(std::shared_ptr<Host> client, Report report);

  shared::mcp::Server& MCP() { return *mcp_; }
  exposetools::Aggregator& Aggregator() { return *aggregator_; }
  // SyncTools; a failure goes to the report, not to the caller.
  void Sync(const base::Context& ctx);

 private:
  Server() = default;
  std::unique_ptr<shared::mcp::Server> mcp_;
  std::unique_ptr<Registry> registry_;
  std::unique_ptr<exposetools::Aggregator> aggregator_;
  Report report_;
};

}  // namespace quorl::plugins::agents_mcp_server::backend::usecase::exposetools
