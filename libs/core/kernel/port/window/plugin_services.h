// What the window's page asks of the plugins it shows: the frame origins
// they declare for the window's content policy, and their own routes and
// declared services answered from their processes. The plugin host's
// service proxy implements it; the page's handler and file server hold it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "shared/protocol/connect/http.h"

namespace quorl::core::kernel::port::window {

class PluginServices {
 public:
  virtual ~PluginServices() = default;
  virtual std::vector<std::string> GetFrameOrigins(const std::string& plugin_id) = 0;
  virtual std::vector<std::string> ListFrameOrigins() = 0;
  virtual void ServeHTTP(shared::protocol::connect::HttpRequest& request,
                         shared::protocol::connect::ResponseWriter& response) = 0;
  virtual void ServeRoute(shared::protocol::connect::HttpRequest& request,
                          shared::protocol::connect::ResponseWriter& response) = 0;
  virtual bool Serves(std::string_view path) = 0;
};

}  // namespace quorl::core::kernel::port::window
