// Scanned files as documents of pages: a PDF drawn by the PDF engine at the
// asked resolution, any other file as a picture of one page. One PDF engine
// in the process, holding one whole document from its opening to its close.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "engines-ocr/backend/domain/scan/scan.h"
#include "engines-ocr/backend/internal/adapter/document/images.h"
#include "shared/pdf/pool.h"

namespace quorl::plugins::engines_ocr::backend::internal::adapter::document {

// "the file opens as no document": every failure to open one wraps it,
// except a failure to get the PDF engine.
const base::Error& ErrNoDocument();

class Document {
 public:
  virtual ~Document() = default;
  virtual int GetPageCount() const = 0;
  // The page drawn at dpi (a picture's one page as it is); a drawing is
  // given up part-way once ctx ends, with ctx's error.
  virtual base::Result<domain::scan::Image> RenderPage(const base::Context& ctx, int index, int dpi) = 0;
  virtual base::Result<void> Close() = 0;
};

// Tells of a failure or a change no caller sees (a page drawn at a lower
// resolution to stay within the pixel bound).
using ReportFunc = std::function<void(std::string_view what, const base::Error& err)>;

struct ReaderOptions {
  std::chrono::nanoseconds BorrowTimeout = std::chrono::seconds(120);
  int64_t MaxPixels = kMaxPixels;  // a page above is drawn at a lower resolution
  shared::pdf::PoolStarter* StartPool = &shared::pdf::EnginePools();  // lent, never null
  ReportFunc Report;  // none: standard error
};

class Reader {
 public:
  explicit Reader(ReaderOptions options = {});
  ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // The path tells a PDF by its extension and names the file in messages.
  base::Result<std::unique_ptr<Document>> Open(std::string_view path, std::span<const uint8_t> bytes);
  // Starts the PDF engine in the background; its failure goes to report.
  void Prepare(std::function<void(const base::Error&)> report);

 private:
  base::Result<std::shared_ptr<shared::pdf::Pool>> PoolLocked();
  base::Result<std::unique_ptr<Document>> OpenPdf(std::string_view path, std::span<const uint8_t> bytes);

  ReaderOptions options_;
  std::mutex mu_;
  std::shared_ptr<shared::pdf::Pool> pool_;
  std::jthread prepare_;  // last: joined before the rest goes
};

// The reader the plugin runs with. The engine is native, so there is no
// compiled module to cache.
std::unique_ptr<Reader> NewCachedReader();

// True when the path's extension (from its last dot after its last "/") is ".pdf" in any case.
bool IsPdfPath(std::string_view path);

}  // namespace quorl::plugins::engines_ocr::backend::internal::adapter::document
