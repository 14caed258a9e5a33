/*
 * Walks an archive with libarchive to the first regular entry whose name matches the pattern and
 * streams that entry into the folder through an atomic replace. MemberReader sits between the two:
 * it hashes each chunk on its way and turns the end of the data into a read error when the digest
 * is not the pinned one, so the writer sees a failed source instead of a complete one. The entry's
 * path serves only for matching and for the last element that WriteMember cleans into a file name.
 */
#include "core/kernel/adapter/provision/unpack.h"

#include <archive.h>
#include <archive_entry.h>
#include <fnmatch.h>

#include <cctype>

#include "base/format.h"
#include "base/hash.h"
#include "base/io.h"
#include "base/scope_exit.h"
#include "core/kernel/adapter/provision/download.h"
#include "core/kernel/adapter/provision/names.h"
#include "platform/rooted.h"
#include "shared/atomicfile/atomicfile.h"

namespace quorl::core::kernel::adapter::provision {

namespace {

// Trailing slashes go first, so "lib/sub/" gives "sub" instead of an empty name. The result is a
// view into the caller's text.
std::string_view EntryLastElement(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool EndsWithZip(std::string_view path) {
  if (path.size() < 4) return false;
  std::string tail(path.substr(path.size() - 4));
  // The cast to unsigned char is needed because std::tolower is undefined for negative values
  // other than EOF.
  for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return tail == ".zip";
}

// Reads the current archive entry, hashing it, and fails at its end unless
// the digest is the pinned one.
class MemberReader final : public base::Reader {
 public:
  MemberReader(archive* a, std::string wanted, int64_t max_bytes)
      : a_(a), wanted_(std::move(wanted)), max_bytes_(max_bytes) {}

  base::Result<size_t> Read(char* buffer, size_t max) override {
    const la_ssize_t n = archive_read_data(a_, buffer, max);
    if (n < 0)
      return std::unexpected(base::NewError(archive_error_string(a_) ? archive_error_string(a_) : "read error"));
    // End of data is where the pin is decided. An empty member gets here on its first read and is
    // checked like any other; the comparison is of exact text, letter case included.
    if (n == 0) {
      const std::string digest = digest_.FinishHex();
      if (digest != wanted_) {
        return std::unexpected(
            base::Errorf("%w: the member holds %s, and %s is pinned", ErrChecksumMismatch(), digest, wanted_));
      }
      return size_t{0};
    }
    // Counts unpacked bytes, so a small archive that expands hugely is stopped too. With a bound
    // of 1000, a member of 1000 bytes passes and byte 1001 fails, before its chunk is handed on.
    size_ += n;
    if (size_ > max_bytes_) return std::unexpected(base::Errorf("the member is larger than %d bytes", max_bytes_));
    digest_.Update(std::string_view(buffer, static_cast<size_t>(n)));
    return static_cast<size_t>(n);
  }

 private:
  // Borrowed: UnpackMember frees the archive after the reader is gone.
  archive* a_;
  base::Sha256 digest_;
  std::string wanted_;
  int64_t max_bytes_;
  int64_t size_ = 0;
};

base::Result<std::string> WriteMember(const base::Context& ctx, const std::string& folder, std::string_view entry,
                                      base::Reader& reader) {
  const std::string name = CleanName(EntryLastElement(entry));
  // Tested on the cleaned name, the one that would really be written.
  if (IsReserved(name)) return std::unexpected(base::Errorf("%q is a name the folder keeps for itself", name));
  auto root = platform::RootedFolder::Open(folder);
  if (!root) return std::unexpected(base::Errorf("unpacking %s: %w", std::string(entry), root.error()));
  shared::atomicfile::Replaced replaced = shared::atomicfile::Replace(ctx, *root, name, reader, 0755);
  auto closed = root->Close();
  if (base::Error err = base::Join({replaced.err, closed ? base::Error() : closed.error()})) {
    return std::unexpected(base::Errorf("unpacking %s: %w", std::string(entry), err));
  }
  return folder + "/" + name;
}

}  // namespace

bool IsMember(std::string_view entry, std::string_view pattern) {
  std::string_view subject = entry;
  // With a "/" in the pattern the whole path is compared, so "lib/libfoo.so*" does not match
  // "x/lib/libfoo.so.1.2".
  if (pattern.find('/') == std::string_view::npos) {
    subject = EntryLastElement(entry);
  } else {
    while (subject.size() > 1 && subject.back() == '/') subject.remove_suffix(1);
  }
  if (subject.starts_with("./")) subject.remove_prefix(2);
  return ::fnmatch(std::string(pattern).c_str(), std::string(subject).c_str(), FNM_PATHNAME) == 0;
}

base::Result<std::string> UnpackMember(const base::Context& ctx, const std::string& path, std::string_view pattern,
                                       std::string_view member_sum, const std::string& folder, int64_t max_bytes) {
  const bool zip = EndsWithZip(path);
  archive* a = archive_read_new();
  if (a == nullptr) return std::unexpected(base::NewError("out of memory"));
  if (zip) {
    archive_read_support_format_zip(a);
  } else {
    archive_read_support_filter_gzip(a);
    archive_read_support_format_tar(a);
  }
  base::ScopeExit closer([a] { archive_read_free(a); });
  if (archive_read_open_filename(a, path.c_str(), 64 * 1024) != ARCHIVE_OK) {
    const char* text = archive_error_string(a);
    return std::unexpected(base::Errorf("%s: %w", path, base::NewError(text ? text : "cannot be read")));
  }
  for (;;) {
    if (ctx.Done()) return std::unexpected(ctx.Err());
    archive_entry* entry = nullptr;
    const int rc = archive_read_next_header(a, &entry);
    if (rc == ARCHIVE_EOF) break;
    // A warning still comes with a usable header, so only codes below ARCHIVE_WARN end the walk.
    if (rc < ARCHIVE_WARN) {
      const char* text = archive_error_string(a);
      return std::unexpected(base::Errorf("%s: %w", path, base::NewError(text ? text : "read error")));
    }
    const char* raw = archive_entry_pathname(entry);
    if (raw == nullptr) continue;
    const std::string name = raw;
    // A tar hard link can be reported with the regular file type, so the link targets are looked
    // at as well.
    const bool regular = archive_entry_filetype(entry) == AE_IFREG && archive_entry_hardlink(entry) == nullptr &&
                         archive_entry_symlink(entry) == nullptr;
    if (!regular || !IsMember(name, pattern)) continue;
    MemberReader reader(a, std::string(member_sum), max_bytes);
    // The first match settles the call: if its digest or size is refused, later matching entries
    // are not tried.
    return WriteMember(ctx, folder, name, reader);
  }
  return std::unexpected(base::Errorf("%s holds no %s", path, std::string(pattern)));
}

}  // namespace quorl::core::kernel::adapter::provision
