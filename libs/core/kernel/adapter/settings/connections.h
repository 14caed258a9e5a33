// The "connections" member of the settings file: its elements as written,
// the connections read from them, and new connection ids.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/random.h"
#include "base/result.h"
#include "core/kernel/domain/connection/connection.h"

namespace quorl::core::kernel::adapter::settings {

// One element of the list: its text as written and the connection read from
// it, none when it has the wrong shape (so a change can keep it as it was).
struct RawElement {
  std::string text;
  std::optional<domain::connection::Connection> connection;
};

// The connection of one element: member names in any case, other members
// ignored, a null element an empty connection; none for the wrong shape.
std::optional<domain::connection::Connection> DecodeConnection(std::string_view raw);
// The elements of a JSON list; fails when the text is no list.
base::Result<std::vector<RawElement>> ListElements(std::string_view raw);
// One entry: "id", "type", "name", "revision", "fields" in this order.
base::Result<std::string> WriteConnectionEntry(const domain::connection::Connection& c);

// "c" and 8 lower-case hexadecimal digits from the secure random source.
base::Result<std::string> CreateConnectionID();

}  // namespace quorl::core::kernel::adapter::settings
