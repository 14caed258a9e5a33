// The server's route table: patterns of an optional method and a path.
//
//   "/quorl.v1.PluginLifecycleService/"   every path below the prefix, any method
//   "POST /notes/list"                    this path, POST only
//   "GET /plugin/pages/{page}"            one segment as the value "page"
//   "GET /plugin/entries/{entry...}"      the rest of the path as "entry"
//
// A GET route also answers HEAD. A path that a route matches under another
// method gets 405 with the allowed methods; a path no route matches, 404.
// Exact and wildcard routes win over prefixes, and the longest prefix wins.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "shared/protocol/connect/http.h"

namespace quorl::plugin::sdk::server {

class Routes final : public shared::protocol::connect::HttpHandler {
 public:
  // Fails for a pattern that is not "[METHOD ]/path" with well-formed
  // wildcards, or that is registered already; the server's start then fails
  // with that error.
  base::Result<void> Add(std::string_view pattern, std::shared_ptr<shared::protocol::connect::HttpHandler> handler);
  void ServeHTTP(shared::protocol::connect::HttpRequest& request,
                 shared::protocol::connect::ResponseWriter& response) override;

 private:
  struct Route {
    std::string pattern;
    std::string method;                 // empty: any
    std::vector<std::string> segments;  // literal, "{name}" or "{name...}" (last)
    bool prefix = false;                // a path ending in "/" without wildcards
    std::string prefixPath;
    std::shared_ptr<shared::protocol::connect::HttpHandler> handler;
  };
  static bool Match(const Route& route, const std::vector<std::string_view>& raw, std::string_view path,
                    std::map<std::string, std::string>* values);

  std::vector<Route> routes_;
};

// The value of a wildcard of the route that took the request; nullopt when
// the route has no wildcard of that name.
std::optional<std::string> PathValue(const shared::protocol::connect::HttpRequest& request, std::string_view name);

// The first value of a query parameter, decoded by the standard query rules
// ("+" reads as a space, then percent escapes); nullopt when absent.
std::optional<std::string> QueryValue(const shared::protocol::connect::HttpRequest& request, std::string_view name);

}  // namespace quorl::plugin::sdk::server
