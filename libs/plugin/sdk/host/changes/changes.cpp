/*
 * Reads a change feed page by page and keeps its place as a small encoded file in a Store. Follow
 * loads the cursor through ReadCursor, then loops: ask for a page, hand it to the handler or run
 * the review, store the new cursor, ask again. The store is written after the work, so a failure
 * or crash in between repeats a page rather than losing it, and handlers must bear seeing changes
 * twice.
 */
#include "plugin/sdk/host/changes/changes.h"

#include <utility>

#include "base/format.h"
#include "plugin/sdk/host/domain/errors.h"

namespace quorl::plugin::sdk::host::changes {
namespace {

base::Result<void> WriteCursor(const base::Context& ctx, const FileChangeLister&, const Store& store,
                               std::string_view name, const FileChangeCursor& cursor) {
  auto written = store.Write(ctx, name, EncodeCursor(cursor));
  // %w keeps the store's own error inside, so callers can still match it with base::Is.
  if (!written) return base::Fail(base::Errorf("write %s: %w", name, written.error()));
  return base::Ok();
}

}  // namespace

QUORL_DEFINE_ERROR(ErrResetAgain, kAborted, "the file change feed reset again after a review")

base::Result<FileChangeCursor> ReadCursor(const base::Context& ctx, const FileChangeLister&, const Store& store,
                                          std::string_view name) {
  auto bytes = store.Read(ctx, name);
  if (!bytes) {
    // Only a missing file counts as a first run. Any other failure has to stop here: a store that
    // is locked for a moment would otherwise look empty and set off a full review.
    if (base::Is(bytes.error(), domain::ErrNotFound())) return FileChangeCursor{};
    return base::Fail(base::Errorf("read %s: %w", name, bytes.error()));
  }
  // A cursor that does not decode starts afresh: the host answers it with a
  // reset and the review runs.
  auto cursor = DecodeCursor(*bytes);
  if (!cursor) return FileChangeCursor{};
  return *cursor;
}

base::Result<void> Forget(const base::Context& ctx, const FileChangeLister& lister, const Store& store,
                          std::string_view name) {
  return WriteCursor(ctx, lister, store, name, FileChangeCursor{});
}

base::Result<void> Follow(const base::Context& ctx, const FileChangeLister& lister, const Store& store,
                          std::string_view name, std::vector<std::string> events, const Handler& handler,
                          const Review& review) {
  QUORL_ASSIGN_OR_RETURN(FileChangeCursor cursor, ReadCursor(ctx, lister, store, name));
  // Counts for this call alone, so a later Follow may review once again.
  bool reviewed = false;
  for (;;) {
    auto page = lister.ListFileChanges(ctx, {.Since = cursor, .Events = events, .Limit = 0});
    if (!page) return base::Fail(base::Errorf("read the file changes: %w", page.error()));
    if (page->IsReset) {
      if (reviewed) return base::Fail(ErrResetAgain());
      reviewed = true;
      // Returns before the cursor is written if the review fails, so the next run starts from the
      // old cursor again.
      QUORL_RETURN_IF_ERROR(review(ctx));
    } else {
      // A page larger than the host pages, or more promised without the
      // cursor moving, is no feed the host keeps: stop rather than skip
      // changes or loop for ever; the cursor stays where it was.
      if (page->Changes.size() > static_cast<size_t>(kFeedPageMost)) {
        return base::Fail(base::Errorf("read the file changes: a page of %d changes, at most %d",
                                       static_cast<int64_t>(page->Changes.size()), kFeedPageMost));
      }
      if (page->HasMore && page->Next == cursor) {
        return base::Fail(base::NewError("read the file changes: the feed promised more without moving on"));
      }
      // A page may be empty and still move the cursor, so the handler is skipped but the write
      // below is not.
      if (!page->Changes.empty()) QUORL_RETURN_IF_ERROR(handler(ctx, page->Changes));
    }
    if (page->Next != cursor) {
      QUORL_RETURN_IF_ERROR(WriteCursor(ctx, lister, store, name, page->Next));
      cursor = page->Next;
    }
    // A reset page never ends the run, whatever its HasMore says: the loop asks once more from the
    // new cursor, for changes made during the review.
    if (!page->IsReset && !page->HasMore) return base::Ok();
    // Looked at only after the cursor is stored, so a cancelled run keeps the pages it finished.
    if (ctx.Done()) return base::Fail(ctx.Err());
  }
}

}  // namespace quorl::plugin::sdk::host::changes
