// Debug entries of the process's diagnostics, hidden at its default level.
#pragma once

#include "tools-saved-search/backend/ports/ports.h"

namespace quorl::plugins::tools_saved_search::backend::logging {

class Log final : public ports::Log {
 public:
  void Debug(std::string_view message, std::vector<std::pair<std::string, std::string>> values) const override;
};

}  // namespace quorl::plugins::tools_saved_search::backend::logging
