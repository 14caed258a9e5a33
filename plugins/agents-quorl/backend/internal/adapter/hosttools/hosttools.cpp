/*
 * Translates between the host's tool client and the assistant's conversation types. Listing passes
 * a failure on as a wrapped error, while calling a tool has no error channel: a refusal, a failed
 * request and a tool's own error all come back as a result marked IsError.
 */
#include "agents-quorl/backend/internal/adapter/hosttools/hosttools.h"

#include <algorithm>
#include <string>

#include <nlohmann/json.hpp>

#include "base/format.h"

namespace quorl::plugins::agents_quorl::backend::internal::adapter::hosttools {
namespace {

namespace sdktools = plugin::sdk::tools;

// Empty text counts as blank too, since all_of holds for an empty range.
bool IsBlank(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

conversation::ToolResult Failed(std::string text) { return {.Text = std::move(text), .IsError = true}; }

}  // namespace

base::Result<std::vector<conversation::Tool>> Tools::ListTools(const base::Context& ctx) {
  auto listing = client_->ListTools(ctx);
  if (!listing) return base::Fail(base::Errorf("list the tools of the host: %w", listing.error()));
  std::vector<conversation::Tool> out;
  out.reserve(listing->Tools.size());
  for (auto& tool : listing->Tools) {
    // The listing is a local result, so its strings can be moved out rather than copied.
    out.push_back({.Name = std::move(tool.Name),
                   .Title = std::move(tool.Title),
                   .Description = std::move(tool.Description),
                   .Parameters = tool.InputSchema.empty() ? std::string(kDefaultSchema) : std::move(tool.InputSchema),
                   .IsReadOnly = tool.Effect == sdktools::Effect::kReadOnly,
                   .Instructions = std::move(tool.Instructions)});
  }
  return out;
}

conversation::ToolResult Tools::CallTool(const base::Context& ctx, std::string_view name, std::string_view arguments,
                                         const conversation::Scope& scope) {
  // Blank text is not valid JSON and would fail the next check, so " \t" is sent as "{}".
  std::string args = IsBlank(arguments) ? "{}" : std::string(arguments);
  // Only the syntax is checked: [1] passes here, and whether it fits the tool is for the host to
  // answer.
  if (!nlohmann::json::accept(args)) return Failed("error: the arguments are not JSON");
  auto response = client_->InvokeTool(ctx, {.Name = std::string(name),
                                            .Arguments = std::move(args),
                                            .Context = scope.Context,
                                            .VaultID = scope.VaultID,
                                            .ConnectionID = scope.ConnectionID});
  if (!response) return Failed("error: " + response.error().Message());
  switch (response->Error) {
    case sdktools::ErrorCode::kUnknownTool: return Failed(base::Sprintf("error: there is no tool %q", name));
    case sdktools::ErrorCode::kBadArguments: return Failed("error: the arguments do not fit the tool");
    case sdktools::ErrorCode::kNone: break;
  }
  // Neither an error code nor a result means a successful call with empty text.
  if (!response->Result) return {};
  auto& result = *response->Result;
  // Structured output is used only when there is no plain text; the two are never joined.
  std::string text = result.Text.empty() && !result.Structured.empty() ? result.Structured : result.Text;
  if (result.IsError) return Failed("error: " + text);
  return {.Text = std::move(text)};
}

}  // namespace quorl::plugins::agents_quorl::backend::internal::adapter::hosttools
