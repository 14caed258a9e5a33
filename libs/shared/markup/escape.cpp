/*
 * Escapes text byte by byte; Escape reserves the input's length as a lower bound, since each
 * reference is longer than the character it replaces.
 */
#include "shared/markup/escape.h"

namespace quorl::shared::markup {

void AppendEscaped(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
}

std::string Escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  AppendEscaped(out, text);
  return out;
}

}  // namespace quorl::shared::markup
