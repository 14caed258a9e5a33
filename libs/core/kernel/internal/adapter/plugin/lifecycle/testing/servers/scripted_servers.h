// The test plugin's scripted servers of plugin services that the host's
// bridges call (scripted_servers.cpp lists the variables that steer them).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "shared/protocol/connect/connect.h"
#include "shared/protocol/connect/http.h"

namespace quorl::testplugin {

// The variable's value for this plugin ("" when unset).
using EnvFunc = std::function<std::string(const char* name)>;

void MountScriptedServers(shared::protocol::connect::Router& router,
                          const std::vector<shared::protocol::connect::Option>& guard, EnvFunc env);

}  // namespace quorl::testplugin
