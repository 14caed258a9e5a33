/*
 * Reads an environment variable through getenv, turning the null of an unset one into "".
 */
#include "platform/env.h"

#include <cstdlib>

namespace quorl::platform {

std::string EnvValue(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  return value != nullptr ? value : "";
}

}  // namespace quorl::platform
