// The instructions the MCP server gives its clients: a fixed sentence on what
// the tools work on, then the tools' own sentences.
#pragma once

#include <string>
#include <string_view>

namespace quorl::plugins::agents_mcp_server::backend::instructions {

std::string_view BaseSentence();

// The base sentence alone for an empty text; else it, an empty line, the text.
std::string Join(std::string_view sentences);

}  // namespace quorl::plugins::agents_mcp_server::backend::instructions
