// ACP agent programs as children: each in a private 0700 folder of its own,
// with the plugin's environment minus the host's connection variables.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "agents-acp/backend/domain/acp/session.h"

namespace quorl::plugins::agents_acp::backend::internal::adapter::launcher {

struct Options {
  // The whole child environment; none: the plugin's own without the host's
  // connection variables.
  std::optional<std::vector<std::string>> env;
  std::string temp_root;  // where session folders go; empty: the system's
};

class Launcher final : public domain::acp::Launcher {
 public:
  explicit Launcher(Options options = {}) : options_(std::move(options)) {}
  base::Result<std::unique_ptr<domain::acp::Process>> Launch(const base::Context& ctx, std::string_view program,
                                                             const std::vector<std::string>& command) override;

 private:
  Options options_;
};

}  // namespace quorl::plugins::agents_acp::backend::internal::adapter::launcher
