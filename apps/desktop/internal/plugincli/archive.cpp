#include "desktop/internal/plugincli/archive.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string_view>

#include "base/error.h"
#include "base/format.h"
#include "platform/rooted.h"
#include "platform/syserror.h"

namespace quorl::desktop::internal::plugincli {
namespace {

namespace fs = std::filesystem;

// zlib's default level; libzip's own default is its slowest, 9.
constexpr zip_uint32_t kDeflateLevel = 6;

// Absolute and clean, by text only; unchanged when it cannot be made so.
std::string Absolute(const std::string& path) {
  std::error_code ec;
  fs::path abs = fs::absolute(path, ec);
  if (ec) return path;
  std::string out = abs.lexically_normal().string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

std::string FirstElement(std::string_view name) { return std::string(name.substr(0, name.find('/'))); }

// "manifest.json" etc. joined to a folder by text, as names below it.
std::string JoinName(std::string_view folder, std::string_view name) {
  if (folder.empty()) return std::string(name);
  return std::string(folder) + "/" + std::string(name);
}

// A file's entry, read only when the archive is finished: the file is opened
// again then, beneath the plugin folder, and must still be the regular file
// the walk found, so a link or fifo swapped in meanwhile is refused.
struct EntrySource {
  const platform::RootedFolder* folder = nullptr;
  std::string name;
  dev_t dev = 0;
  ino_t ino = 0;
  zip_uint64_t size = 0;
  time_t mtime = 0;
  platform::File file;
  zip_error_t error;
};

zip_int64_t Fail(EntrySource& source, int zip_code, int sys_errno) {
  zip_error_set(&source.error, zip_code, sys_errno);
  return -1;
}

zip_int64_t ReadEntry(void* state, void* data, zip_uint64_t length, zip_source_cmd_t cmd) {
  auto& source = *static_cast<EntrySource*>(state);
  switch (cmd) {
    case ZIP_SOURCE_OPEN: {
      auto file = source.folder->OpenFile(source.name, O_RDONLY | O_NONBLOCK);
      if (!file) {
        const int err = platform::ErrnoOf(file.error());
        return Fail(source, ZIP_ER_OPEN, err != 0 ? err : EACCES);
      }
      auto st = file->Stat();
      if (!st || !S_ISREG(st->st_mode) || st->st_dev != source.dev || st->st_ino != source.ino) {
        return Fail(source, ZIP_ER_CHANGED, 0);
      }
      source.file = std::move(*file);
      return 0;
    }
    case ZIP_SOURCE_READ: {
      auto got = source.file.Read(static_cast<char*>(data), static_cast<size_t>(length));
      if (!got) return Fail(source, ZIP_ER_READ, platform::ErrnoOf(got.error()));
      return static_cast<zip_int64_t>(*got);
    }
    case ZIP_SOURCE_CLOSE:
      if (auto closed = source.file.Close(); !closed) return Fail(source, ZIP_ER_CLOSE, platform::ErrnoOf(closed.error()));
      return 0;
    case ZIP_SOURCE_STAT: {
      auto* st = static_cast<zip_stat_t*>(data);
      zip_stat_init(st);
      st->size = source.size;
      st->mtime = source.mtime;
      st->valid = ZIP_STAT_SIZE | ZIP_STAT_MTIME;
      return sizeof(*st);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&source.error, data, length);
    case ZIP_SOURCE_FREE:
      zip_error_fini(&source.error);
      delete &source;
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
      return Fail(source, ZIP_ER_OPNOTSUPP, 0);
  }
}

// The DOS date and time of the file's modification time in UTC; the format
// begins in 1980.
std::pair<zip_uint16_t, zip_uint16_t> DosTime(time_t mtime) {
  struct tm utc {};
  gmtime_r(&mtime, &utc);
  if (utc.tm_year < 80) return {0, (1 << 5) | 1};
  const auto time = static_cast<zip_uint16_t>((utc.tm_hour << 11) | (utc.tm_min << 5) | (utc.tm_sec / 2));
  const auto date = static_cast<zip_uint16_t>(((utc.tm_year - 80) << 9) | ((utc.tm_mon + 1) << 5) | utc.tm_mday);
  return {time, date};
}

std::string ZipMessage(zip_t* archive) { return zip_strerror(archive); }

struct ZipCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};

class Walker {
 public:
  Walker(zip_t* archive, const platform::RootedFolder& folder, std::string plugin_abs, std::string archive_abs)
      : archive_(archive), folder_(folder), plugin_abs_(std::move(plugin_abs)), archive_abs_(std::move(archive_abs)) {}

