/*
 * Plugs EPUB reading into the SDK's file-text writer. The Writer constructor passes a Reading
 * whose maker parses a book's bytes, cuts the text into segments and returns an object holding
 * just those segments and a blank flag. A failed parse or cut is wrapped in ErrUnreadableBook with
 * its cause kept inside, and the same maker then tells from that cause whether the file was a book
 * at all.
 */
#include "readers-epub/backend/usecase/texts/texts.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/format.h"
#include "plugin/readers/texts/texts.h"
#include "readers-epub/backend/epub/book.h"
#include "readers-epub/backend/segments/segments.h"

namespace quorl::plugins::readers_epub::backend::usecase::texts {

QUORL_DEFINE_ERROR(ErrUnreadableBook, kInvalidArgument, "the book cannot be read")

namespace {

constexpr std::string_view kExtension = ".epub";

// Files that are no book at all get no version and no failure.
bool IsUnreadable(const base::Error& err) {
  // Tests the causes and not ErrUnreadableBook, because each failure of ReadBook carries
  // ErrUnreadableBook and would match it.
  return base::Is(err, epub::ErrNotZip()) || base::Is(err, epub::ErrNoContainer()) ||
         base::Is(err, epub::ErrNoPackageDocument()) || base::Is(err, epub::ErrEncryptedSpine());
}

// The segments are cut while the book is read: the book itself is not kept.
class BookText final : public filetext::Made {
 public:
  BookText(bool blank, std::vector<shared::note::domain::TextSegment> segments)
      : blank_(blank), segments_(std::move(segments)) {}
  bool IsBlank() const override { return blank_; }
  base::Result<std::vector<shared::note::domain::TextSegment>> Segments(const base::Context&) const override {
    // Returns a copy, so the shared object stays whole and can be asked again.
    return segments_;
  }

 private:
  bool blank_;
  std::vector<shared::note::domain::TextSegment> segments_;
};

base::Result<std::shared_ptr<const filetext::Made>> ReadBook(const base::Context& ctx, std::string content) {
  auto book = epub::Book::Read(ctx, std::move(content));
  if (!book) return base::Fail(base::Errorf("%w: %w", ErrUnreadableBook(), book.error()));
  // The places are read from the same parsed book as the text and the parts, and all three go into
  // one cut.
  const epub::Places places = (*book)->ReadPlaces((*book)->Documents());
  auto segments = segments::Cut((*book)->Text(), (*book)->Parts(), places);
  if (!segments) return base::Fail(base::Errorf("%w: %w", ErrUnreadableBook(), segments.error()));
  return std::shared_ptr<const filetext::Made>(
      std::make_shared<BookText>(plugin::readers::texts::IsBlankText((*book)->Text()), std::move(*segments)));
}

class BookReading final : public filetext::Maker {
 public:
  base::Result<std::shared_ptr<const filetext::Made>> Make(const base::Context& ctx,
                                                           std::string content) const override {
    return ReadBook(ctx, std::move(content));
  }
  // The namespace must be spelled out: a plain IsUnreadable(err) would find this member first and
  // call itself without end.
  bool IsUnreadable(const base::Error& err) const override { return texts::IsUnreadable(err); }
};

}  // namespace

bool IsEPUB(std::string_view path) { return filetext::HasExtension(path, kExtension); }

Writer::Writer(WriterPorts ports)
    : filetext::Writer(filetext::Reading{.Extension = std::string(kExtension),
                                         .Key = std::string(kKey),
                                         .Kind = std::string(kKind),
                                         .Reader = std::make_unique<BookReading>(),
                                         .Broken = ErrUnreadableBook()},
                       std::move(ports)) {}

}  // namespace quorl::plugins::readers_epub::backend::usecase::texts
