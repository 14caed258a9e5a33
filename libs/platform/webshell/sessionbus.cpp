#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "platform/env.h"
#include "platform/webshell/webshell.h"

namespace quorl::platform::webshell {

namespace {

constexpr const char* kBusAddress = "DBUS_SESSION_BUS_ADDRESS";

// Where GLib looks for a program when PATH is unset.
constexpr std::string_view kDefaultPath = "/bin:/usr/bin:.";

}  // namespace

bool CanFindSessionBus(const BusSearch& search) {
  if (!search.address.empty()) return true;
  std::error_code ec;
  if (!search.runtime_dir.empty() && std::filesystem::exists(std::filesystem::path(search.runtime_dir) / "bus", ec)) {
    return true;
  }
  const std::string_view path = search.path ? std::string_view(*search.path) : kDefaultPath;
  for (size_t at = 0; at <= path.size();) {
    const size_t end = std::min(path.find(':', at), path.size());
    // An empty entry is the working folder.
    const std::filesystem::path dir(end == at ? std::string_view(".") : path.substr(at, end - at));
    if (::access((dir / "dbus-launch").c_str(), X_OK) == 0) return true;
    at = end + 1;
  }
  return false;
}

void ChooseSessionBus() {
  const char* path = ::getenv("PATH");
  const BusSearch search{.address = EnvValue(kBusAddress),
                         .runtime_dir = EnvValue("XDG_RUNTIME_DIR"),
                         .path = path != nullptr ? std::optional<std::string>(path) : std::nullopt};
  if (CanFindSessionBus(search)) return;
  // An address of no known kind: every lookup fails at once.
  ::setenv(kBusAddress, "disabled:", 0);
}

}  // namespace quorl::platform::webshell
