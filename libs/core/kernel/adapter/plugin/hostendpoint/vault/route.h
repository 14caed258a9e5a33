// What each procedure of the host endpoint requires of its caller: the rows
// of one data table, matched against the services' descriptors so that a
// method without a row is found at once.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace quorl::core::kernel::adapter::plugin::hostendpoint::vault {

enum class Need {
  kToken,          // a running plugin's token
  kPermission,     // that and a permission of its manifest
  kUnimplemented,  // served by the window, not by the host
};

// A batch limit: at most Most entries of the repeated field Field.
struct Limit {
  std::string_view Field;
  size_t Most = 0;
  std::string_view Format;  // "too many notes: at most %d per call"
};

// What a request may carry, and so the largest body it is read with: a
// bound on what one call makes the host hold.
enum class Body {
  kSmall,    // names, paths, ids, queries: 1 MiB
  kList,     // lists without a count limit (paths, texts, notes): 16 MiB
  kContent,  // the bytes of a file or a payload: 64 MiB
};
size_t MostBytes(Body body);

struct Route {
  std::string_view Service;  // "HostVaultService"
  std::string_view Method;   // "ReadFile"
  Need Needs = Need::kToken;
  std::string_view Permission;  // with kPermission
  bool SelectsVault = false;    // works on the vault of "Quorl-Vault"
  vault::Limit Limit;                  // Most 0: none
  vault::Body Body = vault::Body::kSmall;
  // "/quorl.v1.HostVaultService/ReadFile".
  std::string Procedure() const { return "/quorl.v1." + std::string(Service) + "/" + std::string(Method); }
};

// The rows of HostVaultService, in the service's order.
const std::vector<Route>& VaultRoutes();

// The rows of these services, one per method of their descriptors in the
// descriptors' order; fails naming a method without a row, or a row of no
// method.
base::Result<std::vector<Route>> RoutesOf(const std::vector<Route>& rows, const std::vector<std::string_view>& services);

}  // namespace quorl::core::kernel::adapter::plugin::hostendpoint::vault
