// What the PDF reader view asks of a vault's PDFs: page sizes, one page as a
// JPEG, and the rectangles of ranges of the file's live text.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "readers-pdf/backend/pdf/words.h"
#include "readers-pdf/backend/pdf/workers.h"
#include "shared/note/domain/note.h"
#include "shared/note/domain/textversion.h"

namespace quorl::plugins::readers_pdf::backend::usecase::document {

using shared::note::domain::TextSegment;
using shared::note::domain::TextVersion;
using shared::note::domain::TextVersionID;

// The host's vault files, scoped to one vault.
class FileReader {
 public:
  virtual ~FileReader() = default;
  virtual base::Result<std::vector<uint8_t>> Read(const base::Context& ctx, std::string_view path) = 0;
  virtual base::Result<shared::note::domain::FileStat> StatFile(const base::Context& ctx, std::string_view path) = 0;
};

struct TextListing {
  std::vector<TextVersion> Versions;
  TextVersionID Live;
};

struct TextPage {
  std::vector<TextSegment> Segments;
  std::string NextCursor;  // empty at the end
};

// The host's text versions, scoped to one vault.
class LiveTexts {
 public:
  virtual ~LiveTexts() = default;
  virtual base::Result<TextListing> ListVersions(const base::Context& ctx, std::string_view path) = 0;
  virtual base::Result<TextPage> ReadText(const base::Context& ctx, std::string_view path, const TextVersionID& id,
                                          std::string_view cursor) = 0;
};

struct Page {
  double Width = 0;
  double Height = 0;
  friend bool operator==(const Page&, const Page&) = default;
};

// The pages of a document and the SHA-256 of the bytes they were measured
// from: the view names its page images by it, so an image address changes
// with the file.
struct Pages {
  std::vector<Page> List;
  std::string Hash;
};

struct Place {
  int Page = 0;
  std::vector<pdf::Rect> Rects;
  friend bool operator==(const Place&, const Place&) = default;
};

struct Range {
  int64_t Start = 0;
  int64_t End = 0;
};

struct PageRequest {
  int Page = 0;
  std::string Path;
  int Wide = 0;
};

inline constexpr size_t kMostRanges = 64;
inline constexpr int64_t kPixelBudget = 16'777'216;
inline constexpr int kJPEGQuality = 85;

// "read pdf", "page size", "close pdf", "read the text of"
const base::Error& ErrReadPDF();
const base::Error& ErrPageSize();
const base::Error& ErrClosePDF();
const base::Error& ErrReadText();

class BadRequestError final : public base::ErrorNode {
 public:
  explicit BadRequestError(std::string message) : message_(std::move(message)) {}
  std::string Message() const override { return message_; }
  base::ErrorCode Code() const override { return base::ErrorCode::kInvalidArgument; }

 private:
  std::string message_;
};

class RangeError final : public base::ErrorNode {
 public:
  explicit RangeError(std::string message) : message_(std::move(message)) {}
  std::string Message() const override { return message_; }
  base::ErrorCode Code() const override { return base::ErrorCode::kInvalidArgument; }

 private:
  std::string message_;
};

// Wraps the error inside; its text is the inner error's.
class GaveUpError final : public base::ErrorNode {
 public:
  explicit GaveUpError(base::Error err) : err_(std::move(err)) {}
  std::string Message() const override { return err_.Message(); }
  std::vector<base::Error> Unwrap() const override { return {err_}; }

 private:
  base::Error err_;
};

class RenderError final : public base::ErrorNode {
 public:
  explicit RenderError(base::Error err) : err_(std::move(err)) {}
  std::string Message() const override { return err_.Message(); }
  std::vector<base::Error> Unwrap() const override { return {err_}; }

 private:
  base::Error err_;
};

base::Result<PageRequest> ParsePageRequest(std::string_view page, std::string_view path, std::string_view wide);

class Reader {
 public:
  using Files = std::function<std::unique_ptr<FileReader>(std::string_view vault)>;
  using Texts = std::function<std::unique_ptr<LiveTexts>(std::string_view vault)>;

  Reader(Files files, Texts texts, pdf::Workers& workers)
      : files_(std::move(files)), texts_(std::move(texts)), workers_(workers) {}

  base::Result<Pages> GetPages(const base::Context& ctx, std::string_view vault, std::string_view path);
  base::Result<std::string> RenderPage(const base::Context& ctx, std::string_view vault, std::string_view path,
                                       int page, int wide);
  base::Result<std::vector<std::vector<Place>>> GetHighlights(const base::Context& ctx, std::string_view vault,
                                                              std::string_view path, const std::vector<Range>& ranges);

 private:
  base::Result<std::string> DrawPage(const base::Context& ctx, const std::vector<uint8_t>& bytes, int page, int wide);

  Files files_;
  Texts texts_;
  pdf::Workers& workers_;
};

// The live version's text, read only as far as needed.
base::Result<shared::note::domain::VersionText> ReadLiveText(const base::Context& ctx, LiveTexts& texts,
                                                             std::string_view path, int64_t needed);

}  // namespace quorl::plugins::readers_pdf::backend::usecase::document
