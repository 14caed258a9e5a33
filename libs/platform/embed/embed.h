// A read-only set of files compiled into the program (see cmake/Embed.cmake).
//
// Names are relative paths with "/" between folders, kept sorted, so a file
// is found by binary search and a folder's entries come out in name order.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace quorl::platform::embed {

struct File {
  std::string_view name;
  std::string_view data;
};

class Files {
 public:
  // No files.
  constexpr Files() = default;
  // files must be sorted by name (bytewise) without repeats; the generated
  // tables are.
  constexpr explicit Files(std::span<const File> files) : files_(files) {}

  // The bytes of the file at path. Fails with "open <path>: file does not
  // exist" (platform::ErrNotExist) when there is none.
  base::Result<std::string_view> ReadFile(std::string_view path) const;

  // The names of the entries directly in folder dir ("" for the top), files
  // and folders alike, in name order. Fails like ReadFile when dir holds
  // nothing.
  base::Result<std::vector<std::string>> ReadDir(std::string_view dir) const;

  std::span<const File> all() const { return files_; }

 private:
  std::span<const File> files_;
};

}  // namespace quorl::platform::embed
