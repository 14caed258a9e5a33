// Looking for a dependency on the machine before fetching it: the manifest's
// own path patterns, then (for programs and libraries) the system's program
// and library folders and the loader cache. A file found is used where it lies.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "core/kernel/adapter/provision/names.h"

namespace quorl::core::kernel::adapter::provision {

// Digests of files by path, valid while the file's size, modification time
// and inode stay the same, so a large library found at every launch is
// hashed once.
class HashCache {
 public:
  base::Result<std::string> Hash(const std::string& path);
  // How many files were actually read; for tests.
  int64_t reads() const;

 private:
  struct Entry {
    int64_t size = 0;
    int64_t mtime_ns = 0;
    uint64_t ino = 0;
    uint64_t dev = 0;
    std::string digest;
  };
  mutable std::mutex mu_;
  std::map<std::string, Entry> entries_;
  int64_t reads_ = 0;
};

// The system lookup: folders in order, and the loader cache listing (or an
// empty function when there is none).
struct Discovery {
  std::vector<std::string> dirs;
  std::function<std::string()> ldconfig;
  Platform platform;
  std::shared_ptr<HashCache> hashes = std::make_shared<HashCache>();
};

// PATH's folders, then the usual program and library folders.
std::vector<std::string> GetSystemDirs(const Environment& env);
Discovery NewDiscovery(const Environment& env);

// The output of "ldconfig -p" from the first ldconfig there is; empty when
// none runs within its time. The program's argument list is fixed.
std::string ReadLoaderCache();
std::string RunLoaderCache(const std::vector<std::string>& programs, std::chrono::milliseconds limit);

// "$NAME" and "${NAME}" replaced by their values; false when any of them
// reads empty. Nothing else in the pattern is interpreted.
std::pair<std::string, bool> ExpandPattern(std::string_view pattern, const Environment& env);
// The first regular file, in sorted order, that an absolute pattern matches.
std::string FindInSearch(const std::vector<std::string>& patterns, const Environment& env);

std::vector<std::string> GetFileNames(std::string_view kind, std::string_view name, const Platform& platform);
std::string FindInDir(const std::string& folder, const std::vector<std::string>& candidates);
// The path a loader cache line gives for lib<name>.so…; empty when none.
std::string FindInLoaderCache(std::string_view listing, std::string_view name);

base::Result<std::string> HashFile(const std::string& path);

// The checksum a file found on the machine must hold: the requirement's own,
// else the platform source's (its member's for an archive); empty when none.
std::string GetFoundPin(const DependencyRequirement& requirement, const Platform& platform);

// Where the program or library is on the system, unchecked; empty when not.
std::string Locate(const Discovery& discovery, const DependencyRequirement& requirement);
// Locate, then the pinned checksum: a file that differs is not found.
std::string Find(const Discovery& discovery, const DependencyRequirement& requirement);

}  // namespace quorl::core::kernel::adapter::provision
