// The use cases of the EPUB reading view: describe a book, the markup of one
// of its documents, one archive entry, and offsets to and from fragment
// identifiers. Books are read from the vault through the host's file
// service; failures are Errors of five kinds that the service turns into
// API codes.
//
// Two caches: the archives of the four books whose entries were asked last
// (a shown document asks for many at once), and the one book read whole
// for fragment identifiers.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "plugin/sdk/host/client.h"
#include "readers-epub/backend/epub/book.h"
#include "shared/note/domain/words.h"

namespace quorl::plugins::readers_epub::backend::usecase::books {

using VaultID = shared::note::domain::VaultID;

enum class Kind {
  kInvalidArgument = 1,
  kNotFound = 2,
  kPermissionDenied = 3,
  kFailedPrecondition = 4,
  kUnavailable = 5,
};

// A use case's failure; its text is the message alone.
class Error final : public base::ErrorNode {
 public:
  Error(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
  std::string Message() const override { return message_; }
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
  std::string message_;
};

// "the book cache is closed"
const base::Error& ErrCacheClosed();
// "read file": wraps every failure of the host's file service in the cache.
const base::Error& ErrReadFile();

// The vault a request names; none means the vault the window shows.
base::Context WithVault(const base::Context& ctx, VaultID vault);
VaultID GetVault(const base::Context& ctx);

// A file reader of one vault.
using Vaults = std::function<std::unique_ptr<plugin::sdk::host::FileReader>(const VaultID& vault)>;

// What a request saw of the file: size and modification time in Unix
// nanoseconds, 0 to compare the size alone.
struct Baseline {
  int64_t Size = 0;
  int64_t ModTime = 0;
};

inline constexpr size_t kCachedBooks = 4;

// An archive entry and the media type the book's manifest gives it (empty
// when the manifest lists no such item).
struct Entry {
  std::string Bytes;
  std::string MediaType;
};

class Reader {
  struct Cached;

 public:
  // A book's archive held by one request. Eviction only marks a held book;
  // its archive goes when the last holder lets go.
  class HeldBook {
   public:
    HeldBook(HeldBook&& other) noexcept;
    HeldBook& operator=(HeldBook&&) = delete;
    HeldBook(const HeldBook&) = delete;
    HeldBook& operator=(const HeldBook&) = delete;
    ~HeldBook();

    // The size and modification time the archive was read with.
    int64_t Size() const;
    int64_t ModTime() const;
    base::Result<std::string> ReadEntry(std::string_view entry) const;
    std::string MediaType(std::string_view entry) const;

   private:
    friend class Reader;
    HeldBook(const Reader* reader, std::shared_ptr<Cached> book);
    const Reader* reader_;
    std::shared_ptr<Cached> book_;
  };

  explicit Reader(Vaults vaults);
  ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // Closes the archive cache for good: later entry requests are unavailable.
  void Close();

  base::Result<std::unique_ptr<epub::Book>> GetBook(const base::Context& ctx, std::string_view path) const;
  base::Result<std::string> ReadBookMarkup(const base::Context& ctx, std::string_view path,
                                           std::string_view document) const;
  base::Result<Entry> ReadBookEntry(const base::Context& ctx, std::string_view path, std::string_view entry,
                                    std::optional<Baseline> baseline) const;
  base::Result<std::string> GetCfi(const base::Context& ctx, std::string_view path, int64_t offset) const;
  base::Result<int64_t> FindOffset(const base::Context& ctx, std::string_view path, std::string_view cfi) const;
  // The cached archive of a book, read again when the file changed.
  base::Result<HeldBook> HoldBook(const base::Context& ctx, std::string_view path) const;

  // For tests: how many archives are kept or still held.
  size_t OpenArchives() const;

 private:
  base::Result<std::string> ReadBookFile(const base::Context& ctx, std::string_view path) const;
  base::Result<std::shared_ptr<const epub::Book>> ReadPlacedBook(const base::Context& ctx,
                                                                std::string_view path) const;
  base::Result<std::shared_ptr<Cached>> Acquire(const base::Context& ctx, const plugin::sdk::host::FileReader& files,
                                               const VaultID& vault, std::string_view path) const;
  void Release(const std::shared_ptr<Cached>& book) const;
  static void Evict(Cached& book);

  Vaults vaults_;

  // The archive cache; its lock is held through a whole acquire.
  mutable std::mutex cacheMu_;
  mutable std::list<std::shared_ptr<Cached>> books_;  // least recently used first
  mutable bool isClosed_ = false;
  mutable size_t open_ = 0;

  // The book read whole last, for fragment identifiers. Shared: a request
  // keeps reading the book it got while another replaces it.
  mutable std::mutex placedMu_;
  struct Placed {
    std::string key;
    int64_t size = 0;
    int64_t mtime = 0;
    std::shared_ptr<const epub::Book> book;
  };
  mutable Placed placed_;
};

}  // namespace quorl::plugins::readers_epub::backend::usecase::books
