// Claude Code started for a task or an answer, and for its model listing.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "agents-claude/backend/domain/model/model.h"
#include "agents-claude/backend/usecase/ports/ports.h"

namespace quorl::plugins::agents_claude::backend::internal::adapter::process {

class Launcher final : public ports::Launcher {
 public:
  // Standard error's last 65,536 bytes are kept; the tree is killed when ctx
  // ends. Errors: "start claude: %w".
  base::Result<std::unique_ptr<ports::Process>> Launch(const base::Context& ctx, const ports::Launch& launch) override;
};

class Lister {
 public:
  explicit Lister(std::chrono::nanoseconds limit = std::chrono::seconds(30)) : limit_(limit) {}
  // Starts command (the program, then its leading arguments) with the
  // listing arguments, writes the control request and reads the answer,
  // within the limit.
  base::Result<std::vector<model::Model>> ListModels(const base::Context& ctx, const std::vector<std::string>& command,
                                                     const std::vector<std::string>& env) const;
  // "list models of claude: %v" on standard error.
  static void ReportError(const base::Error& err);

 private:
  std::chrono::nanoseconds limit_;
};

}  // namespace quorl::plugins::agents_claude::backend::internal::adapter::process
