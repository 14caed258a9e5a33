/*
 * Writes and reads the text form of a model choice, escaping the connection id so that ParseChoice
 * can split at the first bar.
 */
#include "agents-quorl/backend/domain/conversation/conversation.h"

namespace quorl::plugins::agents_quorl::backend::domain::conversation {

std::string EscapeConnectionID(std::string_view id) {
  std::string out;
  out.reserve(id.size());
  for (char c : id) {
    // The percent sign is escaped too; otherwise an id holding "%7C" would be read back as a bar.
    if (c == '%') {
      out += "%25";
    } else if (c == '|') {
      out += "%7C";
    } else {
      out += c;
    }
  }
  return out;
}

std::string UnescapeConnectionID(std::string_view escaped) {
  std::string out;
  out.reserve(escaped.size());
  // Output is never read again: "%257C" gives "%" from its first three characters, then "7C" as it
  // stands, so "%7C".
  for (size_t i = 0; i < escaped.size();) {
    std::string_view rest = escaped.substr(i);
    if (rest.starts_with("%7C")) {
      out += '|';
      i += 3;
    } else if (rest.starts_with("%25")) {
      out += '%';
      i += 3;
    } else {
      out += escaped[i++];
    }
  }
  return out;
}

std::string FormatChoice(std::string_view connection_id, std::string_view model_id) {
  std::string out = EscapeConnectionID(connection_id);
  out += '|';
  out += model_id;
  return out;
}

std::optional<Choice> ParseChoice(std::string_view text) {
  const size_t bar = text.find('|');
  if (bar == std::string_view::npos || bar == 0 || bar + 1 == text.size()) return std::nullopt;
  return Choice{UnescapeConnectionID(text.substr(0, bar)), std::string(text.substr(bar + 1))};
}

}  // namespace quorl::plugins::agents_quorl::backend::domain::conversation
