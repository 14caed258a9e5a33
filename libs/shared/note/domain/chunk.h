// Indexed pieces of notes and derived texts, and hits of searches over them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shared/note/domain/note.h"
#include "shared/note/domain/words.h"

namespace re2 {
class RE2;
}

namespace quorl::shared::note::domain {

// One indexed piece of a note or of a derived text.
struct Chunk {
  int64_t Start = 0;   // byte offset in the text it was cut from
  int64_t Length = 0;  // bytes
  std::string Location;  // the place label
  std::string Text;      // when at hand; the index keeps places, not texts
  std::vector<std::string> Opens;  // the sections that begin where this chunk begins
  std::vector<Chunk> Small;        // smaller chunks cut inside this one
  // Text's SHA-256 in lower-case hex, worked out where the chunk was cut so
  // that the index's one writer need not; empty when not worked out.
  std::string Hash;

  friend bool operator==(const Chunk&, const Chunk&) = default;
};

// An indexed file.
struct Source {
  domain::FileStat FileStat;
  std::string ContentHash;  // hash of what was read to extract the text; empty for a note
  std::string Recipe;       // chunking method for a note, extractor for another file
  std::string Producer;     // plugin that made the text; empty for a note

  friend bool operator==(const Source&, const Source&) = default;
};

struct SourceChunks {
  domain::Source Source;
  std::vector<Chunk> Chunks;

  friend bool operator==(const SourceChunks&, const SourceChunks&) = default;
};

struct NoteChunks {
  domain::Note Note;
  std::vector<Heading> Headings;  // indexed under the type's profile, identifier words taken off
  std::vector<Chunk> Chunks;
  std::string Recipe;
};

// How the headings of the notes of one type are indexed.
struct NoteProfile {
  bool HasChunks = true;
  std::optional<std::vector<int64_t>> HeadingLevels;  // absent: every level
  std::vector<int64_t> IDHeadingLevels;  // levels whose last word may be "^" and an identifier
  // Matched whole against the word after "^"; absent when none was declared
  // or the declared one does not compile.
  std::shared_ptr<const re2::RE2> IDPattern;
};

// The start of a titled part inside a text.
struct PartStart {
  std::string Title;
  int64_t Offset = 0;  // byte offset

  friend bool operator==(const PartStart&, const PartStart&) = default;
};

// One hit of a search over chunks.
struct SearchResult {
  domain::ChunkID ChunkID;
  std::string Path;
  SourceKind Kind;
  int64_t Start = 0;
  int64_t Length = 0;
  std::string PlaceLabel;
  std::string VersionID;  // empty for a note
  domain::Selector Selector;  // empty for a note
  std::string FileHash;
  int64_t MatchOffset = 0;  // byte offset of the match inside the chunk
  int64_t MatchLine = 0;    // counted in line breaks
  std::string ChunkHash;
  std::string Text;
  std::optional<double> Similarity;  // absent when not scored by meaning
  std::optional<double> WordScore;   // absent when not scored by words

  friend bool operator==(const SearchResult&, const SearchResult&) = default;
};

}  // namespace quorl::shared::note::domain
