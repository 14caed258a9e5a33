// An EPUB file held in memory, read as a ZIP archive: the entries by cleaned
// path, and each entry read whole within a bound.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"

struct zip;

namespace quorl::plugins::readers_epub::backend::epub::archive {

// The bound of every entry the reader reads: 16 MiB.
inline constexpr uint64_t kEntryLimit = 16u << 20;
// More entries than this are refused: a central directory is otherwise the
// one thing of a book whose size nothing bounds.
inline constexpr uint64_t kMaxEntries = 100000;

// "epub: the archive holds more than 100000 entries"
const base::Error& ErrTooManyEntries();

struct Entry {
  std::string Name;      // as the central directory spells it
  uint64_t Index = 0;    // in the central directory
  uint64_t Size = 0;     // declared uncompressed size
};

// The entry index over the archive. The file's bytes live as long as the
// index; it is immutable, and reads may run from several threads.
class Index {
 public:
  // Opens bytes as a ZIP archive; the error carries the ZIP reader's message.
  // Names are cleaned; of two that clean to one path the later entry wins,
  // and one that climbs above the root is left out.
  static base::Result<std::unique_ptr<Index>> Create(std::string bytes);
  ~Index();
  Index(const Index&) = delete;
  Index& operator=(const Index&) = delete;

  // The entry at a cleaned path, or none.
  const Entry* Find(std::string_view path) const;
  bool Has(std::string_view path) const { return Find(path) != nullptr; }
  const std::map<std::string, Entry, std::less<>>& Entries() const { return entries_; }
  size_t FileSize() const { return bytes_.size(); }

  // The whole entry, or none when there is no entry, its declared size is
  // above limit, or the read fails (damaged data, more or fewer bytes than
  // declared, a bad CRC-32).
  std::optional<std::string> ReadBounded(const Entry* entry, uint64_t limit) const;
  std::optional<std::string> ReadPath(std::string_view path, uint64_t limit = kEntryLimit) const {
    return ReadBounded(Find(path), limit);
  }

 private:
  Index() = default;

  std::string bytes_;
  zip* archive_ = nullptr;
  std::map<std::string, Entry, std::less<>> entries_;
  // libzip's archive handle is not safe for concurrent reads; one read at a
  // time keeps the index shareable between requests.
  mutable std::mutex mutex_;
};

}  // namespace quorl::plugins::readers_epub::backend::epub::archive
