/*
 * Plugs PDF reading into the SDK's file-text writer. Writer passes its base class a Reading with
 * the extension, key, kind and a PDFReading; Make parses a file's bytes into a Layer, which later
 * answers IsBlank and Segments from the parsed book. Failures of both steps are wrapped in
 * ErrUnreadablePDF.
 */
#include "readers-pdf/backend/usecase/extract/extract.h"

#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/format.h"
#include "plugin/readers/texts/texts.h"
#include "readers-pdf/backend/pdf/book.h"
#include "readers-pdf/backend/pdf/words.h"
#include "readers-pdf/backend/textlayer/textlayer.h"

namespace quorl::plugins::readers_pdf::backend::usecase::extract {

QUORL_DEFINE_ERROR(ErrUnreadablePDF, kInvalidArgument, "the PDF cannot be read")

namespace {

constexpr std::string_view kExtension = ".pdf";

// Files that are no PDF, or one we may not open, get no version and no failure.
bool IsUnreadable(const base::Error& err) { return base::Is(err, pdf::ErrNotPDF()) || base::Is(err, pdf::ErrEncrypted()); }

// The book and its bytes are kept: the word boxes are read a batch of pages
// at a time when the segments are cut.
class Layer final : public filetext::Made {
 public:
  // Takes over the bytes and the book, but keeps only a reference to the workers, which must
  // outlive the Layer.
  Layer(pdf::Workers& workers, std::vector<uint8_t> raw, pdf::Book book)
      : workers_(workers), raw_(std::move(raw)), book_(std::move(book)) {}
  bool IsBlank() const override { return plugin::readers::texts::IsBlankText(book_.Text); }
  base::Result<std::vector<shared::note::domain::TextSegment>> Segments(const base::Context&) const override {
    // The callback uses this Layer's own book and bytes; the span tells it which pages to read
    // boxes for.
    auto segments = textlayer::GetSegments(
        book_, [this](std::span<const int> pages) { return pdf::Highlights(book_, workers_, raw_, pages); });
    if (!segments) return base::Fail(base::Errorf("%w: read the words: %w", ErrUnreadablePDF(), segments.error()));
    return segments;
  }

 private:
  pdf::Workers& workers_;
  std::vector<uint8_t> raw_;
  pdf::Book book_;
};

class PDFReading final : public filetext::Maker {
 public:
  explicit PDFReading(pdf::Workers& workers) : workers_(workers) {}
  base::Result<std::shared_ptr<const filetext::Made>> Make(const base::Context&, std::string content) const override {
    std::vector<uint8_t> raw(content.begin(), content.end());
    content = std::string();
    auto book = pdf::Read(workers_, raw);
    // The cause is wrapped along with ErrUnreadablePDF, so IsUnreadable can still find ErrNotPDF
    // or ErrEncrypted in the result.
    if (!book) return base::Fail(base::Errorf("%w: %w", ErrUnreadablePDF(), book.error()));
    // raw is moved only now, after pdf::Read has used it.
    return std::shared_ptr<const filetext::Made>(std::make_shared<Layer>(workers_, std::move(raw), std::move(*book)));
  }
  // The extract:: qualifier picks the free function; the bare name would find this method again
  // and recurse without end.
  bool IsUnreadable(const base::Error& err) const override { return extract::IsUnreadable(err); }

 private:
  pdf::Workers& workers_;
};

}  // namespace

bool IsPDF(std::string_view path) { return filetext::HasExtension(path, kExtension); }

// Everything particular to PDFs goes in through the Reading. Its extension is the constant that
// IsPDF tests, so the two agree on which files count.
Writer::Writer(WriterPorts ports, pdf::Workers& workers)
    : filetext::Writer(
          filetext::Reading{
              .Extension = std::string(kExtension),
              .Key = std::string(kKey),
              .Kind = std::string(kKind),
              .Reader = std::make_unique<PDFReading>(workers),
              .Broken = ErrUnreadablePDF()},
          std::move(ports)) {}

}  // namespace quorl::plugins::readers_pdf::backend::usecase::extract
