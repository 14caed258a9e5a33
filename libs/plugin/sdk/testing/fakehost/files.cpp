#include "plugin/sdk/testing/fakehost/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fstream>
#include <sstream>

#include "base/unicode.h"
#include "shared/atomicfile/atomicfile.h"
#include "shared/note/domain/note.h"

namespace quorl::plugin::sdk::testing::fakehost {
namespace {

constexpr int64_t kMostRangeBytes = 16000;

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The bytes a UTF-8 sequence that starts with lead takes; 1 for a byte that
// starts none.
size_t SequenceLength(unsigned char lead) {
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
  if (lead >= 0xC2) return 2;
  return 1;
}

}  // namespace

std::optional<VaultPath> ResolvePath(const std::filesystem::path& root, std::string_view path) {
  std::filesystem::path given{std::string(path)};
  if (given.is_absolute()) return std::nullopt;
  std::filesystem::path clean = given.lexically_normal();
  std::string rel = clean.generic_string();
  if (rel == "." || rel.empty()) rel.clear();
  while (rel.ends_with("/")) rel.pop_back();
  if (rel == ".." || rel.starts_with("../")) return std::nullopt;
  return VaultPath{rel, rel.empty() ? root : root / rel};
}

bool IsNotePath(std::string_view rel) { return rel.ends_with(".md"); }

FileKind KindOf(const std::filesystem::path& abs) {
  struct stat st {};
  if (::stat(abs.c_str(), &st) != 0) return FileKind::kMissing;
  return S_ISDIR(st.st_mode) ? FileKind::kFolder : FileKind::kFile;
}

::quorl::v1::HostFileStat StatOf(const VaultPath& path, std::optional<std::string_view> content, uint64_t version) {
  ::quorl::v1::HostFileStat out;
  out.set_path(path.rel);
  out.set_is_note(IsNotePath(path.rel));
  struct stat st {};
  if (::stat(path.abs.c_str(), &st) == 0) {
    out.set_size(st.st_size);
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
  data << in.rdbuf();
  if (in.bad()) return base::Fail(base::NewError("read " + abs.string() + ": the read failed"));
  return data.str();
}

base::Result<void> WriteWhole(const std::filesystem::path& abs, std::string_view content, unsigned mode) {
  struct stat st {};
  if (::stat(abs.c_str(), &st) == 0) mode = st.st_mode & 07777;
  std::error_code ec;
  std::filesystem::create_directories(abs.parent_path(), ec);
  return shared::atomicfile::WriteFile(abs.string(), content, static_cast<mode_t>(mode));
}

base::Result<void> AppendWhole(const std::filesystem::path& abs, std::string_view content, unsigned mode) {
  std::error_code ec;
  std::filesystem::create_directories(abs.parent_path(), ec);
  const int fd = ::open(abs.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return base::Fail(base::NewError("append " + abs.string() + ": " + std::strerror(errno)));
  while (!content.empty()) {
    const ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      return base::Fail(base::NewError("append " + abs.string() + ": " + std::strerror(err)));
    }
    content.remove_prefix(static_cast<size_t>(n));
  }
  if (::close(fd) != 0) return base::Fail(base::NewError("append " + abs.string() + ": " + std::strerror(errno)));
  return {};
}

base::Result<TextRange> ReadTextRange(const std::filesystem::path& abs, int64_t start, int64_t length) {
  std::ifstream in(abs, std::ios::binary | std::ios::ate);
  if (!in) return base::Fail(base::Errorf("read %s: %w", abs.string(), base::ErrNotExist()));
  const int64_t size = in.tellg();
  if (length == 0 || length > kMostRangeBytes) length = kMostRangeBytes;
  TextRange out;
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
  if (start > 0) {
    while (from < bytes.size() && IsContinuation(static_cast<unsigned char>(bytes[from]))) ++from;
  }
  size_t to = bytes.size();
  if (end < size) {
    // Drop a character the range cuts in two.
    size_t lead = to;
    while (lead > from && IsContinuation(static_cast<unsigned char>(bytes[lead - 1]))) --lead;
    if (lead > from && to - (lead - 1) < SequenceLength(static_cast<unsigned char>(bytes[lead - 1]))) to = lead - 1;
  }
  out.start = start + static_cast<int64_t>(from);
  out.text = bytes.substr(from, to - from);
  out.is_text = base::IsValidUTF8(out.text);
  return out;
}

}  // namespace quorl::plugin::sdk::testing::fakehost
