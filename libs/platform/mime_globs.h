// The glob lists of the system's shared MIME-info database, found as desktop
// programs find them: the file mime/globs2 in the user's data folder, then
// in each of the system's data folders (user_dirs.h), the most important
// first.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace quorl::platform {

// A database's list is some 50 KB; one past this is no list of globs.
inline constexpr size_t kMaxMimeGlobsBytes = size_t{4} << 20;

struct MimeGlobs {
  std::string path;
  std::string text;
};

// The lists of the folders, in order. A list that is missing, unreadable,
// not a regular file or larger than max_bytes is left out.
std::vector<MimeGlobs> ReadMimeGlobs(size_t max_bytes = kMaxMimeGlobsBytes);

// The same below given data folders, the most important first.
std::vector<MimeGlobs> ReadMimeGlobsIn(const std::vector<std::string>& data_dirs,
                                       size_t max_bytes = kMaxMimeGlobsBytes);

}  // namespace quorl::platform
