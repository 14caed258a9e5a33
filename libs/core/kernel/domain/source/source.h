// Records of the indexing pipeline that the index takes and gives: the text
// recorded for a file, and the queries by words and by vector over chunks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "shared/note/domain/note.h"
#include "shared/note/domain/words.h"

namespace quorl::core::kernel::domain::source {

using shared::note::domain::ChunkID;
using shared::note::domain::SourceKind;

// A text the index holds for a file. Only Path, Size and ModTime of the stat
// are filled.
struct Text {
  shared::note::domain::FileStat FileStat;
  std::string Producer;
  std::string ContentHash;

  friend bool operator==(const Text&, const Text&) = default;
};

// A search by words.
struct LexicalQuery {
  std::string Text;  // typed words, or an FTS5 expression when IsRaw
  std::vector<SourceKind> Kinds;  // empty: every kind
  std::string PathPrefix;  // a plain text prefix of vault paths; empty: all
  int64_t Limit = 0;       // must be positive
  bool IsGrowing = false;  // the last word is a prefix
  bool IsRaw = false;      // Text is an FTS5 expression
  // Most hits of one source, each at a place of its own (a hit at a place
  // already taken is left out); 0: no bound. The limit then counts hits of
  // other sources, so one source holding the words everywhere does not
  // crowd the others out.
  int64_t PerSource = 0;

  friend bool operator==(const LexicalQuery&, const LexicalQuery&) = default;
};

// A first, coarse pass of a search by vector.
struct CoarseQuery {
  std::string Recipe;
  std::vector<float> Vector;  // empty: no search
  std::string PathPrefix;     // empty: the whole vault
  int64_t Limit = 0;          // candidates wanted

  friend bool operator==(const CoarseQuery&, const CoarseQuery&) = default;
};

// A search by meaning for a query vector: coarse candidates, then exact
// similarities.
struct NearestQuery {
  std::string Recipe;
  std::vector<float> Vector;  // empty: no results
  std::vector<SourceKind> Kinds;  // empty: every kind
  std::string PathPrefix;     // empty: the whole vault
  int64_t Limit = 0;          // must be positive
  double Floor = 0;           // the lowest similarity kept

  friend bool operator==(const NearestQuery&, const NearestQuery&) = default;
};

struct StoredVectorQuery {
  std::string Recipe;
  std::vector<SourceKind> Kinds;  // empty: every kind
  std::vector<ChunkID> Chunks;

  friend bool operator==(const StoredVectorQuery&, const StoredVectorQuery&) = default;
};

struct StoredVector {
  ChunkID Chunk;
  std::vector<int8_t> Vector;  // the stored bytes, unchanged

  friend bool operator==(const StoredVector&, const StoredVector&) = default;
};

// One small chunk of the passage a given chunk belongs to; both in decimal.
struct SmallChunk {
  ChunkID Chunk;
  ChunkID Small;

  friend bool operator==(const SmallChunk&, const SmallChunk&) = default;
};

}  // namespace quorl::core::kernel::domain::source
