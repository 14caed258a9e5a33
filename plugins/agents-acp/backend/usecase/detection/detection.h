// The known ACP agents installed on this machine, offered as ready-made
// connections.
#pragma once

#include <string>
#include <vector>

#include "agents-acp/backend/domain/agents/agents.h"
#include "base/context.h"
#include "plugin/sdk/connection/provider.h"

namespace quorl::plugins::agents_acp::backend::usecase::detection {

class Detection {
 public:
  // home: written "~" at the head of found paths; empty: paths as found.
  Detection(domain::agents::LookPath look_path, std::string home)
      : look_path_(std::move(look_path)), home_(std::move(home)) {}
  // One connection per known agent found, in table order, with the field
  // "program"; never fails.
  base::Result<std::vector<plugin::sdk::connection::DetectedConnection>> DetectConnections(
      const base::Context& ctx, const plugin::sdk::connection::Call& call) const;

 private:
  domain::agents::LookPath look_path_;
  std::string home_;
};

}  // namespace quorl::plugins::agents_acp::backend::usecase::detection
