// Contributions that one plugin alone may own: tab kinds (readers open as tab
// kinds of their own) and search functions of the query language.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "plugin/catalog/manifest/manifest.h"

namespace quorl::plugin::catalog::manifest {

// The owner of the query language's built-in functions.
inline constexpr char kCoreOwner[] = "quorl";

// The host's services that a plugin serves to the host rather than to the
// page: the only names under the host's own prefix a manifest may list.
inline constexpr std::array<std::string_view, 3> kPluginServedServices = {
    "quorl.v1.PluginToolService", "quorl.v1.ProviderService", "quorl.v1.SearchSourceService"};

// What the core owns before any plugin.
struct CoreClaims {
  std::vector<std::string> SearchFunctions;
};

// A plugin that declares what an earlier plugin (or the core) already owns;
// Is(err, ErrInvalidContribution()) holds for it.
class DuplicateContributionError : public base::ErrorNode {
 public:
  DuplicateContributionError(std::string plugin, std::string owner, std::string what, std::string id)
      : PluginID(std::move(plugin)), OwnerID(std::move(owner)), What(std::move(what)), ID(std::move(id)) {}
  std::string Message() const override;
  std::vector<base::Error> Unwrap() const override;

  std::string PluginID;  // refused
  std::string OwnerID;
  std::string What;  // "tab kind", "reader" or "search function"
  std::string ID;    // as claimed; a reader's id with "reader:" in front

  friend bool operator==(const DuplicateContributionError& a, const DuplicateContributionError& b) {
    return a.PluginID == b.PluginID && a.OwnerID == b.OwnerID && a.What == b.What && a.ID == b.ID;
  }
};

// The conflicts over the plugins in the caller's order: the first plugin to
// claim an id owns it; a refused plugin owns nothing.
std::vector<DuplicateContributionError> ListContributionConflicts(const std::vector<Discovered>& plugins,
                                                                  const CoreClaims& core);

}  // namespace quorl::plugin::catalog::manifest
