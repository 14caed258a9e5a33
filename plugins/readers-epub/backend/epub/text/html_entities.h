// The named character references of HTML, sorted by name (byte order). The
// table is generated when the program is built.
#pragma once

#include <cstddef>
#include <string_view>

namespace quorl::plugins::readers_epub::backend::epub::text {

struct HTMLEntity {
  std::string_view Name;   // without "&"; with ";" when the name needs it
  std::string_view Value;  // UTF-8
};

extern const HTMLEntity kHTMLEntities[];
extern const size_t kHTMLEntityCount;

}  // namespace quorl::plugins::readers_epub::backend::epub::text
