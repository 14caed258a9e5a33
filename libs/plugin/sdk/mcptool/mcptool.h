// Host tools as MCP tools: a declaration becomes an MCP tool (schemas,
// annotations) and a host answer an MCP tool result, by one set of rules for
// every server that lends the host's tools; only the texts of the two error
// codes differ between them.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "plugin/sdk/tools/tools.h"
#include "shared/mcp/server.h"

namespace quorl::plugin::sdk::mcptool {

// What a client reads when the host refuses a call by code.
struct ErrorTexts {
  // Followed by the tool's name.
  std::string unknown_tool = "unknown tool: ";
  std::string bad_arguments;
};

shared::mcp::Tool NewTool(const tools::ToolInfo& info);

// A missing response, or one without a result, counts as empty.
shared::mcp::ToolResult NewResult(std::string_view name, const tools::CallResponse* response,
                                  const ErrorTexts& texts);

// The members of a JSON object, each value as written; none for anything
// else (null, an array, a scalar, empty or invalid bytes).
std::optional<std::map<std::string, std::string>> ReadObject(std::string_view bytes);

// Always an object schema: the bytes unchanged when they are one whose
// "type" is "object"; else the object with "type" set to "object", written
// compact with its members by name; else {"type":"object"}.
std::string ReadInputSchema(std::string_view bytes);

}  // namespace quorl::plugin::sdk::mcptool
