/*
 * Turns a file's bytes into a Document by one of two paths: a path ending in ".pdf" goes to a
 * worker borrowed from the PDF pool, anything else is decoded at once into a picture. The pool is
 * started on first need, under the reader's lock, and holds a single worker. A PDF document keeps
 * that worker until Close or its destructor, so a second PDF can't open before then. Pages too
 * large for the pixel bound are drawn at a lower resolution and the change is reported.
 */
#include "engines-ocr/backend/internal/adapter/document/reader.h"

#include <cmath>
#include <cstdio>

#include "base/format.h"
#include "base/unicode.h"

namespace quorl::plugins::engines_ocr::backend::internal::adapter::document {

namespace scan = domain::scan;

QUORL_DEFINE_ERROR(ErrNoDocument, kInvalidArgument, "the file opens as no document")

namespace {

// A string_view need not end in a zero byte, so its length is passed with %.*s.
void ReportToStderr(std::string_view what, const base::Error& err) {
  std::fprintf(stderr, "engines-ocr: %.*s: %s\n", static_cast<int>(what.size()), what.data(), err.Message().c_str());
}

// The picture is decoded before this is built, so drawing ignores the dpi and closing has nothing
// to give back.
class Picture final : public Document {
 public:
  explicit Picture(scan::Image image) : image_(std::move(image)) {}
  int GetPageCount() const override { return 1; }
  base::Result<scan::Image> RenderPage(const base::Context& ctx, int index, int) override {
    if (ctx.Done()) return base::Fail(ctx.Err());
    if (index != 0) return base::Fail(base::Errorf("page %d of an image of one page", index));
    // Returned as a copy, so the page can be asked for again.
    return image_;
  }
  base::Result<void> Close() override { return {}; }

 private:
  scan::Image image_;
};

// Owns the borrowed worker, the bytes it reads and the document opened on it. Members are declared
// so that ref_ is destroyed before bytes_.
class Pdf final : public Document {
 public:
  Pdf(std::shared_ptr<shared::pdf::Pool> pool, shared::pdf::Engine* worker, std::vector<uint8_t> bytes,
      std::unique_ptr<shared::pdf::EngineDocument> ref, int64_t max_pixels, ReportFunc report)
      : pool_(std::move(pool)),
        worker_(worker),
        bytes_(std::move(bytes)),
        ref_(std::move(ref)),
        pages_(ref_->PageCount()),
        max_pixels_(max_pixels),
        report_(std::move(report)) {}
  ~Pdf() override { (void)Close(); }  // the owner chose not to look; the worker still goes back

  // Counted once at opening, so the answer holds after Close too.
  int GetPageCount() const override { return pages_; }

  base::Result<scan::Image> RenderPage(const base::Context& ctx, int index, int dpi) override {
    if (index < 0 || index >= pages_) return base::Fail(base::Errorf("pdf: page %d of %d", index, pages_));
    if (!ref_) return base::Fail(base::NewError("pdf: the document is closed"));
    auto size = ref_->PageSize(index);
    if (!size) return base::Fail(base::Errorf("pdf: draw page %d: %w", index, size.error()));
    // PDF sizes are in points, 72 to the inch.
    double scale = dpi / 72.0;
    double w = size->first * scale, h = size->second * scale;
    // Pixels grow with the square of the resolution, hence the root. A4 at 1200 dpi is about 9921
    // x 14031, 139 million pixels; against 50 million the fit is about 0.599, which gives 719 dpi
    // and some 49.98 million.
    if (w * h > static_cast<double>(max_pixels_)) {
      double fit = std::sqrt(static_cast<double>(max_pixels_) / (w * h));
      int lower = std::max(1, static_cast<int>(std::floor(dpi * fit)));
      report_(base::Sprintf("page %d", index + 1),
              base::Errorf("drawn at %d dpi, not %d, to stay within %d pixels", lower, dpi, max_pixels_));
      scale = lower / 72.0;
      w = size->first * scale;
      h = size->second * scale;
    }
    // A very thin page still gets one pixel a side.
    int width = std::max(1, static_cast<int>(std::lround(w)));
    int height = std::max(1, static_cast<int>(std::lround(h)));
    while (static_cast<int64_t>(width) * height > max_pixels_) {  // rounding up may pass the bound
      width = std::max(1, width - 1);
      height = std::max(1, height - 1);
    }
    auto drawn = ref_->Render(ctx, index, width, height);
    // A stopped drawing returns the context's own error, unwrapped, so callers can compare it
    // directly.
    if (!drawn && ctx.Done()) return base::Fail(ctx.Err());
    if (!drawn) return base::Fail(base::Errorf("pdf: draw page %d: %w", index, drawn.error()));
    scan::Image out;
    out.Width = drawn->Width;
    out.Height = drawn->Height;
    out.Pixels = std::move(drawn->Pixels);
    return out;
  }

