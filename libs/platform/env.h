// The process's environment, read as text.
#pragma once

#include <string>
#include <string_view>

namespace quorl::platform {

// The variable's value; "" when it is unset or empty.
std::string EnvValue(std::string_view name);

}  // namespace quorl::platform
