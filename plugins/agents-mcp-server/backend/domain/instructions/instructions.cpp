/*
 * Builds the instruction text: a fixed base sentence, followed by the caller's sentences as a
 * paragraph of their own.
 */
#include "agents-mcp-server/backend/domain/instructions/instructions.h"

namespace quorl::plugins::agents_mcp_server::backend::instructions {

std::string_view BaseSentence() {
  return "These tools work on one Quorl vault: markdown notes in a folder, connected by links, and the books, PDFs "
         "and recordings stored in the same folder.";
}

std::string Join(std::string_view sentences) {
  std::string out(BaseSentence());
  // Empty input returns the base sentence alone, without a trailing blank line.
  if (!sentences.empty()) {
    out += "\n\n";
    out += sentences;
  }
  return out;
}

}  // namespace quorl::plugins::agents_mcp_server::backend::instructions