  size_t files() const { return files_; }

  // Walks one root; a root that does not exist is skipped.
  base::Result<void> WalkRoot(const std::string& root) {
    auto st = folder_.Lstat(root);
    if (!st) {
      if (base::Is(st.error(), platform::ErrNotExist())) return base::Ok();
      // A name that leads outside the folder is the entry's own failure.
      if (base::Is(st.error(), platform::ErrOutsideRoot())) return Refuse(root, "the path leads outside the plugin folder");
      return base::Fail(st.error());
    }
    // Depth first in lexical order, without recursion: each folder's
    // entries are pushed reversed.
    std::vector<std::pair<std::string, bool>> stack{{root, S_ISDIR(st->st_mode)}};
    while (!stack.empty()) {
      auto [name, is_folder] = std::move(stack.back());
      stack.pop_back();
      if (!is_folder) {
        QUORL_RETURN_IF_ERROR(Visit(name));
        continue;
      }
      QUORL_ASSIGN_OR_RETURN(auto entries, folder_.ReadFolder(name));
      std::vector<std::pair<std::string, bool>> children;
      for (const auto& entry : entries) {
        const std::string child = JoinName(name, entry.name);
        bool child_folder = entry.type == DT_DIR;
        if (entry.type == DT_UNKNOWN) {
          QUORL_ASSIGN_OR_RETURN(auto child_st, folder_.Lstat(child));
          child_folder = S_ISDIR(child_st.st_mode);
        }
        children.emplace_back(child, child_folder);
      }
      std::ranges::sort(children);
      for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(std::move(*it));
    }
    return base::Ok();
  }

 private:
  base::Result<void> Refuse(const std::string& name, std::string_view why) const {
    return base::Fail(base::Errorf("add %s to archive: %s", name, why));
  }

  base::Result<void> Visit(const std::string& name) {
    if (JoinName(plugin_abs_, name) == archive_abs_) return base::Ok();  // the archive being written
    if (name.starts_with("dist/") && name.find('/', 5) == std::string::npos && name.ends_with(".zip")) {
      return base::Ok();  // an earlier package
    }
    // Links are followed, but only to what lies inside the plugin folder:
    // a link to a key elsewhere is never shipped.
    auto st = folder_.Stat(name);
    if (!st) {
      if (base::Is(st.error(), platform::ErrOutsideRoot()) || base::Is(st.error(), platform::ErrNotExist())) {
        return Refuse(name, "the link leads outside the plugin folder");
      }
      return base::Fail(base::Errorf("add %s to archive: %w", name, st.error()));
    }
    // A fifo or device would block the read or never end.
    if (!S_ISREG(st->st_mode)) return Refuse(name, "not a regular file");

    auto* source = new EntrySource{.folder = &folder_,
                                   .name = name,
                                   .dev = st->st_dev,
                                   .ino = st->st_ino,
                                   .size = static_cast<zip_uint64_t>(st->st_size),
                                   .mtime = st->st_mtime,
                                   .file = {},
                                   .error = {}};
    zip_error_init(&source->error);
    zip_source_t* zsource = zip_source_function(archive_, ReadEntry, source);
    if (zsource == nullptr) {
      zip_error_fini(&source->error);
      delete source;
      return base::Fail(base::Errorf("add %s to archive: %s", name, ZipMessage(archive_)));
    }
    const zip_int64_t index = zip_file_add(archive_, name.c_str(), zsource, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      zip_source_free(zsource);
      return base::Fail(base::Errorf("add %s to archive: %s", name, ZipMessage(archive_)));
    }
    const auto entry = static_cast<zip_uint64_t>(index);
    const auto [dos_time, dos_date] = DosTime(st->st_mtime);
    const zip_uint32_t attributes = static_cast<zip_uint32_t>(S_IFREG | (st->st_mode & 07777)) << 16;
    if (zip_set_file_compression(archive_, entry, ZIP_CM_DEFLATE, kDeflateLevel) != 0 ||
        zip_file_set_dostime(archive_, entry, dos_time, dos_date, 0) != 0 ||
        zip_file_set_external_attributes(archive_, entry, 0, ZIP_OPSYS_UNIX, attributes) != 0) {
      return base::Fail(base::Errorf("add %s to archive: %s", name, ZipMessage(archive_)));
    }
    ++files_;
    return base::Ok();
  }

