// Tools a plugin offers to agents.
//
// A plugin declares each tool in a Registry with Add: a Spec (name,
// descriptions, effect) and a handler over typed argument and result
// records (record.h). Add publishes the JSON Schema made from the argument
// record; each call's arguments are checked against that same schema
// (check.h) before the handler sees them. Argument and handler failures
// come back as results flagged is_error, "note_read: <sentence>", never as
// failed calls, so an agent can read them and try again.
//
// The registry is served to the host as the plugin tool service (Mount),
// and answers in-process as a tool Client; NewClient reaches the tools of
// all plugins through the host endpoint.
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/format.h"
#include "base/result.h"
#include "plugin/sdk/tools/check.h"
#include "plugin/sdk/tools/record.h"
#include "quorl/v1/quorlv1connect/tools.connect.h"
#include "shared/protocol/connect/connect.h"
#include "shared/protocol/connect/http.h"

namespace quorl::plugin::sdk::tools {

// What a tool does to the vault. The host offers no tool whose effect is
// unspecified, and a read-write one only to callers that may write.
enum class Effect : int32_t { kUnspecified = 0, kReadOnly = 1, kReadWrite = 2 };

v1::ToolEffect WriteEffect(Effect effect);
Effect ReadEffect(v1::ToolEffect effect);

// "a tool of that name is already added"
const base::Error& ErrToolExists();

struct Spec {
  std::string Name;         // how agents call it: "note_read"
  std::string Title;        // "Read Note"
  std::string Description;  // shown to agents
  tools::Effect Effect = tools::Effect::kUnspecified;
  std::vector<std::string> Instructions;  // how an agent should use it
  std::vector<std::string> Requires;      // permissions a calling plugin must hold
  // When set, the description is made anew at every listing; Description
  // stands when it fails.
  std::function<base::Result<std::string>(const base::Context&)> GetDescription;
};

// The vault of the current call; empty when none.
std::string GetVault(const base::Context& ctx);
// The context map of the current call; none when the call sent none.
std::optional<std::map<std::string, std::string>> GetCallContext(const base::Context& ctx);
// The context a tool runs under: the call's vault and context map.
base::Context WithCall(const base::Context& ctx, std::string vault_id, std::map<std::string, std::string> context);

// The result message of a value: an object as `structured`, any other JSON
// value as its text (a string keeps its quotes). An absent record answers the
// text null: a structured result is always an object.
template <typename T>
v1::ToolResult WriteResult(const T& value) {
  v1::ToolResult result;
  auto json = EncodeJson(value);
  if (!json) {
    result.set_text(base::Sprintf("the result cannot be encoded: %s", json.error().Message()));
    result.set_is_error(true);
  } else if (!json->empty() && json->front() == '{') {
    result.set_structured(std::move(*json));
  } else {
    result.set_text(std::move(*json));
  }
  return result;
}

// The arguments checked against schema and decoded into Args. No arguments
// (empty bytes or null) are checked as the empty object and give Args{}.
template <typename Args>
base::Result<Args> ReadArguments(const Schema& schema, std::string_view bytes) {
  QUORL_ASSIGN_OR_RETURN(std::optional<Value> decoded, DecodeArguments(bytes));
  if (!decoded || decoded->IsNull()) {
    QUORL_RETURN_IF_ERROR(NormalizeValue(&schema, Value{Value::Object{}}, ""));
    return Args{};
  }
  QUORL_ASSIGN_OR_RETURN(Value normal, NormalizeValue(&schema, std::move(*decoded), ""));
  return DecodeRecord<Args>(normal);
}

// Client-side records of the tool service.
enum class ErrorCode : int32_t { kNone = 0, kUnknownTool = 1, kBadArguments = 2 };

struct Call {
  std::string Name;
  std::string Arguments;  // JSON text
  std::map<std::string, std::string> Context;
  std::string VaultID;       // the vault the call works in
  std::string ConnectionID;  // passed on; the serving registry does not read it
};

struct CallResult {
  std::string Text;
  std::string Structured;  // a JSON object
  bool IsError = false;
  friend bool operator==(const CallResult&, const CallResult&) = default;
};

struct CallResponse {
  std::optional<CallResult> Result;  // none when the call produced none
  ErrorCode Error = ErrorCode::kNone;
  friend bool operator==(const CallResponse&, const CallResponse&) = default;
};

struct ToolInfo {
  std::string Name;
  std::string Title;
  std::string Description;
  std::string InputSchema;
  std::string OutputSchema;
  tools::Effect Effect = tools::Effect::kUnspecified;
  std::vector<std::string> Instructions;
  std::vector<std::string> Requires;
  friend bool operator==(const ToolInfo&, const ToolInfo&) = default;
};

struct Listing {
  std::vector<ToolInfo> Tools;
};

Listing ReadListing(const v1::ListToolsResponse& msg);
CallResponse ReadCallResponse(const v1::CallToolResponse& msg);

// Reaching tools: of the host endpoint (NewClient) or of a registry in-process.
class Client {
 public:
  virtual ~Client() = default;
  virtual base::Result<CallResponse> InvokeTool(const base::Context& ctx, const Call& call) = 0;
  virtual base::Result<Listing> ListTools(const base::Context& ctx) = 0;
};

// The tools of all plugins through the host endpoint at base_url
// ("http://127.0.0.1:<port>"), every call with the plugin's bearer token.
// Sets no time limit of its own: the caller's context bounds each call.
std::unique_ptr<Client> NewClient(std::string_view base_url, std::string_view token);
// The same over a given HTTP client.
std::unique_ptr<Client> NewClientOver(std::shared_ptr<shared::protocol::connect::HttpClient> http,
                                      std::string_view base_url, std::string_view token);

class Registry final : public Client {
 public:
  using Run = std::function<v1::ToolResult(const base::Context&, std::string_view arguments)>;

