// The change feed of a vault as its followers see it: numbered changes of the
// vault's files, read after a cursor.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "shared/note/domain/words.h"

namespace quorl::core::kernel::domain::filechange {

using shared::note::domain::NoteType;
// A source's row number in the index.
using SourceID = int64_t;

// The events a feed records.
inline constexpr char kFileAdded[] = "file.added";
inline constexpr char kFileChanged[] = "file.changed";
inline constexpr char kFileMoved[] = "file.moved";
inline constexpr char kFileRemoved[] = "file.removed";
inline constexpr char kNoteFrontmatterChanged[] = "note.frontmatterChanged";

// Where a follower stands: a feed and the number of the last change it saw
// (0 for none).
struct Cursor {
  std::string FeedID;
  int64_t Seq = 0;

  friend bool operator==(const Cursor&, const Cursor&) = default;
};

// The newest state of a feed.
struct Head {
  filechange::Cursor Cursor;
  // Removals up to this number may have been dropped.
  int64_t TrimmedSeq = 0;

  // True when a follower at cursor must start over: it names no feed or
  // another feed, or it stands below the trimmed number (also at 0).
  bool IsReset(const filechange::Cursor& cursor) const;

  friend bool operator==(const Head&, const Head&) = default;
};

struct Change {
  std::vector<NoteType> NoteTypes;
  filechange::SourceID SourceID = 0;
  std::string Path;
  std::string Event;
  int64_t Seq = 0;

  friend bool operator==(const Change&, const Change&) = default;
};

struct Page {
  std::vector<Change> Changes;
  Cursor Next;
  bool IsReset = false;
  bool HasMore = false;

  friend bool operator==(const Page&, const Page&) = default;
};

struct Query {
  Cursor Since;
  std::vector<std::string> Events;
  int Limit = 0;
};

// A file that changed, with one of the note types it had (empty when none).
struct File {
  std::string Path;
  filechange::NoteType NoteType;

  friend bool operator==(const File&, const File&) = default;
};

}  // namespace quorl::core::kernel::domain::filechange