  zip_t* archive_;
  const platform::RootedFolder& folder_;
  std::string plugin_abs_;
  std::string archive_abs_;
  size_t files_ = 0;
};

}  // namespace

std::vector<std::string> FilterOutsideShipped(const std::vector<std::string>& theme_files) {
  std::vector<std::string> out;
  for (const auto& file : theme_files) {
    const std::string first = FirstElement(file);
    if (first == "manifest.json" || first == "README.md" || first == "bin" || first == "dist") continue;
    out.push_back(file);
  }
  return out;
}

ArchiveResult CreateArchive(const std::string& plugin_dir, const std::string& destination,
                            const std::vector<std::string>& theme_files, const ArchiveOptions& options) {
  ArchiveResult result;
  const std::string archive_abs = Absolute(destination);

  {
    const int fd = ::open(destination.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
      result.status = base::Fail(base::Errorf("create archive file: %w", platform::MakeSysError("open", destination, errno)));
      return result;
    }
    ::close(fd);
  }
  auto folder = platform::RootedFolder::Open(plugin_dir);
  if (!folder) {
    result.status = base::Fail(base::Errorf("create archive file: %w", folder.error()));
    return result;
  }
  int zip_error_code = 0;
  std::unique_ptr<zip_t, ZipCloser> archive(zip_open(destination.c_str(), ZIP_TRUNCATE, &zip_error_code));
  if (!archive) {
    zip_error_t error;
    zip_error_init_with_code(&error, zip_error_code);
    result.status = base::Fail(base::Errorf("create archive file: %s", zip_error_strerror(&error)));
    zip_error_fini(&error);
    return result;
  }

  Walker walker(archive.get(), *folder, Absolute(plugin_dir), archive_abs);
  // The README goes with the program: it is what the person who installs the
  // plugin reads of its permissions and use.
  std::vector<std::string> roots{"manifest.json", "README.md", "bin", "dist"};
  for (auto& theme : FilterOutsideShipped(theme_files)) roots.push_back(std::move(theme));
  base::Result<void> walked = base::Ok();
  for (const auto& root : roots) {
    walked = walker.WalkRoot(root);
    if (!walked) break;
  }
  result.files = walker.files();
  if (options.before_finish) options.before_finish();

  // The archive is finished on every way out, so a failed walk leaves the
  // entries added before it.
  std::vector<base::Error> errors;
  if (!walked) errors.push_back(walked.error());
  if (zip_close(archive.get()) != 0) {
    errors.push_back(base::Errorf("finish archive: %s", ZipMessage(archive.get())));
  } else {
    (void)archive.release();
  }
  if (!errors.empty()) result.status = base::Fail(errors.size() == 1 ? errors[0] : base::Join(std::move(errors)));
  return result;
}

}  // namespace quorl::desktop::internal::plugincli
