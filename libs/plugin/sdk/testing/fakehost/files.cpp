/*
 * Turns a plugin's path into a place on disk inside the vault, or into a reason to refuse it, and
 * reads, writes and describes the files found there. CleanPath applies the rules that need no
 * disk; ResolvePath builds on it, follows links and yields the rel and abs pair. The read, write
 * and kind helpers take abs as given and check nothing about the vault, so a plugin's path has to
 * go through ResolvePath before it reaches them. No state is kept between calls: each one looks at
 * the disk afresh.
 */
#include "plugin/sdk/testing/fakehost/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <vector>

#include "base/unicode.h"
#include "shared/atomicfile/atomicfile.h"
#include "shared/note/domain/note.h"
#include "shared/vaultpath/disk/disk.h"
#include "shared/vaultpath/vaultpath.h"

namespace quorl::plugin::sdk::testing::fakehost {
namespace {

constexpr int64_t kMostRangeBytes = 16000;

// Continuation bytes have the bits 10xxxxxx: 0x82 & 0xC0 is 0x80, while a lead such as 0xE2 gives
// 0xC0.
bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The bytes a UTF-8 sequence that starts with lead takes; 1 for a byte that
// starts none.
size_t SequenceLength(unsigned char lead) {
  // The tests run from the highest range down, so 0xF5 and above fall to the next line and give 1
  // there. 0xC0 and 0xC1 also give 1, as they begin no valid sequence.
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
  if (lead >= 0xC2) return 2;
  return 1;
}

// Each character of separators splits by itself, and empty parts are kept: "a//b" gives "a", ""
// and "b", and an empty text gives one empty part. The parts are views into text and must not
// outlive it.
std::vector<std::string_view> Split(std::string_view text, std::string_view separators) {
  std::vector<std::string_view> out;
  for (size_t start = 0;;) {
    const size_t end = text.find_first_of(separators, start);
    out.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return out;
    start = end + 1;
  }
}

namespace disk = shared::vaultpath::disk;

// The application's folder or a path in it, case ignored.
bool IsAppFolder(std::string_view rel) { return shared::vaultpath::InFolder(rel, kAppFolder); }

// A link whose target is missing, or whose links go round.
bool LeadsNowhere(const std::filesystem::path& entry) {
  // lstat sees the link itself and stat its target, so both are needed to tell a dead link from an
  // entry that is simply missing.
  struct stat st {};
  return ::lstat(entry.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && ::stat(entry.c_str(), &st) != 0;
}

}  // namespace

std::expected<std::string, Refusal> CleanPath(std::string_view path) {
  auto rel = shared::vaultpath::Clean(path);
  if (!rel) return std::unexpected(Refusal::kOutside);
  // Tested on the cleaned form, where "\" has already become "/", so that other spellings of the
  // folder are caught too.
  if (IsAppFolder(*rel)) return std::unexpected(Refusal::kAppFolder);
  return std::move(*rel);
}

std::expected<VaultPath, Refusal> ResolvePath(const std::filesystem::path& root, std::string_view path) {
  auto rel = CleanPath(path);
  if (!rel) return std::unexpected(rel.error());
  // The root's own links are followed first, because it is compared below with a path whose links
  // are followed too.
  auto real_root = disk::ResolveLinks(root.string());
  if (!real_root) return std::unexpected(Refusal::kOutside);
  // The host's rules, by the host's code: the links of the deepest existing
  // ancestor lead somewhere in the vault's folder, outside the application's.
  auto resolved = disk::Resolve(*real_root, path, kAppFolder);
  if (!resolved) {
    return std::unexpected(resolved.error().refusal == disk::Refusal::kServiceFolder ? Refusal::kAppFolder
                                                                                     : Refusal::kOutside);
  }
  std::string inside;
  if (!disk::RelativeTo(*real_root, resolved->real, &inside)) return std::unexpected(Refusal::kOutside);
  // Then the host reaches the file through its folder handle on the vault,
  // which follows no link out of it and none that goes round.
  switch (disk::LookBeneath(*real_root, inside)) {
    case disk::Beneath::kOutside: return std::unexpected(Refusal::kOutside);
    case disk::Beneath::kLoop: return std::unexpected(Refusal::kLoop);
    case disk::Beneath::kTooLong: return std::unexpected(Refusal::kTooLong);
    // A missing file is no refusal, so a path about to be created resolves as well; callers learn
    // whether it is there from KindOf or from the read.
    case disk::Beneath::kFound:
    case disk::Beneath::kMissing:
    case disk::Beneath::kNotFolder:
    case disk::Beneath::kOther: break;
  }
  std::filesystem::path abs(*real_root);
  // inside is empty when a link leads to the vault's folder itself; appending an empty path would
  // leave a trailing "/" on abs.
  if (!inside.empty()) abs /= inside;
  // rel stays the path as asked for, links unfollowed, and is what StatOf reports; only abs shows
  // where the links lead.
  return VaultPath{std::move(*rel), std::move(abs)};
}

std::expected<std::string, Refusal> CheckStoreName(std::string_view name) {
  auto cleaned = CleanPath(name);
  if (!cleaned) return cleaned;
  if (!shared::vaultpath::IsStoreFileName(*cleaned)) return std::unexpected(Refusal::kOutside);
  if (HasNameTooLong(*cleaned)) return std::unexpected(Refusal::kTooLong);
  return cleaned;
}

bool HasNameTooLong(std::string_view rel) {
  // Sizes are bytes, not characters: where NAME_MAX is 255, a name of 128 two-byte letters takes
  // 256 and is too long.
  return std::ranges::any_of(Split(rel, "/"), [](std::string_view part) { return part.size() > NAME_MAX; });
}

// ResolvePath's abs has its links followed, so the entry is looked up here by name instead. A
// refused path or an unresolvable root answers false, not a reason.
bool IsLinkToNothing(const std::filesystem::path& root, std::string_view path) {
  auto rel = CleanPath(path);
  if (!rel) return false;
  auto real_root = disk::ResolveLinks(root.string());
  if (!real_root) return false;
  // The entry as the host's create takes it: its folders through their links.
  auto name = disk::EntryName(*real_root, *real_root + "/" + *rel);
  return name && LeadsNowhere(std::filesystem::path(*real_root) / *name);
}

::quorl::v1::HostVaultErrorCode RefusalCode(Refusal refusal, bool reading) {
  switch (refusal) {
    case Refusal::kOutside: break;
    case Refusal::kAppFolder:
      if (reading) return ::quorl::v1::HOST_VAULT_ERROR_CODE_NOT_FOUND;
      break;
    case Refusal::kTooLong: return ::quorl::v1::HOST_VAULT_ERROR_CODE_INVALID_NAME;
    case Refusal::kLoop: break;
  }
  return ::quorl::v1::HOST_VAULT_ERROR_CODE_OUTSIDE_VAULT;
}

bool IsNotePath(std::string_view rel) {
  // Without a "/" rfind gives npos, and npos + 1 wraps to 0, so the whole path is the name. The
  // size test below keeps a bare ".md" from being a note, while "a.md" is one.
  const std::string_view name = rel.substr(rel.rfind('/') + 1);
  return name.size() > 3 && shared::vaultpath::EqualFoldASCII(name.substr(name.size() - 3), ".md");
}

bool IsHidden(std::string_view rel) {
  // One dotted element at any depth is enough: "a/.b/c.md" is hidden.
  for (std::string_view part : Split(rel, "/")) {
    if (part.starts_with('.')) return true;
  }
  return false;
}

FileKind KindOf(const std::filesystem::path& abs) {
  struct stat st {};
  // Any failure of stat counts as missing, a link to nothing included.
  if (::stat(abs.c_str(), &st) != 0) return FileKind::kMissing;
  return S_ISDIR(st.st_mode) ? FileKind::kFolder : FileKind::kFile;
}

::quorl::v1::HostFileStat StatOf(const VaultPath& path, std::optional<std::string_view> content, uint64_t version) {
  ::quorl::v1::HostFileStat out;
  out.set_path(path.rel);
  out.set_is_note(IsNotePath(path.rel));
  struct stat st {};
  // When stat fails, size and time stay unset and the rest is still filled in.
  if (::stat(path.abs.c_str(), &st) == 0) {
    out.set_size(st.st_size);
    // Nanoseconds since the epoch: 2 s and 5 ns give 2000000005. The seconds are widened first so
    // the product is computed in 64 bits.
    out.set_mod_time(int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec);
  }
  if (content) {
    out.set_hash(shared::note::domain::HashContent(*content));
    out.set_version(version);
  }
  return out;
}

base::Result<std::string> ReadWhole(const std::filesystem::path& abs) {
  std::ifstream in(abs, std::ios::binary);
  if (!in) return base::Fail(base::Errorf("read %s: %w", abs.string(), base::ErrNotExist()));
  std::ostringstream data;
  // An empty file sets failbit on data, not on in; the state of data is not consulted, so the
  // result is an empty string.
  data << in.rdbuf();
  if (in.bad()) return base::Fail(base::NewError("read " + abs.string() + ": the read failed"));
  return data.str();
}

base::Result<void> WriteWhole(const std::filesystem::path& abs, std::string_view content, unsigned mode) {
  struct stat st {};
  // The mask strips the file type bits from st_mode and keeps the permission bits, which replace
  // the mode passed in.
  if (::stat(abs.c_str(), &st) == 0) mode = st.st_mode & 07777;
  std::error_code ec;
  std::filesystem::create_directories(abs.parent_path(), ec);
  return shared::atomicfile::WriteFile(abs.string(), content, static_cast<mode_t>(mode));
}

base::Result<void> AppendWhole(const std::filesystem::path& abs, std::string_view content, unsigned mode) {
  std::error_code ec;
  // ec is not looked at, because a folder that could not be made shows up as the failure of open
  // below.
  std::filesystem::create_directories(abs.parent_path(), ec);
  const int fd = ::open(abs.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return base::Fail(base::NewError("append " + abs.string() + ": " + std::strerror(errno)));
  // write may take fewer bytes than offered, so the rest is offered again. Unlike WriteWhole, a
  // failure midway leaves the bytes already added in the file.
  while (!content.empty()) {
    const ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved before close, which may change errno.
      const int err = errno;
      ::close(fd);
      return base::Fail(base::NewError("append " + abs.string() + ": " + std::strerror(err)));
    }
    content.remove_prefix(static_cast<size_t>(n));
  }
  // Some file systems report a failed write only at close, so its result counts too.
  if (::close(fd) != 0) return base::Fail(base::NewError("append " + abs.string() + ": " + std::strerror(errno)));
  return {};
}

// start and length are taken to be zero or more. The range is cut at both ends to whole
// characters, so the text may be shorter than asked, and its start may lie later.
base::Result<TextRange> ReadTextRange(const std::filesystem::path& abs, int64_t start, int64_t length) {
  std::ifstream in(abs, std::ios::binary | std::ios::ate);
  if (!in) return base::Fail(base::Errorf("read %s: %w", abs.string(), base::ErrNotExist()));
  const int64_t size = in.tellg();
  if (length == 0 || length > kMostRangeBytes) length = kMostRangeBytes;
  TextRange out;
  // Reading at or past the end is no error: the text is empty and start is pulled back to the
  // size.
  if (start >= size) {
    out.start = size;
    return out;
  }
  const int64_t end = std::min(size, start + length);
  std::string bytes(static_cast<size_t>(end - start), '\0');
  in.seekg(start);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!in) return base::Fail(base::NewError("read " + abs.string() + ": the read failed"));
  size_t from = 0;
  // Bytes left over from a character begun before the range are skipped. At 0 there is no such
  // character, so stray continuation bytes stay and fail the UTF-8 check.
  if (start > 0) {
    while (from < bytes.size() && IsContinuation(static_cast<unsigned char>(bytes[from]))) ++from;
  }
  size_t to = bytes.size();
  if (end < size) {
    // Drop a character the range cuts in two.
    size_t lead = to;
    while (lead > from && IsContinuation(static_cast<unsigned char>(bytes[lead - 1]))) --lead;
    // For "ab" followed by 0xE2 0x82, to is 4 and lead ends at 3; the lead byte needs 3 bytes but
    // only 2 are here, so to becomes 2 and "ab" is left. At the file's end nothing is dropped, so
    // a broken last character makes is_text false.
    if (lead > from && to - (lead - 1) < SequenceLength(static_cast<unsigned char>(bytes[lead - 1]))) to = lead - 1;
  }
  out.start = start + static_cast<int64_t>(from);
  out.text = bytes.substr(from, to - from);
  // Checked after the cuts, or a range ending inside a character would make good text look like
  // binary.
  out.is_text = base::IsValidUTF8(out.text);
  return out;
}

}  // namespace quorl::plugin::sdk::testing::fakehost
