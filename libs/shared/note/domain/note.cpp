#include "shared/note/domain/note.h"

#include <istream>

#include "base/hash.h"

namespace quorl::shared::note::domain {

bool FileStat::IsUnchanged(const FileStat& other) const { return Size == other.Size && ModTime == other.ModTime; }

bool FileStat::IsZero() const {
  return Path.empty() && Kind.empty() && Hash.empty() && Size == 0 && ModTime.IsZero();
}

std::string HashContent(std::string_view bytes) { return base::Sha256Hex(bytes); }

base::Result<std::string> HashReader(const ReadFunc& read) {
  base::Sha256 hasher;
  std::string buffer(64 * 1024, '\0');
  for (;;) {
    QUORL_ASSIGN_OR_RETURN(size_t n, read(std::span<char>(buffer.data(), buffer.size())));
    if (n == 0) break;
    hasher.Update(std::string_view(buffer.data(), n));
  }
  return hasher.FinishHex();
}

base::Result<std::string> HashReader(std::istream& in) {
  return HashReader([&in](std::span<char> buffer) -> base::Result<size_t> {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    if (in.bad()) return base::Fail(base::NewError("the stream could not be read"));
    return static_cast<size_t>(in.gcount());
  });
}

namespace {

int Compare(std::string_view a, std::string_view b) {
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

int CompareFileTypes(const FileType& a, const FileType& b) {
  if (const int c = Compare(a.Content.view(), b.Content.view()); c != 0) return c;
  return Compare(a.Note.view(), b.Note.view());
}

}  // namespace quorl::shared::note::domain
