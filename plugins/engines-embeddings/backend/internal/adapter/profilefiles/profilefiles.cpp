#include "engines-embeddings/backend/internal/adapter/profilefiles/profilefiles.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "base/format.h"
#include "base/unicode.h"
#include "plugin/sdk/cache/folders.h"

namespace quorl::plugins::engines_embeddings::backend::internal::adapter::profilefiles {
namespace fs = std::filesystem;

std::string GetDefaultDirectory() {
  auto data = plugin::sdk::cache::GetDataDir();
  if (!data) return "";
  return (fs::path(*data) / "profiles").string();
}

std::vector<domain::model::UserFile> Directory::ReadFiles(const domain::model::Report& report) const {
  std::vector<domain::model::UserFile> files;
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
    const fs::directory_entry& entry = *it;
    std::error_code kind;
    if (entry.is_directory(kind)) continue;
    const std::string name = entry.path().filename().string();
    if (base::ToLowerASCII(entry.path().extension().string()) != ".json") continue;
    names.push_back(name);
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

base::Partial<domain::model::Profiles> Directory::Load(const domain::model::Report& report) const {
  domain::model::Profiles shipped;
  base::Error err;
  if (auto s = domain::model::Profiles::Shipped(&shipped); s) {
    shipped = std::move(*s);
  } else {
    err = s.error();
  }
  return {.Value = shipped.WithUserProfiles(path_, ReadFiles(report), report), .Err = err};
}

}  // namespace quorl::plugins::engines_embeddings::backend::internal::adapter::profilefiles
