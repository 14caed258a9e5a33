// The plugin's environment as its children get it.
#pragma once

#include "agents-claude/backend/usecase/ports/ports.h"

namespace quorl::plugins::agents_claude::backend::internal::adapter::hostenv {

class Process final : public ports::Environment {
 public:
  // The SDK's child environment: the host's connection variables removed.
  std::vector<std::string> GetVariables() const override;
};

}  // namespace quorl::plugins::agents_claude::backend::internal::adapter::hostenv
