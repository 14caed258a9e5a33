// Helpers the writer's files share.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/rooted.h"

namespace quorl::core::kernel::internal::adapter::filesystem::vaultwriter::detail {

// The folders one change made for itself, taken away again when it fails
// (deepest first, each only while it is empty), so that a refused or failed
// change leaves no folders behind; Keep once the change stands. It must not
// outlive the root it was made on.
class NewFolders {
 public:
  NewFolders() = default;
  NewFolders(const platform::RootedFolder& root, std::vector<std::string> made)
      : root_(&root), made_(std::move(made)) {}
  NewFolders(NewFolders&& other) noexcept;
  NewFolders& operator=(NewFolders&& other) noexcept;
  NewFolders(const NewFolders&) = delete;
  NewFolders& operator=(const NewFolders&) = delete;
  ~NewFolders();

  void Keep() { made_.clear(); }

 private:
  void Undo();

  const platform::RootedFolder* root_ = nullptr;
  std::vector<std::string> made_;  // shallowest first
};

// Creates the folder and every missing folder above it (0755), refusing
// with "make <shown>: the file already exists" when a file stands where a
// folder must go. On failure none of the folders it made is left.
base::Result<NewFolders> MakeFolders(const platform::RootedFolder& root, std::string_view folder,
                                     std::string_view shown);
// The same for the folders above name.
base::Result<NewFolders> MakeParents(const platform::RootedFolder& root, std::string_view name,
                                     std::string_view shown);

}  // namespace quorl::core::kernel::internal::adapter::filesystem::vaultwriter::detail