  // Declares one tool (below). Nothing is added on failure.
  template <typename Args, typename Handler>
  friend base::Result<void> Add(Registry& registry, Spec spec, Handler handler);

  // The listing in added order, each live description asked anew, outside the lock.
  v1::ListToolsResponse Describe(const base::Context& ctx) const;
  // One call, as the tool service answers it.
  v1::CallToolResponse Answer(const base::Context& ctx, const v1::CallToolRequest& request) const;

  base::Result<CallResponse> InvokeTool(const base::Context& ctx, const Call& call) override;
  base::Result<Listing> ListTools(const base::Context& ctx) override;

 private:
  struct Entry {
    v1::PluginTool tool;
    std::function<base::Result<std::string>(const base::Context&)> get_description;
    Run run;
  };

  base::Result<void> AddEntry(Entry entry);

  mutable std::shared_mutex mu_;
  std::vector<Entry> tools_;
};

// Declares a tool whose handler takes (context, const Args&) and returns
// base::Result<R>. Fails with "tool <name>: arguments: …" or "… result: …"
// when a schema cannot be made, and with ErrToolExists for a taken name.
template <typename Args, typename Handler>
base::Result<void> Add(Registry& registry, Spec spec, Handler handler) {
  using Returned = std::invoke_result_t<const Handler&, const base::Context&, const Args&>;
  using R = typename Returned::value_type;
  auto input = CreateSchema<Args>();
  if (!input) return base::Fail(base::Errorf("tool %s: arguments: %w", spec.Name, input.error()));
  std::string output;
  if constexpr (IsStruct<R>()) {
    auto made = SchemaOf<R>();
    if (!made) return base::Fail(base::Errorf("tool %s: result: %w", spec.Name, made.error()));
    output = std::move(*made);
  }
  Registry::Entry entry;
  entry.tool.set_name(spec.Name);
  entry.tool.set_title(spec.Title);
  entry.tool.set_description(spec.Description);
  entry.tool.set_input_schema(WriteSchema(*input));
  entry.tool.set_output_schema(std::move(output));
  entry.tool.set_effect(WriteEffect(spec.Effect));
  for (const auto& line : spec.Instructions) entry.tool.add_instructions(line);
  for (const auto& name : spec.Requires) entry.tool.add_requires(name);
  entry.get_description = spec.GetDescription;
  // The schema is made once and only read afterwards, by every call of the
  // tool on its own request task; the run operation (copied for each call)
  // shares it.
  auto schema = std::make_shared<const Schema>(std::move(*input));
  entry.run = [schema, name = spec.Name, handler = std::move(handler)](
                  const base::Context& ctx, std::string_view arguments) -> v1::ToolResult {
    auto failed = [&](const base::Error& err) {
      v1::ToolResult result;
      result.set_text(base::Sprintf("%s: %s", name, err.Message()));
      result.set_is_error(true);
      return result;
    };
    auto args = ReadArguments<Args>(*schema, arguments);
    if (!args) return failed(args.error());
    auto value = handler(ctx, *args);
    if (!value) return failed(value.error());
    return WriteResult(*value);
  };
  return registry.AddEntry(std::move(entry));
}

// The generated tool service over the registry. The registry is shared with
// the HTTP handler the server keeps, which outlives the mount function.
std::shared_ptr<v1::quorlv1connect::PluginToolServiceHandler> NewService(std::shared_ptr<Registry> registry);

// The path prefix and HTTP handler of the tool service, built with the given
// handler options (the server's token check).
std::pair<std::string, std::shared_ptr<shared::protocol::connect::HttpHandler>> NewHandler(
    std::shared_ptr<Registry> registry, std::vector<shared::protocol::connect::Option> options);

// What Mount needs of the plugin server, as a concept so that this package
// stays below the server that mounts it.
template <typename S>
concept Mountable = requires(S& server, std::string prefix, std::shared_ptr<shared::protocol::connect::HttpHandler> h) {
  { server.HandlerOptions() } -> std::convertible_to<std::vector<shared::protocol::connect::Option>>;
  server.Register(prefix, h);
};

// Serves the registry as the plugin's tool service behind the server's
// token check; gives back what the server's Register gives.
template <Mountable S>
decltype(auto) Mount(S& server, std::shared_ptr<Registry> registry) {
  auto [prefix, http] = NewHandler(std::move(registry), server.HandlerOptions());
  return server.Register(std::move(prefix), std::move(http));
}

}  // namespace quorl::plugin::sdk::tools
