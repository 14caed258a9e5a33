/*
 * Mirrors a host's tool list into an MCP server and passes MCP calls back to the host. A request
 * hook set in Server::New syncs before initialize, server/discover and tools/list are answered, so
 * the reply is built on the refreshed state. Aggregator compares each listing with the tools it
 * registered last and hands only the differences to the registry, which feeds the MCP server.
 * Three locks split the work: clientMu_ guards the client pointer, syncMu_ lets one sync run at a
 * time, and mu_ guards the registered tools and the sentences.
 */
#include "agents-mcp-server/backend/usecase/exposetools/exposetools.h"

#include <algorithm>

#include "agents-mcp-server/backend/domain/instructions/instructions.h"
#include "base/format.h"
#include "plugin/sdk/mcptool/mcptool.h"

namespace quorl::plugins::agents_mcp_server::backend::usecase::exposetools {
namespace {

namespace tools = plugin::sdk::tools;

class McpRegistry final : public Registry {
 public:
  McpRegistry(shared::mcp::Server& server, Server::Report& report) : server_(server), report_(report) {}
  void AddTool(shared::mcp::Tool tool, shared::mcp::ToolHandler handler) override {
    // The mapping always makes object schemas; a refusal would be our fault.
    if (auto added = server_.AddTool(std::move(tool), std::move(handler)); !added && report_) report_(added.error());
  }
  void RemoveTools(std::span<const std::string> names) override { server_.RemoveTools(names); }

 private:
  shared::mcp::Server& server_;
  Server::Report& report_;
};

}  // namespace

Aggregator::Aggregator(std::shared_ptr<Host> client, Registry& registry)
    : client_(std::move(client)), registry_(registry) {}

// Does not sync: the new client's tools show up at the next SyncTools, while handlers already
// registered use it from their next call on.
void Aggregator::SetClient(std::shared_ptr<Host> client) {
  std::unique_lock lock(clientMu_);
  client_ = std::move(client);
}

bool Aggregator::HasClient() const { return GetClient() != nullptr; }

std::shared_ptr<Host> Aggregator::GetClient() const {
  std::shared_lock lock(clientMu_);
  return client_;
}

std::string Aggregator::GetInstructions() const {
  std::shared_lock lock(mu_);
  std::string out;
  for (const auto& sentence : sentences_) {
    if (!out.empty()) out += ' ';
    out += sentence;
  }
  return out;
}

base::Result<void> Aggregator::SyncTools(const base::Context& ctx) {
  auto client = GetClient();
  if (!client) return base::Ok();
  // Held across both the listing and its application. Otherwise a sync with an older listing could
  // finish last and undo a newer one.
  std::lock_guard sync(syncMu_);
  auto listing = client->ListTools(ctx);
  if (!listing) return base::Fail(base::Errorf("list host tools: %w", listing.error()));
  std::map<std::string, shared::mcp::Tool> fresh;
  std::vector<std::string> order;  // the host's order, so new tools are offered in it
  std::vector<std::string> sentences;
  for (const auto& info : listing->Tools) {
    if (info.Name.empty()) continue;
    // For a listing of b, a, b the order is b, a: a repeated name keeps its first place but takes
    // its last declaration.
    if (!fresh.contains(info.Name)) order.push_back(info.Name);
    fresh[info.Name] = plugin::sdk::mcptool::NewTool(info);  // a later one of the name wins
    for (const auto& sentence : info.Instructions) {
      if (std::find(sentences.begin(), sentences.end(), sentence) == sentences.end()) sentences.push_back(sentence);
    }
  }
  // Taken only after the host has answered, so GetInstructions does not wait for the listing. A
  // failed listing has already returned, leaving tools and sentences as they were.
  std::unique_lock lock(mu_);
  UpdateTools(fresh, order);
  registered_ = std::move(fresh);
  sentences_ = std::move(sentences);
  return base::Ok();
}

void Aggregator::UpdateTools(const std::map<std::string, shared::mcp::Tool>& fresh,
                             const std::vector<std::string>& order) {
  for (const auto& name : order) {
    const shared::mcp::Tool& tool = fresh.at(name);
    auto it = registered_.find(name);
    if (it != registered_.end() && it->second == tool) continue;
    // The handler holds the name and this aggregator, not the client, so the aggregator has to
    // outlive the calls.
    registry_.AddTool(tool, [this, name](const base::Context& ctx, std::string_view arguments) {
      return ExecuteTool(ctx, name, arguments);
    });
  }
  std::vector<std::string> gone;
  for (const auto& [name, tool] : registered_) {
    if (!fresh.contains(name)) gone.push_back(name);
  }
  if (!gone.empty()) registry_.RemoveTools(gone);
}

base::Result<shared::mcp::ToolResult> Aggregator::ExecuteTool(const base::Context& ctx, const std::string& name,
                                                              std::string_view arguments) const {
  auto client = GetClient();
  if (!client) return shared::mcp::ToolResult{.texts = {"no host client configured"}, .is_error = true};
  auto response = client->InvokeTool(ctx, tools::Call{.Name = name, .Arguments = std::string(arguments)});
  // A call that did not get through becomes an error Result; an error code in the host's response
  // goes on to NewResult and becomes a ToolResult marked as an error.
  if (!response) return base::Fail(base::Errorf("call host tool %s: %w", name, response.error()));
  static const plugin::sdk::mcptool::ErrorTexts kTexts{.bad_arguments = "invalid tool arguments"};
  return plugin::sdk::mcptool::NewResult(name, &*response, kTexts);
}

std::unique_ptr<Server> Server::New(std::shared_ptr<Host> client, Report report) {
  std::unique_ptr<Server> server(new Server());
  server->report_ = std::move(report);
  server->mcp_ = std::make_unique<shared::mcp::Server>(shared::mcp::ServerOptions{
      .implementation = {.name = "quorl",
                         .title = "Quorl MCP Server",
                         .description = "Exposes Quorl tools to external MCP clients",
                         .version = "1.0.0"},
      .instructions = std::string(instructions::BaseSentence())});
  // The registry refers to mcp_ and the aggregator to the registry, so they are built in this
  // order.
  server->registry_ = std::make_unique<McpRegistry>(*server->mcp_, server->report_);
  server->aggregator_ = std::make_unique<exposetools::Aggregator>(std::move(client), *server->registry_);
  // The raw pointer stays valid after the return, since moving the unique_ptr leaves the Server
  // where it is.
  Server* self = server.get();
  server->mcp_->AddHook([self](const base::Context& ctx, const shared::mcp::Request& request,
                               const shared::mcp::Server::Next& next) -> shared::mcp::Outcome {
    if (request.method == "initialize" || request.method == "server/discover") {
      self->Sync(ctx);
      // The result carries the instructions of the last successful sync.
      self->mcp_->SetInstructions(instructions::Join(self->aggregator_->GetInstructions()));
    } else if (request.method == "tools/list") {
      self->Sync(ctx);
    }
    return next(ctx, request);
  });
  server->Sync(base::Context::Background());
  return server;
}

void Server::Sync(const base::Context& ctx) {
  if (auto synced = aggregator_->SyncTools(ctx); !synced && report_) report_(synced.error());
}

}  // namespace quorl::plugins::agents_mcp_server::backend::usecase::exposetools
