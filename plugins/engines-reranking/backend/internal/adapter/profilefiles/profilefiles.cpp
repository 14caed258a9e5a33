#include "engines-reranking/backend/internal/adapter/profilefiles/profilefiles.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "base/format.h"
#include "base/unicode.h"
#include "plugin/sdk/cache/folders.h"

namespace quorl::plugins::engines_reranking::backend::internal::adapter::profilefiles {
namespace fs = std::filesystem;
namespace profile = domain::profile;

std::string GetDefaultDirectory() {
  auto data = plugin::sdk::cache::GetDataDir();
  if (!data) return "";
  return (fs::path(*data) / "profiles").string();
}

std::vector<profile::UserFile> Directory::ReadFiles(const profile::Report& report) const {
  std::vector<profile::UserFile> files;
  if (path_.empty()) return files;
  std::error_code ec;
  fs::directory_iterator it(path_, ec);
  if (ec) {
    if (ec != std::errc::no_such_file_or_directory && report) {
      report(path_, base::Errorf("list the profiles: %s", ec.message()));
    }
    return files;
  }
  std::vector<std::string> names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code kind;
    if (it->is_directory(kind)) continue;
    if (base::ToLowerASCII(it->path().extension().string()) != ".json") continue;
    names.push_back(it->path().filename().string());
  }
  if (ec && report) report(path_, base::Errorf("list the profiles: %s", ec.message()));
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string path = (fs::path(path_) / name).string();
    auto data = plugin::sdk::cache::ReadWholeFile(path, kMaxProfileFileBytes);
    if (!data) {
      if (report) report(path, data.error());
      continue;
    }
    files.push_back({.path = path, .data = std::move(*data)});
  }
  return files;
}

base::Partial<profile::Profiles> Directory::Load(const profile::Report& report) const {
  auto shipped = profile::Profiles::Shipped();
  return {.Value = shipped.Value.WithUserProfiles(path_, ReadFiles(report), report), .Err = shipped.Err};
}

}  // namespace quorl::plugins::engines_reranking::backend::internal::adapter::profilefiles
