/*
 * Answers book requests by vault and path, and maps each failure to one of the Error kinds. Entry
 * requests pass through HoldBook and Acquire, which count a reader on a cached archive; the
 * HeldBook destructor gives it back through Release. Offset conversions share the one book kept by
 * ReadPlacedBook, while GetBook and ReadBookMarkup read the file anew on each call. cacheMu_
 * guards the archive list, its counts and the closed flag, placedMu_ guards the placed book, and
 * no method takes both.
 */
#include "readers-epub/backend/usecase/books/books.h"

#include <utility>

#include "base/format.h"
#include "plugin/sdk/host/domain/errors.h"
#include "readers-epub/backend/epub/cfi/cfi.h"

namespace quorl::plugins::readers_epub::backend::usecase::books {

QUORL_DEFINE_ERROR(ErrCacheClosed, kUnavailable, "the book cache is closed")
QUORL_DEFINE_ERROR(ErrReadFile, kUnknown, "read file")

namespace {

namespace host = plugin::sdk::host;

// Only the address serves as the context key; the value plays no part.
const int kVaultKey = 0;

base::Error Fail(Kind kind, std::string message) { return base::MakeError<Error>(kind, std::move(message)); }

// The NUL between vault and path keeps pairs apart that would otherwise join to the same text:
// vault "V1" with "1.epub" and vault "V11" with ".epub" would both give "V11.epub".
std::string Key(const VaultID& vault, std::string_view path) {
  std::string key = vault.str();
  key.push_back('\0');
  key.append(path);
  return key;
}

// Only the two scope errors are told apart. Every other failure of the host, whatever its cause,
// is reported as kNotFound with the host's text.
base::Error ReadVaultError(std::string_view path, const base::Error& err) {
  if (base::Is(err, host::domain::ErrOutsideVault())) {
    return Fail(Kind::kPermissionDenied, "path traversal outside allowed scope: path outside allowed vault root");
  }
  if (base::Is(err, host::domain::ErrNoVault())) {
    return Fail(Kind::kPermissionDenied, base::Sprintf("read book %s: %v", path, err));
  }
  return Fail(Kind::kNotFound, base::Sprintf("read book %s: %v", path, err));
}

// An encrypted spine is a kFailedPrecondition because the file is a book that can't be read as it
// is; any other failure to open means the input is not a usable EPUB.
base::Error NewReadError(const base::Error& err) {
  if (base::Is(err, epub::ErrEncryptedSpine())) return Fail(Kind::kFailedPrecondition, base::Sprintf("read epub: %v", err));
  return Fail(Kind::kInvalidArgument, base::Sprintf("parse epub: %v", err));
}

base::Error PathRequired() { return Fail(Kind::kInvalidArgument, "path required"); }

}  // namespace

base::Context WithVault(const base::Context& ctx, VaultID vault) { return base::WithValue(ctx, &kVaultKey, std::move(vault)); }

// A context without a vault, or with a value of another type under the key, gives a default
// VaultID instead of failing.
VaultID GetVault(const base::Context& ctx) {
  const std::any* value = ctx.Value(&kVaultKey);
  if (!value) return VaultID();
  const VaultID* vault = std::any_cast<VaultID>(value);
  return vault ? *vault : VaultID();
}

// One archive in or evicted from the cache. readers and evicted change only under cacheMu_. key,
// size and mtime are set before the entry is shared and stay fixed, and archive is not dropped
// while readers is above 0, so a holder can use them without the lock.
struct Reader::Cached {
  std::string key;
  int64_t size = 0;
  int64_t mtime = 0;
  std::unique_ptr<epub::Archive> archive;  // dropped once evicted and unheld
  int readers = 0;
  bool evicted = false;
};

Reader::Reader(Vaults vaults) : vaults_(std::move(vaults)) {}
Reader::~Reader() = default;

// The caller must hold cacheMu_ and lower open_ itself when the archive is gone afterwards, since
// this static method can't reach the count.
void Reader::Evict(Cached& book) {
  book.evicted = true;
  if (book.readers == 0) book.archive.reset();
}

// Held archives stay open and stay counted until Release. With four books cached and one of them
// held, open_ goes from 4 to 1 here and to 0 when the holder lets go.
void Reader::Close() {
  std::lock_guard lock(cacheMu_);
  isClosed_ = true;
  for (const auto& book : books_) {
    Evict(*book);
    if (!book->archive) --open_;
  }
  books_.clear();
}

size_t Reader::OpenArchives() const {
  std::lock_guard lock(cacheMu_);
  return open_;
}

base::Result<std::string> Reader::ReadBookFile(const base::Context& ctx, std::string_view path) const {
  auto files = vaults_(GetVault(ctx));
  auto read = files->Read(ctx, path);
  if (!read) return base::Fail(ReadVaultError(path, read.error()));
  return std::move(read->Content);
}

// Bypasses both caches, so the caller owns a fresh book. Unlike NewReadError, it reports an
// encrypted spine as kInvalidArgument too, along with every other parse failure.
base::Result<std::unique_ptr<epub::Book>> Reader::GetBook(const base::Context& ctx, std::string_view path) const {
  if (path.empty()) return base::Fail(PathRequired());
  QUORL_ASSIGN_OR_RETURN(std::string bytes, ReadBookFile(ctx, path));
  auto book = epub::Book::Read(ctx, std::move(bytes));
  if (!book) return base::Fail(Fail(Kind::kInvalidArgument, base::Sprintf("parse epub %s: %v", path, book.error())));
  return std::move(*book);
}

base::Result<std::string> Reader::ReadBookMarkup(const base::Context& ctx, std::string_view path,
                                                 std::string_view document) const {
  QUORL_ASSIGN_OR_RETURN(std::unique_ptr<epub::Book> book, GetBook(ctx, path));
  auto markup = book->Markup(document);
  if (!markup) {
    return base::Fail(
        Fail(Kind::kNotFound, base::Sprintf("read document markup %s: %v", document, markup.error())));
  }
  return epub::markup::HTML(*markup);
}

// Returns the book with one reader already counted, which the caller must pair with one Release.
// Lookup, read and insert run under a single lock, so the list holds at most one entry per key and
// requests that miss on the same book can't both insert it.
base::Result<std::shared_ptr<Reader::Cached>> Reader::Acquire(const base::Context& ctx, const host::FileReader& files,
                                                             const VaultID& vault, std::string_view path) const {
  auto stat = files.StatFile(ctx, path);
  if (!stat) return base::Fail(base::Errorf("%w: %w", ErrReadFile(), stat.error()));
  const std::string key = Key(vault, path);
  std::lock_guard lock(cacheMu_);
  if (isClosed_) return base::Fail(ErrCacheClosed());
  for (auto it = books_.begin(); it != books_.end(); ++it) {
    if ((*it)->key != key) continue;
    // This copy keeps the entry alive past the erase. The erase also invalidates the iterator, so
    // both ways on from here leave the loop.
    std::shared_ptr<Cached> found = *it;
    books_.erase(it);
    if (found->size == stat->Size && found->mtime == stat->ModTime.UnixNanos()) {
      // Going back in at the end marks the book as most recently used.
      books_.push_back(found);
      ++found->readers;
      return found;
    }
    // The file changed since it was cached. The old entry is already out of the list; its archive
    // closes now, or with its last reader.
    Evict(*found);
    if (!found->archive) --open_;
    break;
  }
  auto read = files.Read(ctx, path);
  if (!read) return base::Fail(base::Errorf("%w: %w", ErrReadFile(), read.error()));
  auto book = std::make_shared<Cached>();
  book->key = key;
  // Size and time come from the read, not from the earlier stat, so they describe the bytes held
  // even if the file changed between the two calls.
  book->size = read->Stat.Size;
  book->mtime = read->Stat.ModTime.UnixNanos();
  auto archive = epub::Archive::Open(std::move(read->Content));
  // Returning before anything is counted or evicted means that a file which is no EPUB doesn't
  // push a good book out.
  if (!archive) return base::Fail(archive.error());
  book->archive = std::move(*archive);
  ++open_;
  // The list never grows beyond four, but open_ can: with four books open, the new one makes 5,
  // and dropping the front brings it back to 4 only if nobody holds that one.
  if (books_.size() >= kCachedBooks) {
    Evict(*books_.front());
    if (!books_.front()->archive) --open_;
    books_.pop_front();
  }
  book->readers = 1;
  books_.push_back(book);
  return book;
}

// A book that is still cached keeps its archive at zero readers, ready for the next hit; only an
// evicted one is closed here.
void Reader::Release(const std::shared_ptr<Cached>& book) const {
  std::lock_guard lock(cacheMu_);
  --book->readers;
  if (book->evicted && book->readers == 0 && book->archive) {
    book->archive.reset();
    --open_;
  }
}

Reader::HeldBook::HeldBook(const Reader* reader, std::shared_ptr<Cached> book)
    : reader_(reader), book_(std::move(book)) {}

// The moved-from handle is left without a book, so its destructor skips Release and each acquire
// is given back exactly once.
Reader::HeldBook::HeldBook(HeldBook&& other) noexcept : reader_(other.reader_), book_(std::move(other.book_)) {}

Reader::HeldBook::~HeldBook() {
  if (book_) reader_->Release(book_);
}

int64_t Reader::HeldBook::Size() const { return book_->size; }
int64_t Reader::HeldBook::ModTime() const { return book_->mtime; }

base::Result<std::string> Reader::HeldBook::ReadEntry(std::string_view entry) const {
  // Read outside the cache's lock: the archive stays while this is held.
  auto bytes = book_->archive->ReadEntry(entry);
  if (!bytes) return base::Fail(Fail(Kind::kNotFound, bytes.error().Message()));
  return std::move(*bytes);
}

std::string Reader::HeldBook::MediaType(std::string_view entry) const { return book_->archive->MediaType(entry); }

base::Result<Reader::HeldBook> Reader::HoldBook(const base::Context& ctx, std::string_view path) const {
  if (path.empty()) return base::Fail(PathRequired());
  const VaultID vault = GetVault(ctx);
  auto files = vaults_(vault);
  auto acquired = Acquire(ctx, *files, vault, path);
  if (!acquired) {
    const base::Error& err = acquired.error();
    if (base::Is(err, ErrCacheClosed())) {
      return base::Fail(Fail(Kind::kUnavailable, base::Sprintf("read book %s: %v", path, err)));
    }
    if (base::Is(err, ErrReadFile())) {
      // The host's own error, without the cache's marker.
      const auto causes = err.Unwrap();
      // Acquire wraps two errors, its marker first and the host's second. Passing on the second
      // keeps "read file" out of the message the caller sees.
      return base::Fail(ReadVaultError(path, causes.size() == 2 ? causes[1] : err));
    }
    return base::Fail(NewReadError(err));
  }
  // From here the handle owns the counted reader. It keeps a plain pointer to this Reader, which
  // must outlive it.
  return HeldBook(this, std::move(*acquired));
}

base::Result<Entry> Reader::ReadBookEntry(const base::Context& ctx, std::string_view path, std::string_view entry,
                                          std::optional<Baseline> baseline) const {
  if (path.empty()) return base::Fail(PathRequired());
  if (entry.empty()) return base::Fail(Fail(Kind::kInvalidArgument, "entry required"));
  QUORL_ASSIGN_OR_RETURN(HeldBook book, HoldBook(ctx, path));
  // The comparison uses what the archive was read with, so a match ties the entry's bytes to the
  // version the request saw. A baseline time of 0 skips the time: {Size 12, ModTime 0} accepts any
  // book of 12 bytes.
  if (baseline && (baseline->Size != book.Size() || (baseline->ModTime != 0 && baseline->ModTime != book.ModTime()))) {
    return base::Fail(Fail(Kind::kFailedPrecondition, base::Sprintf("read book %s: the file changed", path)));
  }
  QUORL_ASSIGN_OR_RETURN(std::string bytes, book.ReadEntry(entry));
  return Entry{.Bytes = std::move(bytes), .MediaType = book.MediaType(entry)};
}

base::Result<std::shared_ptr<const epub::Book>> Reader::ReadPlacedBook(const base::Context& ctx,
                                                                      std::string_view path) const {
  if (path.empty()) return base::Fail(PathRequired());
  const VaultID vault = GetVault(ctx);
  auto files = vaults_(vault);
  auto stat = files->StatFile(ctx, path);
  if (!stat) return base::Fail(ReadVaultError(path, stat.error()));
  const std::string key = Key(vault, path);
  {
    std::lock_guard lock(placedMu_);
    // The book pointer is tested first because placed_ is empty until the first read has
    // succeeded.
    if (placed_.book && placed_.key == key && placed_.size == stat->Size &&
        placed_.mtime == stat->ModTime.UnixNanos()) {
      return placed_.book;
    }
  }
  auto read = files->Read(ctx, path);
  if (!read) return base::Fail(ReadVaultError(path, read.error()));
  const int64_t size = read->Stat.Size;
  const int64_t mtime = read->Stat.ModTime.UnixNanos();
  auto book = epub::Book::Read(ctx, std::move(read->Content));
  if (!book) return base::Fail(NewReadError(book.error()));
  std::shared_ptr<const epub::Book> shared(std::move(*book));
  // The file was read and parsed without the lock, so other requests weren't held up meanwhile.
  // Requests that miss together each read it, and the last to store stays.
  std::lock_guard lock(placedMu_);
  placed_ = Placed{.key = key, .size = size, .mtime = mtime, .book = shared};
  return shared;
}

base::Result<std::string> Reader::GetCfi(const base::Context& ctx, std::string_view path, int64_t offset) const {
  QUORL_ASSIGN_OR_RETURN(auto book, ReadPlacedBook(ctx, path));
  auto id = book->GetCFI(offset);
  if (!id) return base::Fail(Fail(Kind::kNotFound, base::Sprintf("%s has no text to name a place in", path)));
  return id->String();
}

base::Result<int64_t> Reader::FindOffset(const base::Context& ctx, std::string_view path,
                                         std::string_view text) const {
  // Parsing comes before any file access, so a malformed identifier is kInvalidArgument even when
  // the book doesn't exist.
  auto id = epub::cfi::Parse(text);
  if (!id) return base::Fail(Fail(Kind::kInvalidArgument, id.error().Message()));
  QUORL_ASSIGN_OR_RETURN(auto book, ReadPlacedBook(ctx, path));
  auto offset = book->FindOffset(*id);
  if (!offset) return base::Fail(Fail(Kind::kNotFound, base::Sprintf("%s names no document of %s", text, path)));
  return *offset;
}

}  // namespace quorl::plugins::readers_epub::backend::usecase::books
