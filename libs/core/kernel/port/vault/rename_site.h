// What following renames by content reads and changes: the index's sources
// that vanished, the folder's files that appeared, and the move of a
// source's records. A refresh implements it over its own context and vault.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "core/kernel/domain/source/source.h"
#include "shared/note/domain/note.h"

namespace quorl::core::kernel::port::vault {

class RenameSite {
 public:
  virtual ~RenameSite() = default;
  // The indexed sources at path and under it as a folder.
  virtual base::Result<std::vector<shared::note::domain::FileStat>> SourcesUnder(const std::string& path) = 0;
  // The indexed text of the source at path; none when it has none.
  virtual base::Result<std::optional<domain::source::Text>> SourceText(const std::string& path) = 0;
  // The folder's file at path now.
  virtual base::Result<shared::note::domain::FileStat> Stat(const std::string& path) = 0;
  // The content hash of the folder's file at path.
  virtual base::Result<std::string> Hash(const std::string& path) = 0;
  // Moves what the index made for the source at from to to.
  virtual base::Result<void> Move(const std::string& from, const std::string& to) = 0;
};

}  // namespace quorl::core::kernel::port::vault