  base::Result<void> Close() override {
    // A second Close, or the destructor after one, finds no worker and succeeds.
    if (worker_ == nullptr) return {};
    ref_.reset();  // the document ends on its worker before the worker goes back
    // worker_ is cleared whether or not the return succeeds, so the worker is never handed back
    // twice.
    auto given = pool_->Return(std::exchange(worker_, nullptr));
    bytes_.clear();
    return given;
  }

 private:
  std::shared_ptr<shared::pdf::Pool> pool_;
  shared::pdf::Engine* worker_;
  std::vector<uint8_t> bytes_;  // the engine reads them in place
  std::unique_ptr<shared::pdf::EngineDocument> ref_;
  int pages_;
  int64_t max_pixels_;
  ReportFunc report_;
};

}  // namespace

bool IsPdfPath(std::string_view path) {
  size_t dot = path.find_last_of('.');
  size_t slash = path.find_last_of('/');
  // In "dir.pdf/scan" the last dot is at 3 and the last slash at 7: the dot belongs to the folder.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return false;
  return base::ToLowerASCII(path.substr(dot)) == ".pdf";
}

Reader::Reader(ReaderOptions options) : options_(std::move(options)) {
  if (!options_.Report) options_.Report = ReportToStderr;
}

Reader::~Reader() {
  if (prepare_.joinable()) prepare_.join();
}

std::unique_ptr<Reader> NewCachedReader() { return std::make_unique<Reader>(); }

// The caller must hold mu_, which guards pool_.
base::Result<std::shared_ptr<shared::pdf::Pool>> Reader::PoolLocked() {
  if (pool_) return pool_;
  shared::pdf::PoolConfig config;
  config.MaxIdle = 0;
  config.MaxTotal = 1;
  config.Reuse = false;  // a document's worker ends with it
  config.BorrowTimeout = options_.BorrowTimeout;
  QUORL_ASSIGN_OR_RETURN(pool_, options_.StartPool->Start(config));
  return pool_;
}

void Reader::Prepare(std::function<void(const base::Error&)> report) {
  // A finished thread stays joinable until joined, so only the first call starts one.
  if (prepare_.joinable()) return;
  prepare_ = std::jthread([this, report = std::move(report)] {
    // An Open of a PDF meanwhile waits here for the start instead of starting a second pool.
    std::lock_guard lock(mu_);
    auto pool = PoolLocked();
    if (!pool && report) report(pool.error());
  });
}

base::Result<std::unique_ptr<Document>> Reader::Open(std::string_view path, std::span<const uint8_t> bytes) {
  if (IsPdfPath(path)) return OpenPdf(path, bytes);
  auto image = DecodeImage(bytes, options_.MaxPixels);
  if (!image) return base::Fail(base::Errorf("%w: %s: %w", ErrNoDocument(), std::string(path), image.error()));
  return std::unique_ptr<Document>(std::make_unique<Picture>(std::move(*image)));
}

base::Result<std::unique_ptr<Document>> Reader::OpenPdf(std::string_view path, std::span<const uint8_t> bytes) {
  (void)path;
  if (bytes.empty()) return base::Fail(base::Errorf("%w: the file is empty", ErrNoDocument()));
  std::shared_ptr<shared::pdf::Pool> pool;
  shared::pdf::Engine* worker = nullptr;
  {
    // The wait for the worker holds the lock: a second PDF waits behind it.
    std::lock_guard lock(mu_);
    auto started = PoolLocked();
    if (!started) return base::Fail(base::Errorf("pdf: %w", started.error()));
    pool = *started;
    auto borrowed = pool->Borrow();
    if (!borrowed) return base::Fail(base::Errorf("pdf: %w", borrowed.error()));
    worker = *borrowed;
  }
  // The caller's span may end after this call. Moving the vector into Pdf below keeps its buffer
  // in place, so the engine's view of it stays valid.
  std::vector<uint8_t> copy(bytes.begin(), bytes.end());
  auto opened = worker->Open(copy);
  if (!opened) {
    base::Error failure = base::Errorf("%w: %w", ErrNoDocument(), shared::pdf::OpenFailureError(opened.error()));
    // The worker goes back on failure too, or the next PDF would find none; an error in returning
    // it is joined to the first.
    auto given = pool->Return(worker);
    return base::Fail(base::Join({failure, given ? base::Error() : given.error()}));
  }
  return std::unique_ptr<Document>(std::make_unique<Pdf>(pool, worker, std::move(copy), std::move(*opened),
                                                         options_.MaxPixels, options_.Report));
}

}  // namespace quorl::plugins::engines_ocr::backend::internal::adapter::document
