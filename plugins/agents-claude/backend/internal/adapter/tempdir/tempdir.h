// Run folders: new owner-only folders in the temporary folder.
#pragma once

#include <string>

#include "agents-claude/backend/usecase/ports/ports.h"

namespace quorl::plugins::agents_claude::backend::internal::adapter::tempdir {

class Folders final : public ports::TempDirs {
 public:
  // pattern: the folder's name with one "*" for the random part.
  explicit Folders(std::string pattern = "quorl-claude-*", std::string root = "")
      : pattern_(std::move(pattern)), root_(std::move(root)) {}
  base::Result<std::string> Create() override;
  // The folder with all it holds; one already gone is no error.
  base::Result<void> Remove(std::string_view dir) override;

 private:
  std::string pattern_;
  std::string root_;
};

}  // namespace quorl::plugins::agents_claude::backend::internal::adapter::tempdir
