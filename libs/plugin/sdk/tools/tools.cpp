/*
 * Keeps the plugin's tools in a registry and answers listings and calls on it, either in-process
 * or through the generated RPC service. Both routes meet in Registry::Describe and
 * Registry::Answer: Service passes wire requests straight to them, while the registry's own client
 * methods build the same wire messages and read the answers back with the same converters
 * RpcClient uses. The tool list is guarded by one shared mutex, held only to search, copy or
 * append, so handlers and live descriptions run unlocked. Vault and context pairs reach a handler
 * through the base::Context that WithCall builds.
 */
#include "plugin/sdk/tools/tools.h"

#include <mutex>

#include "base/json.h"
#include "shared/protocol/connect/auth.h"
#include "shared/protocol/connect/curl_client.h"

namespace quorl::plugin::sdk::tools {

namespace connect = shared::protocol::connect;
namespace q1c = v1::quorlv1connect;

// AddEntry wraps this with %w and the tool's name, so callers can still match it with base::Is.
QUORL_DEFINE_ERROR(ErrToolExists, kAlreadyExists, "a tool of that name is already added")

namespace {

// Keys of the call's values in its context; only their addresses matter.
const char kVaultKey = 0;
// Must stay a separate object from kVaultKey: the two hold the same value, and only their distinct
// addresses keep the entries apart.
const char kCallContextKey = 0;

// Empty, the literal null, or one JSON object: anything else is refused
// before the checker runs.
bool IsObjectOrNothing(std::string_view bytes) {
  if (bytes.empty()) return true;
  auto end = base::ScanJsonValue(bytes, 0);
  // Rejects malformed JSON and anything but space after the first value: for {"path":"a.md"} x the
  // scan ends at the brace and the x remains.
  if (!end || base::SkipJsonSpace(bytes, *end) != bytes.size()) return false;
  size_t start = base::SkipJsonSpace(bytes, 0);
  // The scan has already accepted a whole value, so start is in range and a leading n can only be
  // null. Arrays, strings, numbers and booleans fall through to false.
  return bytes[start] == '{' || bytes[start] == 'n';
}

ToolInfo ReadToolInfo(const v1::PluginTool& tool) {
  ToolInfo info;
  info.Name = tool.name();
  info.Title = tool.title();
  info.Description = tool.description();
  info.InputSchema = tool.input_schema();
  info.OutputSchema = tool.output_schema();
  info.Effect = ReadEffect(tool.effect());
  info.Instructions.assign(tool.instructions().begin(), tool.instructions().end());
  info.Requires.assign(tool.requires_().begin(), tool.requires_().end());
  return info;
}

// Shared by RpcClient and Registry::InvokeTool, so a field added to Call needs to be copied only
// here to reach both routes.
v1::CallToolRequest WriteCall(const Call& call) {
  v1::CallToolRequest msg;
  msg.set_name(call.Name);
  msg.set_arguments(call.Arguments);
  for (const auto& [key, value] : call.Context) (*msg.mutable_context())[key] = value;
  msg.set_vault_id(call.VaultID);
  msg.set_connection_id(call.ConnectionID);
  return msg;
}

// Neither method returns a failed Result: an unknown tool, bad arguments or a failing handler is
// reported inside the response message. Shared ownership keeps the registry alive as long as the
// service.
class Service final : public q1c::PluginToolServiceHandler {
 public:
  explicit Service(std::shared_ptr<Registry> registry) : registry_(std::move(registry)) {}

  base::Result<connect::Response<v1::ListToolsResponse>> ListTools(
      const base::Context& ctx, const connect::Request<v1::ListToolsRequest>&) override {
    return connect::Response<v1::ListToolsResponse>(registry_->Describe(ctx));
  }

  base::Result<connect::Response<v1::CallToolResponse>> CallTool(
      const base::Context& ctx, const connect::Request<v1::CallToolRequest>& request) override {
    return connect::Response<v1::CallToolResponse>(registry_->Answer(ctx, request.msg()));
  }

