/*
 * Answers library searches and reads text by page or byte offset. Search turns the host's hits
 * into matches with a title, a place and an address. ReadText picks between two paths: ReadVersion
 * when the listing contains the version marked live, ReadPlain otherwise. Both clamp the length
 * the same way and set NextStart while text remains, so a caller reads on by sending it back as
 * the next start.
 */
#include "agents-tools-vault/backend/usecase/library/library.h"

#include <algorithm>

#include "agents-tools-vault/backend/folder/folder.h"
#include "agents-tools-vault/backend/textplace/textplace.h"
#include "base/format.h"
#include "base/unicode.h"
#include "plugin/sdk/host/domain/errors.h"
#include "shared/note/domain/names.h"

namespace quorl::plugins::agents_tools_vault::backend::library {

namespace {

// Shared by Search and ReadText for a null port, which must be ruled out before the pointer is
// used.
base::Error NoPorts() { return base::NewError("the plugin was given neither text versions nor a search index"); }

// An empty selector gives no place at all, rather than a place full of zeros. The times are
// optional one by one: T = {12.5} sets only the position, T = {12.5, 20} also sets the end to 20.
std::optional<Place> PlaceOf(const textplace::Selector& s) {
  if (s.IsEmpty()) return std::nullopt;
  Place place;
  place.Page = s.Page;
  place.CFI = s.CFI;
  if (!s.T.empty()) place.PositionSeconds = s.T[0];
  if (s.T.size() >= 2) place.EndSeconds = s.T[1];
  return place;
}

// 0 means the default: 0 gives 20000, 300 stays 300 and 60000 is cut to 50000.
int64_t ClampLength(int64_t length) {
  if (length == 0) return kDefaultRead;
  return std::min(length, kMostRead);
}

}  // namespace

// A blank query succeeds with no matches even when there is no search index, because it is tested
// before the port.
base::Result<std::vector<Match>> UseCase::Search(const base::Context& ctx, std::string_view query, int64_t limit,
                                                 const std::vector<std::string>& kinds,
                                                 std::string_view folder_name) const {
  if (base::TrimSpace(query).empty()) return std::vector<Match>{};
  if (!search_) return base::Fail(NoPorts());
  ports::SearchQuery asked;
  asked.Query = std::string(query);
  asked.Limit = limit;
  asked.Kinds = kinds;
  asked.PathPrefix = folder::GetPrefix(folder_name);
  auto results = search_->SearchText(ctx, asked);
  if (!results) return base::Fail(base::Errorf("search the library: %w", results.error()));

  // Runs parallel to the results, index by index. Each title starts as the name taken from the
  // path, so files that are not notes, and notes without a title, still have one.
  std::vector<std::string> titles;
  std::vector<std::string> notes;
  for (const auto& r : *results) {
    titles.push_back(shared::note::domain::Basename(r.Path));
    if (r.Path.ends_with(".md")) notes.push_back(r.Path);
  }
  if (!notes.empty()) {
    auto refs = notes_.GetNotes(ctx, notes);
    if (!refs) return base::Fail(base::Errorf("read the titles of the notes: %w", refs.error()));
    for (size_t i = 0; i < results->size(); ++i) {
      auto ref = refs->find((*results)[i].Path);
      if (ref != refs->end() && !ref->second.Title.empty()) titles[i] = ref->second.Title;
    }
  }
  std::vector<Match> out;
  for (size_t i = 0; i < results->size(); ++i) {
    const ports::SearchResult& r = (*results)[i];
    Match m;
    m.Path = r.Path;
    m.Title = titles[i];
    m.Place = PlaceOf(textplace::GetSelector(r.Selector));
    // The host's place text is kept as a chapter only for a hit with a CFI; for other hits it is
    // dropped.
    if (m.Place && !m.Place->CFI.empty()) m.Place->Chapter = r.Place;
    m.Text = r.Text;
    m.Start = r.Start;
    m.Length = r.Length;
    m.Line = r.Line + 1;
    m.URI = textplace::FormatAddress(r.Path, r.Start, r.Length);
    out.push_back(std::move(m));
  }
  return out;
}

base::Result<library::Read> UseCase::ReadText(const base::Context& ctx, std::string_view given, int64_t page,
                                              int64_t start, int64_t length) const {
  if (base::TrimSpace(given).empty()) return base::Fail(base::NewError("path is required"));
  QUORL_RETURN_IF_ERROR(textplace::CheckRead(page, start, length));
  if (!versions_ || !texts_) return base::Fail(NoPorts());
  const std::string path(given);
  auto listing = versions_->ListVersions(ctx, path);
  if (!listing) return base::Fail(base::Errorf("list the text versions of %s: %w", path, listing.error()));
  // With no live version, or a live ID that matches nothing in the listing, control falls through
  // to reading the file itself.
  if (!listing->Live.empty()) {
    for (const auto& version : listing->Versions) {
      if (version.ID() == listing->Live) {
        auto read = ReadVersion(ctx, path, version, page, start, length);
        if (!read) return base::Fail(base::Errorf("read the text of %s: %w", path, read.error()));
        return read;
      }
    }
  }
  return ReadPlain(ctx, path, page, start, length);
}

// The file is read before the page is looked at, so a file that is not text gets the message about
// text versions even when a page was asked for.
base::Result<library::Read> UseCase::ReadPlain(const base::Context& ctx, const std::string& path, int64_t page,
                                               int64_t start, int64_t length) const {
  auto range = files_.ReadRange(ctx, path, start, ClampLength(length));
  if (!range) {
    if (base::Is(range.error(), plugin::sdk::host::domain::ErrNotText())) {
      return base::Fail(base::Errorf("%s has no text version; a recognition or a transcription creates one", path));
    }
    return base::Fail(base::Errorf("read %s: %w", path, range.error()));
  }
  if (page > 0) {
    return base::Fail(
        base::Errorf("read the text of %s: a text file has no pages; read it by start and length", path));
  }
  // The size comes with the read, so the start can only be checked against it here.
  if (auto checked = textplace::CheckStart(start, range->Stat.Size); !checked) {
    return base::Fail(base::Errorf("read the text of %s: %w", path, checked.error()));
  }
  library::Read out;
  out.Path = path;
  out.Start = range->Start;
  out.Size = range->Stat.Size;
  out.Text = std::move(range->Text);
  // Counted from the start the host answered with, in bytes. With a size of 45000, a read of 20000
  // from 0 gives NextStart 20000; a read that ends at 45000 leaves it unset.
  const int64_t end = out.Start + static_cast<int64_t>(out.Text.size());
  if (end < out.Size) out.NextStart = end;
  return out;
}

// With a page, the start is replaced by the page's first byte, found by walking the text from its
// beginning. Errors returned here get the file's path added by ReadText.
base::Result<library::Read> UseCase::ReadVersion(const base::Context& ctx, const std::string& path,
                                                 const ports::TextVersion& version, int64_t page, int64_t start,
                                                 int64_t length) const {
  const std::string id = version.ID();
  int64_t limit = ClampLength(length);
  int64_t from = start;
  library::Read out;
  out.Path = path;
  out.Kind = version.Kind;
  out.Version = id;
  if (page > 0) {
    std::vector<textplace::Span> spans;
    std::string cursor;
    // Carries the end of the last span into the next batch, so that offsets count through the
    // whole text: if one batch ends at 8000, the next one's first span starts there.
    int64_t offset = 0;
    bool seen_page = false, past_page = false;
    while (!past_page) {
      QUORL_ASSIGN_OR_RETURN(ports::TextPage got, texts_->ReadText(ctx, path, id, cursor));
      QUORL_ASSIGN_OR_RETURN(std::vector<textplace::Span> more, textplace::GetSpans(got.Segments, offset));
      for (const auto& span : more) {
        offset = span.End;
        if (span.Selector.Page == page) seen_page = true;
        // A higher page number ends the walk only once the wanted page was seen. The rest of the
        // batch is still collected, since the flag is tested between batches.
        if (seen_page && span.Selector.Page > page) past_page = true;
        spans.push_back(span);
      }
      if (got.NextCursor.empty()) break;
      // A cursor that comes back unchanged would keep this loop running forever.
      if (got.NextCursor == cursor) {
        return base::Fail(base::Errorf("the host returned the page at %q twice", cursor));
      }
      cursor = std::move(got.NextCursor);
    }
    QUORL_ASSIGN_OR_RETURN(auto bounds, textplace::FindPage(page, spans));
    from = bounds.first;
    // The page exists but holds no bytes. One byte is read just to learn the total size, and the
    // answer has no text, with NextStart at the page's own position.
    if (bounds.first == bounds.second) {
      QUORL_ASSIGN_OR_RETURN(ports::TextRange probe, texts_->ReadTextRange(ctx, path, id, from, 1));
      out.Start = from;
      out.Size = probe.Size;
      if (from < out.Size) out.NextStart = from;
      return out;
    }
    // Keeps the read inside the page: for bounds 5000 to 7400 and the default of 20000, the limit
    // becomes 2400.
    limit = std::min(limit, bounds.second - bounds.first);
  }
  QUORL_ASSIGN_OR_RETURN(ports::TextRange range, texts_->ReadTextRange(ctx, path, id, from, limit));
  QUORL_RETURN_IF_ERROR(textplace::CheckStart(from, range.Size));
  // The segments cover just this range, so their offsets are counted from the range's start and
  // not from 0.
  QUORL_ASSIGN_OR_RETURN(std::vector<textplace::Span> spans, textplace::GetSpans(range.Segments, range.Start));
  for (const auto& segment : range.Segments) out.Text += segment.Text;
  out.Start = range.Start;
  out.Size = range.Size;
  const int64_t end = out.Start + static_cast<int64_t>(out.Text.size());
  for (const auto& r : textplace::GetRanges(spans, out.Start, end)) {
    out.Ranges.push_back({r.Start, r.Length, PlaceOf(r.Selector)});
  }
  // Measured against the whole text, not the page: a page that ends at 7400 of 90000 gives
  // NextStart 7400, where the following text begins.
  if (end < out.Size) out.NextStart = end;
  return out;
}

}  // namespace quorl::plugins::agents_tools_vault::backend::library
