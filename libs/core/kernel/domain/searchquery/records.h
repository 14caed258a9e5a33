// Records that the search and the query language exchange with the index.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/time.h"
#include "shared/note/domain/words.h"

namespace quorl::core::kernel::domain::searchquery {

using shared::note::domain::ChunkID;
using shared::note::domain::SourceKind;

// Chunks matching a prepared full-text expression.
struct WordQuery {
  std::string Expression;
  std::vector<std::string> Paths;  // exact paths; when set, the filters below are ignored
  std::vector<std::string> PathPrefixes;
  std::vector<SourceKind> SourceKinds;
  int64_t Limit = 0;

  friend bool operator==(const WordQuery&, const WordQuery&) = default;
};

struct WordMatch {
  ChunkID Chunk;
  double Score = 0;  // the negated bm25: higher is better

  friend bool operator==(const WordMatch&, const WordMatch&) = default;
};

struct DocumentQuery {
  std::vector<std::string> PathPrefixes;
  std::vector<SourceKind> SourceKinds;
  std::vector<std::string> Paths;
  bool IsWithinPaths = false;  // only the sources at Paths
  std::string Recipe;
  int64_t Limit = 0;  // 0 or less: every source

  friend bool operator==(const DocumentQuery&, const DocumentQuery&) = default;
};

struct Document {
  std::string Path;
  std::string Title;
  shared::note::domain::SourceKind SourceKind;
  std::string Kind;
  int64_t ChunkCount = 0;
  std::string NoteType;
  base::Time ModifiedAt;
  int64_t Size = 0;
  std::vector<bool> IsInSet;       // one flag per set of the query
  std::vector<bool> MatchedCalls;  // one flag per function call of the query

  friend bool operator==(const Document&, const Document&) = default;
};

struct DocumentVectorQuery {
  std::vector<std::string> Paths;
  std::string Recipe;
  ChunkID After;  // empty: from the start
  int64_t Limit = 0;

  friend bool operator==(const DocumentVectorQuery&, const DocumentVectorQuery&) = default;
};

enum class PropertyKind : int {
  kNull = 0,
  kBool = 1,
  kInt = 2,
  kDouble = 3,
  kText = 4,
  kList = 5,
  kObject = 6,
};

// A frontmatter value; only the field its Kind names is set.
struct PropertyValue {
  PropertyKind Kind = PropertyKind::kNull;
  bool Bool = false;
  int64_t Int = 0;
  double Double = 0;
  std::string Text;
  std::vector<PropertyValue> Items;

  friend bool operator==(const PropertyValue&, const PropertyValue&) = default;
};

struct PropertyEntry {
  std::string Path;
  PropertyValue Value;

  friend bool operator==(const PropertyEntry&, const PropertyEntry&) = default;
};

struct HeadingEntry {
  std::string Path;
  std::string Text;

  friend bool operator==(const HeadingEntry&, const HeadingEntry&) = default;
};

}  // namespace quorl::core::kernel::domain::searchquery
