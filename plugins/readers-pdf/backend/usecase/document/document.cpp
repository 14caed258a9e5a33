/*
 * Answers a PDF view's requests for page sizes, a page drawn as JPEG, and the rectangles of text
 * ranges. Sizes and drawings read the file's bytes on each call, open them through the shared
 * workers and close the document explicitly, so that a failed close is reported too. Highlights do
 * not open the PDF: they load the segments of the live text version and take the boxes stored in
 * their selectors.
 */
#include "readers-pdf/backend/usecase/document/document.h"

#include <charconv>

#include "base/format.h"
#include "plugin/sdk/host/domain/errors.h"
#include "readers-pdf/backend/textlayer/textlayer.h"
#include "readers-pdf/backend/usecase/document/jpeg.h"

namespace quorl::plugins::readers_pdf::backend::usecase::document {
namespace {

using base::Error;
using base::Errorf;
using base::Fail;
using base::MakeError;
using base::Result;
namespace host = plugin::sdk::host::domain;

// Accepts a string only if the number uses all of it, so "8x" fails, as does a value too large for
// int64_t. A minus sign is read, which leaves "-1" to the caller's range check.
std::optional<int64_t> ParseDecimal(std::string_view text) {
  int64_t v = 0;
  if (text.empty()) return std::nullopt;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// Gives an empty Error when closing succeeds, so callers can join it with an earlier failure
// without testing it first.
Error Closed(pdf::Document& doc) {
  auto closed = doc.Close();
  return closed ? Error() : Errorf("%w: %w", ErrClosePDF(), closed.error());
}

}  // namespace

QUORL_DEFINE_ERROR(ErrReadPDF, kInvalidArgument, "read pdf")
QUORL_DEFINE_ERROR(ErrPageSize, kInternal, "page size")
QUORL_DEFINE_ERROR(ErrClosePDF, kInternal, "close pdf")
QUORL_DEFINE_ERROR(ErrReadText, kInternal, "read the text of")

Result<PageRequest> ParsePageRequest(std::string_view page, std::string_view path, std::string_view wide) {
  // The first bad field decides the message, in the order page, path, wide. The INT32_MAX limits
  // keep the casts to int below from changing a value.
  auto index = ParseDecimal(page);
  if (!index || *index < 0 || *index > INT32_MAX) return Fail(MakeError<BadRequestError>("invalid page"));
  if (path.empty()) return Fail(MakeError<BadRequestError>("path required"));
  auto width = ParseDecimal(wide);
  if (!width || *width <= 0 || *width > INT32_MAX) return Fail(MakeError<BadRequestError>("invalid wide"));
  return PageRequest{static_cast<int>(*index), std::string(path), static_cast<int>(*width)};
}

Result<Pages> Reader::GetPages(const base::Context& ctx, std::string_view vault, std::string_view path) {
  QUORL_ASSIGN_OR_RETURN(auto bytes, files_(vault)->Read(ctx, path));
  // Hashes the same bytes that are opened below, so sizes and hash describe one state of the file
  // even if it changes meanwhile.
  std::string hash =
      shared::note::domain::HashContent(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  auto doc = workers_.OpenBytes(bytes);
  if (!doc) return Fail(Errorf("%w: %w", ErrReadPDF(), doc.error()));
  std::vector<Page> pages;
  // Kept instead of returned at once, because the document still has to be closed; both errors are
  // then reported together.
  Error failure;
  for (int i = 0; i < doc->Pages(); ++i) {
    auto size = doc->GetPageSize(i);
    if (!size) {
      failure = Errorf("%w: %w", ErrPageSize(), size.error());
      break;
    }
    pages.push_back(Page{size->first, size->second});
  }
  if (Error err = base::Join({failure, Closed(*doc)})) return Fail(err);
  return Pages{std::move(pages), std::move(hash)};
}

Result<std::string> Reader::RenderPage(const base::Context& ctx, std::string_view vault, std::string_view path,
                                       int page, int wide) {
  QUORL_ASSIGN_OR_RETURN(auto bytes, files_(vault)->Read(ctx, path));
  // The read may have outlasted the request, so this is checked before a worker is engaged. Read
  // errors above pass through unwrapped, which lets a caller still recognise a missing file.
  if (ctx.Done()) return Fail(MakeError<GaveUpError>(ctx.Err()));
  auto jpeg = DrawPage(ctx, bytes, page, wide);
  if (!jpeg) return Fail(MakeError<RenderError>(jpeg.error()));
  return jpeg;
}

Result<std::string> Reader::DrawPage(const base::Context& ctx, const std::vector<uint8_t>& bytes, int page,
                                     int wide) {
  QUORL_ASSIGN_OR_RETURN(pdf::Document doc, workers_.OpenBytes(bytes));
  // The lambda gives its early returns one common exit, so the close below runs whether drawing
  // succeeded, failed or was cancelled.
  auto drawn = [&]() -> Result<std::string> {
    if (ctx.Done()) return Fail(ctx.Err());
    // Shrinks the wish to what the budget allows, since RenderPageAtWidth refuses a larger image.
    // A 612 by 792 page asked for at 5000 becomes 3600 by 4659, or 16772400 pixels.
    QUORL_ASSIGN_OR_RETURN(int width, doc.GetFittingWidth(page, wide, kPixelBudget));
    QUORL_ASSIGN_OR_RETURN(pdf::RGBAImage image, doc.RenderPageAtWidth(page, width, kPixelBudget));
    return EncodeJPEG(image, kJPEGQuality);
  }();
  Error closed = Closed(doc);
  if (!drawn) return Fail(base::Join({drawn.error(), closed}));
  if (closed) return Fail(closed);
  return drawn;
}

Result<std::vector<std::vector<Place>>> Reader::GetHighlights(const base::Context& ctx, std::string_view vault,
                                                              std::string_view path,
                                                              const std::vector<Range>& ranges) {
  // Only a path outside the vault or an unknown vault stops here. Other stat errors are passed
  // over, as the answer comes from stored text.
  auto stat = files_(vault)->StatFile(ctx, path);
  if (!stat && (base::Is(stat.error(), host::ErrOutsideVault()) || base::Is(stat.error(), host::ErrNoVault()))) {
    return Fail(stat.error());
  }
  if (ranges.empty() || ranges.size() > kMostRanges) {
    return Fail(MakeError<RangeError>(base::Sprintf("expected between one and %d ranges, got %d",
                                                     static_cast<int64_t>(kMostRanges),
                                                     static_cast<int64_t>(ranges.size()))));
  }
  // Ranges may come in any order, so the largest End decides how much text must be loaded.
  int64_t needed = 0;
  for (const Range& r : ranges) {
    if (r.Start < 0 || r.Start >= r.End) {
      return Fail(MakeError<RangeError>(base::Sprintf("%d..%d is not a range of the text", r.Start, r.End)));
    }
    needed = std::max(needed, r.End);
  }
  auto texts = texts_(vault);
  auto text = ReadLiveText(ctx, *texts, path, needed);
  if (!text) return Fail(Errorf("%w %s: %w", ErrReadText(), std::string(path), text.error()));
  std::vector<std::vector<Place>> out;
  for (const Range& r : ranges) {
    std::vector<Place> places;
    for (const pdf::HighlightBox& box : textlayer::GetBoxes(r.Start, r.End, *text)) {
      // Neighbouring boxes on the same page share a Place: boxes on pages 1, 1, 2 become two
      // places.
      if (places.empty() || places.back().Page != box.Page) places.push_back(Place{box.Page, {}});
      places.back().Rects.push_back(box.Rect);
    }
    // Pushed even when empty, so that result i belongs to range i.
    out.push_back(std::move(places));
  }
  return out;
}

Result<shared::note::domain::VersionText> ReadLiveText(const base::Context& ctx, LiveTexts& texts,
                                                       std::string_view path, int64_t needed) {
  auto listing = texts.ListVersions(ctx, path);
  if (!listing) {
    // A file without text versions is no error: it gives an empty text, and thus no rectangles.
    if (base::Is(listing.error(), host::ErrNotFound())) return shared::note::domain::VersionText();
    return Fail(listing.error());
  }
  if (listing->Live.empty()) return shared::note::domain::VersionText();
  const TextVersion* live = nullptr;
  for (const TextVersion& v : listing->Versions) {
    if (v.GetID() == listing->Live) live = &v;
  }
  if (live == nullptr) return shared::note::domain::VersionText();
  std::vector<TextSegment> segments;
  int64_t sum = 0;
  std::string cursor;
  // Reads from the first segment, because a segment's offset is the sum of the lengths before it.
  // Stops at the last page, once the bytes suffice, or when a cursor repeats, which would
  // otherwise loop forever.
  for (;;) {
    QUORL_ASSIGN_OR_RETURN(TextPage page, texts.ReadText(ctx, path, listing->Live, cursor));
    for (TextSegment& s : page.Segments) {
      sum += static_cast<int64_t>(s.Text.size());
      segments.push_back(std::move(s));
    }
    if (page.NextCursor.empty() || page.NextCursor == cursor || sum >= needed) break;
    cursor = page.NextCursor;
  }
  return shared::note::domain::VersionText(*live, std::move(segments));
}

}  // namespace quorl::plugins::readers_pdf::backend::usecase::document
