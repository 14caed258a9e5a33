// The arrange tools' use case: the host does the file work and the link
// repairs; this checks the arguments and passes the host's answers on.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "agents-tools-vault/backend/ports/ports.h"

namespace quorl::plugins::agents_tools_vault::backend::arrange {

class UseCase {
 public:
  explicit UseCase(const ports::NoteArranger& arranger) : arranger_(arranger) {}

  base::Result<ports::NoteRename> Rename(const base::Context& ctx, std::string_view path, std::string_view title) const;
  base::Result<std::vector<ports::NoteMove>> Move(const base::Context& ctx, const std::vector<std::string>& paths,
                                                  std::string_view folder) const;
  base::Result<std::vector<ports::NoteRemoval>> Remove(const base::Context& ctx,
                                                       const std::vector<std::string>& paths) const;
  base::Result<ports::VaultProblems> ListProblems(const base::Context& ctx,
                                                  const std::vector<std::string>& checks) const;

 private:
  const ports::NoteArranger& arranger_;
};

}  // namespace quorl::plugins::agents_tools_vault::backend::arrange
