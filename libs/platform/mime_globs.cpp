/*
 * Collects the text of each readable glob list, keeping the order of the folders given.
 * ReadMimeGlobs only builds that order, the user's folder before the system's, and leaves the
 * reading to ReadMimeGlobsIn.
 */
#include "platform/mime_globs.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <set>

#include "platform/rooted.h"
#include "platform/user_dirs.h"

namespace quorl::platform {

std::vector<MimeGlobs> ReadMimeGlobsIn(const std::vector<std::string>& data_dirs, size_t max_bytes) {
  std::vector<MimeGlobs> out;
  std::set<std::string> seen;
  for (const std::string& dir : data_dirs) {
    // Folders are compared as text, so "/a" and "/a/" count as two.
    if (dir.empty() || !seen.insert(dir).second) continue;
    std::string path = dir;
    if (!path.ends_with('/')) path += '/';
    path += "mime/globs2";
    // Without blocking on a pipe or a device put in the list's place.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) continue;
    File file(fd, path);
    // The type is asked of the open descriptor, so it describes the very file that is read; a
    // folder can be opened read-only too and is dropped here.
    auto st = file.Stat();
    if (!st || !S_ISREG(st->st_mode)) continue;
    auto text = file.ReadCapped(max_bytes);
    if (!text) continue;
    out.push_back({std::move(path), std::move(*text)});
  }
  return out;
}

std::vector<MimeGlobs> ReadMimeGlobs(size_t max_bytes) {
  std::vector<std::string> dirs;
  if (auto home = UserDataDir()) dirs.push_back(std::move(*home));
  for (auto& dir : SystemDataDirs()) dirs.push_back(std::move(dir));
  return ReadMimeGlobsIn(dirs, max_bytes);
}

}  // namespace quorl::platform
