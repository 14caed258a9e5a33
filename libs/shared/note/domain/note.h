// The records of vaults, files and notes that cross every boundary.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/io.h"
#include "base/result.h"
#include "base/time.h"
#include "shared/note/domain/frontmatter.h"
#include "shared/note/domain/link.h"
#include "shared/note/domain/link_list.h"
#include "shared/note/domain/ranges.h"
#include "shared/note/domain/words.h"

namespace quorl::shared::note::domain {

// A vault as the system knows it.
struct Vault {
  VaultID ID;
  std::string Name;  // display name; compared after folding
  std::string Path;  // absolute path of the vault's folder

  friend bool operator==(const Vault&, const Vault&) = default;
};

// A vault file's identity as it was read. A write names the stat its writer
// read, and is refused when the file changed since.
struct FileStat {
  std::string Path;  // relative to the vault, "/" between parts
  SourceKind Kind;
  int64_t Size = 0;
  base::Time ModTime;
  domain::FileID FileID = 0;  // 0 when unknown
  std::string Hash;  // lower-case hex SHA-256 of the content, or empty
  uint64_t Version = 0;  // write counter stamped after a write; 0 otherwise

  // Same size and same instant of modification; nothing else is compared.
  bool IsUnchanged(const FileStat& other) const;
  // No path, kind, hash, size or time. FileID and Version are not looked at,
  // so a stat carrying only those still writes without the check.
  bool IsZero() const;

  friend bool operator==(const FileStat&, const FileStat&) = default;
};

// An ATX heading of a note's body.
struct Heading {
  int64_t Level = 0;   // 1 to 6
  std::string Text;
  int64_t Line = 0;    // 0-based line within the body
  int64_t Offset = 0;  // byte offset of the heading's line within the body

  friend bool operator==(const Heading&, const Heading&) = default;
};

// A parsed note.
struct Note {
  domain::FileStat FileStat;
  std::string Title;  // frontmatter "title" trimmed, else the file name without extension
  NoteType Type{kDefaultNoteType};
  std::string ID;  // the "id" key when it holds a ULID; empty otherwise
  domain::Frontmatter Frontmatter;
  std::vector<Heading> Headings;
  LinkList Links;
  std::string Body;  // the prose below the frontmatter
  std::vector<std::string> Problems;
  std::string FrontmatterErr;  // the YAML reader's message; empty when it decoded
};

// A reference to a note.
struct NoteRef {
  std::string Path;
  std::string Title;
  std::string ID;  // empty when the note has none

  friend bool operator==(const NoteRef&, const NoteRef&) = default;
};

// A hit of a search by note name.
struct NameMatch {
  std::string Path;
  std::string Title;
  NoteType Type;
  std::string Heading;  // the heading that matched; empty when the title did
  int64_t Line = 0;     // the heading's line
  std::vector<UnitRange> Ranges;  // matched parts of the shown name

  friend bool operator==(const NameMatch&, const NameMatch&) = default;
};

// One entry of a folder listing.
struct Entry {
  std::string Path;
  std::string Name;  // the last path element
  bool IsFolder = false;
  SourceKind Kind;  // empty for a folder
  base::Time ModTime;

  friend bool operator==(const Entry&, const Entry&) = default;
};

// A move of a path.
struct Move {
  std::string From;
  std::string To;

  friend bool operator==(const Move&, const Move&) = default;
};

// The outcome of a move.
struct MoveResult {
  std::string From;
  std::string To;
  bool IsMoved = false;
  std::vector<std::string> Repaired;  // notes whose links the move rewrote
  std::vector<std::string> Dangling;  // notes whose links the move left dangling

  friend bool operator==(const MoveResult&, const MoveResult&) = default;
};

// One problem found in a vault.
struct VaultProblem {
  std::string Path;
  Check Kind;
  std::string Detail;
  Address Target;  // for "dangling" and "ambiguous"
  std::vector<std::string> Candidates;  // the paths an ambiguous link could mean

  friend bool operator==(const VaultProblem&, const VaultProblem&) = default;
};

// Counts of a vault.
struct VaultSummary {
  int64_t Notes = 0;
  int64_t Headings = 0;

  friend bool operator==(const VaultSummary&, const VaultSummary&) = default;
};

// What a file is, for choosing a handler.
struct FileType {
  ContentType Content;
  NoteType Note;  // the note type when the file is a note

  friend bool operator==(const FileType&, const FileType&) = default;
};

// One change of a note's prose as announced to the window while it is written.
struct Edit {
  std::string Change;  // a fresh ULID shared by the opening and closing announcement
  std::string Path;
  int64_t From = 0;  // UTF-16 code units into the old prose
  int64_t To = 0;
  std::string Text;
  bool IsDone = false;  // the closing announcement carries only Change and Path

  friend bool operator==(const Edit&, const Edit&) = default;
};

// The content hash: SHA-256 as 64 lower-case hexadecimal digits.
std::string HashContent(std::string_view bytes);

// The content hash of everything the reader yields up to its end. A read
// failure is returned unchanged.
base::Result<std::string> HashReader(base::Reader& reader);
// The same over a stream; a stream that goes bad fails.
base::Result<std::string> HashReader(std::istream& in);

// Orders by Content, then by Note, byte by byte: -1, 0 or 1.
int CompareFileTypes(const FileType& a, const FileType& b);

}  // namespace quorl::shared::note::domain
