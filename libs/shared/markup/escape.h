// Text as HTML element text or attribute value: the five characters that
// can end or open markup written as references, every other byte as it is.
#pragma once

#include <string>
#include <string_view>

namespace quorl::shared::markup {

// Appends text to out, escaped.
void AppendEscaped(std::string& out, std::string_view text);
std::string Escape(std::string_view text);

}  // namespace quorl::shared::markup
