/*
 * Lists the user's profile files and reads them in two passes, names first and contents after
 * sorting, because a directory iterator gives no fixed order.
 */
#include "plugin/engines/profilefiles/profilefiles.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "base/format.h"
#include "base/unicode.h"
#include "plugin/sdk/cache/folders.h"

namespace quorl::plugin::engines::profilefiles {
namespace fs = std::filesystem;

std::string GetDefaultDirectory() {
  auto data = sdk::cache::GetDataDir();
  // ReadFiles takes the empty path as no files, so the two can be chained without a check.
  if (!data) return "";
  return (fs::path(*data) / "profiles").string();
}

std::vector<profiles::UserFile> ReadFiles(const std::string& dir, const profiles::Report& report) {
  std::vector<profiles::UserFile> files;
  if (dir.empty()) return files;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) {
    if (ec != std::errc::no_such_file_or_directory && report) {
      report(dir, base::Errorf("list the profiles: %s", ec.message()));
    }
    return files;
  }
  std::vector<std::string> names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // Kept apart from ec, which must still hold the listing's own error after the loop. A failed
    // increment ends the loop, and the names found so far are still read.
    std::error_code kind;
    if (it->is_directory(kind)) continue;
    if (base::ToLowerASCII(it->path().extension().string()) != ".json") continue;
    names.push_back(it->path().filename().string());
  }
  if (ec && report) report(dir, base::Errorf("list the profiles: %s", ec.message()));
  // The order counts: profiles::Set layers files in sequence, so a later file can replace an
  // earlier one's profile.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string path = (fs::path(dir) / name).string();
    auto data = sdk::cache::ReadWholeFile(path, kMaxProfileFileBytes);
    if (!data) {
      if (report) report(path, data.error());
      continue;
    }
    files.push_back({.path = path, .data = std::move(*data)});
  }
  return files;
}

}  // namespace quorl::plugin::engines::profilefiles
