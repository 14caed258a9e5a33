/*
 * Hashes content with SHA-256 and compares file stats and file types. Bytes in memory are hashed
 * in one call, while a reader is drained in 64 KiB pieces. The stream overload wraps its stream in
 * a local reader and runs that same loop.
 */
#include "shared/note/domain/note.h"

#include <istream>

#include "base/hash.h"

namespace quorl::shared::note::domain {

bool FileStat::IsUnchanged(const FileStat& other) const { return Size == other.Size && ModTime == other.ModTime; }

bool FileStat::IsZero() const {
  return Path.empty() && Kind.empty() && Hash.empty() && Size == 0 && ModTime.IsZero();
}

std::string HashContent(std::string_view bytes) { return base::Sha256Hex(bytes); }

base::Result<std::string> HashReader(base::Reader& reader) {
  base::Sha256 hasher;
  std::string buffer(64 * 1024, '\0');
  for (;;) {
    QUORL_ASSIGN_OR_RETURN(size_t n, reader.Read(buffer.data(), buffer.size()));
    // A read of zero bytes is the end mark; a short read just feeds fewer bytes and the loop goes
    // on.
    if (n == 0) break;
    hasher.Update(std::string_view(buffer.data(), n));
  }
  return hasher.FinishHex();
}

base::Result<std::string> HashReader(std::istream& in) {
  class StreamReader final : public base::Reader {
   public:
    explicit StreamReader(std::istream& in) : in_(in) {}
    base::Result<size_t> Read(char* buffer, size_t max) override {
      in_.read(buffer, static_cast<std::streamsize>(max));
      // Reaching the end sets failbit but not badbit, and gcount() still holds the last short
      // piece.
      if (in_.bad()) return base::Fail(base::NewError("the stream could not be read"));
      return static_cast<size_t>(in_.gcount());
    }

   private:
    std::istream& in_;
  } reader(in);
  return HashReader(reader);
}

namespace {

int Compare(std::string_view a, std::string_view b) {
  // compare() promises only a sign, so it is narrowed to -1, 0 or 1.
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

int CompareFileTypes(const FileType& a, const FileType& b) {
  if (const int c = Compare(a.Content.view(), b.Content.view()); c != 0) return c;
  return Compare(a.Note.view(), b.Note.view());
}

}  // namespace quorl::shared::note::domain
