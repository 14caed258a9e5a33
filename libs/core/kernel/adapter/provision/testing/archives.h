// Real ZIP and tar.gz archives written for tests, with any entry names,
// folders and links.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace quorl::core::kernel::adapter::provision::testing {

struct Member {
  std::string name;
  std::string content;  // for a regular file
  enum class Kind { kFile, kFolder, kLink } kind = Kind::kFile;
  std::string link;  // a link's target
};

// ZIP when zip, else gzip-compressed tar; false when it cannot be written.
bool WriteArchive(const std::string& path, bool zip, const std::vector<Member>& members);

}  // namespace quorl::core::kernel::adapter::provision::testing