 private:
  std::shared_ptr<Registry> registry_;
};

class RpcClient final : public Client {
 public:
  explicit RpcClient(std::unique_ptr<q1c::PluginToolServiceClient> rpc) : rpc_(std::move(rpc)) {}

  base::Result<CallResponse> InvokeTool(const base::Context& ctx, const Call& call) override {
    // Returns early when the RPC itself fails, for instance on a refused token. A tool's own
    // failure arrives as a successful answer with IsError set.
    QUORL_ASSIGN_OR_RETURN(auto answer, rpc_->CallTool(ctx, connect::Request<v1::CallToolRequest>(WriteCall(call))));
    return ReadCallResponse(answer.msg());
  }

  base::Result<Listing> ListTools(const base::Context& ctx) override {
    QUORL_ASSIGN_OR_RETURN(auto answer,
                           rpc_->ListTools(ctx, connect::Request<v1::ListToolsRequest>(v1::ListToolsRequest())));
    return ReadListing(answer.msg());
  }

 private:
  std::unique_ptr<q1c::PluginToolServiceClient> rpc_;
};

}  // namespace

// Values outside the enum, such as a cast 3, are published as unspecified, not passed on as
// unknown numbers.
v1::ToolEffect WriteEffect(Effect effect) {
  switch (effect) {
    case Effect::kReadOnly: return v1::TOOL_EFFECT_READ_ONLY;
    case Effect::kReadWrite: return v1::TOOL_EFFECT_READ_WRITE;
    default: return v1::TOOL_EFFECT_UNSPECIFIED;
  }
}

Effect ReadEffect(v1::ToolEffect effect) {
  switch (effect) {
    case v1::TOOL_EFFECT_READ_ONLY: return Effect::kReadOnly;
    case v1::TOOL_EFFECT_READ_WRITE: return Effect::kReadWrite;
    default: return Effect::kUnspecified;
  }
}

std::string GetVault(const base::Context& ctx) {
  const std::any* value = ctx.Value(&kVaultKey);
  if (!value) return {};
  // The pointer form of any_cast yields null on a type mismatch where the reference form would
  // throw, so a value of another type reads as no vault.
  const auto* vault = std::any_cast<std::string>(value);
  return vault ? *vault : std::string();
}

std::optional<std::map<std::string, std::string>> GetCallContext(const base::Context& ctx) {
  const std::any* value = ctx.Value(&kCallContextKey);
  if (!value) return std::nullopt;
  const auto* map = std::any_cast<std::map<std::string, std::string>>(value);
  if (!map) return std::nullopt;
  return *map;
}

// The vault is stored even when empty, which GetVault reports the same way as none. The map is
// stored only when it has pairs, so GetCallContext can answer nullopt.
base::Context WithCall(const base::Context& ctx, std::string vault_id, std::map<std::string, std::string> context) {
  base::Context with = base::WithValue(ctx, &kVaultKey, std::move(vault_id));
  // The wire cannot tell an empty map from none; a call that sent no pairs has none.
  if (context.empty()) return with;
  return base::WithValue(with, &kCallContextKey, std::move(context));
}

Listing ReadListing(const v1::ListToolsResponse& msg) {
  Listing listing;
  for (const auto& tool : msg.tools()) listing.Tools.push_back(ReadToolInfo(tool));
  return listing;
}

CallResponse ReadCallResponse(const v1::CallToolResponse& msg) {
  CallResponse response;
  switch (msg.error()) {
    case v1::TOOL_ERROR_CODE_UNKNOWN_TOOL: response.Error = ErrorCode::kUnknownTool; break;
    case v1::TOOL_ERROR_CODE_BAD_ARGUMENTS: response.Error = ErrorCode::kBadArguments; break;
    // Takes in both "no error" and codes this build does not know, so a caller should also check
    // whether Result is set.
    default: response.Error = ErrorCode::kNone; break;
  }
  // Presence is tested because a result with empty text differs from no result, which is what an
  // answer with an error code carries.
  if (msg.has_result()) {
    response.Result = CallResult{
        .Text = msg.result().text(), .Structured = msg.result().structured(), .IsError = msg.result().is_error()};
  }
  return response;
}

base::Result<void> Registry::AddEntry(Entry entry) {
  // One exclusive lock spans the search and the append; otherwise two threads adding the same name
  // could both find it free.
  std::unique_lock lock(mu_);
  for (const auto& e : tools_) {
    if (e.tool.name() == entry.tool.name()) {
      return base::Fail(base::Errorf("%w: %s", ErrToolExists(), entry.tool.name()));
    }
  }
  tools_.push_back(std::move(entry));
  return base::Ok();
}

v1::ListToolsResponse Registry::Describe(const base::Context& ctx) const {
  std::vector<Entry> entries;
  {
    std::shared_lock lock(mu_);
    // Copied so that the callbacks below run unlocked: a description may itself call Add, which
    // needs the exclusive lock. Tools added meanwhile show up in the next listing.
    entries = tools_;
  }
  v1::ListToolsResponse answer;
  for (auto& entry : entries) {
    v1::PluginTool* tool = answer.add_tools();
    *tool = std::move(entry.tool);
    if (!entry.get_description) continue;
    // The static description is already in place, so a failed callback simply leaves it there.
    if (auto described = entry.get_description(ctx)) tool->set_description(std::move(*described));
  }
  return answer;
}

v1::CallToolResponse Registry::Answer(const base::Context& ctx, const v1::CallToolRequest& request) const {
  Run run;
  {
    std::shared_lock lock(mu_);
    for (const auto& e : tools_) {
      if (e.tool.name() == request.name()) {
        // Copying the function lets the handler run after the lock is released, even if a
        // concurrent Add reallocates tools_.
        run = e.run;
        break;
      }
    }
  }
  v1::CallToolResponse answer;
  if (!run) {
    answer.set_error(v1::TOOL_ERROR_CODE_UNKNOWN_TOOL);
    return answer;
  }
  // Arguments of the wrong shape get an error code and no result. Those that break the tool's
  // schema pass here and come back from run as a flagged result.
  if (!IsObjectOrNothing(request.arguments())) {
    answer.set_error(v1::TOOL_ERROR_CODE_BAD_ARGUMENTS);
    return answer;
  }
  std::map<std::string, std::string> context(request.context().begin(), request.context().end());
  base::Context call = WithCall(ctx, request.vault_id(), std::move(context));
  *answer.mutable_result() = run(call, request.arguments());
  return answer;
}

base::Result<CallResponse> Registry::InvokeTool(const base::Context& ctx, const Call& call) {
  return ReadCallResponse(Answer(ctx, WriteCall(call)));
}

base::Result<Listing> Registry::ListTools(const base::Context& ctx) { return ReadListing(Describe(ctx)); }

std::unique_ptr<Client> NewClient(std::string_view base_url, std::string_view token) {
  return NewClientOver(connect::NewCurlClient(), base_url, token);
}

std::unique_ptr<Client> NewClientOver(std::shared_ptr<connect::HttpClient> http, std::string_view base_url,
                                      std::string_view token) {
  // The token is attached by an interceptor, so both client methods send it without handling it
  // themselves.
  std::vector<connect::Option> options{connect::WithInterceptors({connect::NewBearerTokenSender(std::string(token))})};
  return std::make_unique<RpcClient>(q1c::NewPluginToolServiceClient(std::move(http), base_url, options));
}

std::shared_ptr<q1c::PluginToolServiceHandler> NewService(std::shared_ptr<Registry> registry) {
  return std::make_shared<Service>(std::move(registry));
}

std::pair<std::string, std::shared_ptr<connect::HttpHandler>> NewHandler(std::shared_ptr<Registry> registry,
                                                                         std::vector<connect::Option> options) {
  return q1c::NewPluginToolServiceHandler(NewService(std::move(registry)), std::move(options));
}

}  // namespace quorl::plugin::sdk::tools
