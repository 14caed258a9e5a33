#include "core/kernel/internal/adapter/filesystem/importedfiles/importedfiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "platform/file_stream.h"
#include "platform/syserror.h"

namespace quorl::core::kernel::internal::adapter::filesystem::importedfiles {
namespace {

namespace fs = std::filesystem;

std::string Trimmed(std::string_view handle) {
  std::string path(handle);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

std::string Files::GetName(std::string_view handle) const { return fs::path(Trimmed(handle)).filename().string(); }

base::Result<port::vault::ImportedFile> Files::GetImportedFile(const base::Context&, std::string_view handle) const {
  const std::string path(handle);
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return base::Fail(platform::MakeSysError("lstat", path, errno));
  return port::vault::ImportedFile{
      .Name = GetName(handle), .Handle = path, .IsFolder = S_ISDIR(st.st_mode), .IsFile = S_ISREG(st.st_mode)};
}

base::Result<std::vector<port::vault::ImportedFile>> Files::List(const base::Context&, std::string_view handle) const {
  const std::string folder = Trimmed(handle);
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return base::Fail(platform::MakeSysError("open", folder, errno));
  std::vector<port::vault::ImportedFile> out;
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    out.push_back(port::vault::ImportedFile{.Name = name, .Handle = folder + "/" + name, .IsFolder = false, .IsFile = false});
  }
  const int err = errno;
  ::closedir(dir);
  if (err != 0) return base::Fail(platform::MakeSysError("readdir", folder, err));
  std::ranges::sort(out, {}, &port::vault::ImportedFile::Name);
  return out;
}

base::Result<std::unique_ptr<base::ReadSeekCloser>> Files::Open(const base::Context&, std::string_view handle) const {
  const std::string path(handle);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return base::Fail(platform::MakeSysError("open", path, errno));
  return std::unique_ptr<base::ReadSeekCloser>(std::make_unique<platform::FileStream>(platform::File(fd, path)));
}

bool Files::HasHandle(std::string_view handle, std::string_view vault_folder) const {
  std::error_code ec;
  const fs::path outside = fs::canonical(fs::path(handle), ec);
  if (ec) return false;
  // A folder still to be made is where its nearest existing folder is.
  const fs::path vault = fs::weakly_canonical(fs::path(vault_folder), ec);
  if (ec) return false;
  auto v = vault.begin();
  for (auto o = outside.begin(); o != outside.end(); ++o, ++v) {
    if (v == vault.end() || *o != *v) return false;
  }
  return true;
}

}  // namespace quorl::core::kernel::internal::adapter::filesystem::importedfiles
