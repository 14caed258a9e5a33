// The embedding search source: how it describes its model, the vector recipe
// derived from that, and the records that cross its port.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "shared/note/domain/words.h"

namespace quorl::core::kernel::domain::searchsource {

// How a source announces its model. Compared and copied whole.
struct Description {
  std::string Name;          // the model's name as the source gives it
  std::string SourceRecipe;  // what identifies the model and its settings
  int64_t Width = 0;         // dimensions of every vector; 0 or less: no model
  int64_t ChunkTokens = 0;   // tokens of a chunk the model reads
  int64_t MinTextLength = 0;  // the shortest chunk text, in bytes, that gets a vector
  int64_t Concurrency = 0;    // batches the source accepts at the same time

  // True when the source describes a model (Width > 0).
  bool IsDescribed() const { return Width > 0; }
  // Name, "@" and Width: how messages name a description.
  std::string String() const;
  // The vector recipe: SourceRecipe, "|int8@0.4". A vector is reused only
  // under an identical recipe.
  std::string Recipe() const;

  friend bool operator==(const Description&, const Description&) = default;
};

// Where a source stores or searches.
struct Place {
  shared::note::domain::VaultID VaultID;
  std::string Recipe;  // the vector recipe

  friend bool operator==(const Place&, const Place&) = default;
};

// One text given to the source to embed.
struct Text {
  shared::note::domain::ChunkID ChunkID;
  std::string Path;       // vault-relative path of the source file
  std::string VersionID;  // the text version the chunk was cut from; empty for a note
  std::string Text;

  friend bool operator==(const searchsource::Text&, const searchsource::Text&) = default;
};

// One answer of a source's own search.
struct Match {
  shared::note::domain::ChunkID ChunkID;
  double Score = 0;

  friend bool operator==(const Match&, const Match&) = default;
};

// A search asked of a source.
struct Query {
  std::string Text;
  std::vector<shared::note::domain::SourceKind> Kinds;
  std::string PathPrefix;
  int64_t Limit = 0;
  double Floor = 0;  // the lowest score wanted

  friend bool operator==(const Query&, const Query&) = default;
};

using Vectors = std::vector<std::vector<float>>;

// What the serving plugin said of its model, known without calling it.
class Describer {
 public:
  virtual ~Describer() = default;
  // The description the serving plugin gave last; Width 0 when it serves no model.
  virtual Description Describe() const = 0;
};

// The embedding search source, served by a plugin through the host's bridge.
class Source : public virtual Describer {
 public:
  // One vector per text, in order; an empty one where the source gave none.
  // No texts: no call and no vectors.
  virtual base::Result<Vectors> IndexTexts(const base::Context& ctx, const Place& place,
                                           const std::vector<Text>& texts) = 0;
  // One vector per query text, in order.
  virtual base::Result<Vectors> EmbedQueries(const base::Context& ctx, const std::vector<std::string>& texts) = 0;
};

// A source that can get ready for its first call ahead of it (its plugin
// started, its model loaded).
class Preparer : public virtual Describer {
 public:
  // True when it got ready; false when a call of the source's own had begun,
  // which gets it ready itself.
  virtual base::Result<bool> Prepare(const base::Context& ctx) = 0;
};

// The source's own search by meaning over the chunks of a place.
class Searcher : public virtual Describer {
 public:
  // The floor the model suggests, from its last description; 0 when none.
  virtual double GetFloorHint() const = 0;
  // The chunks that answer the query, best first.
  virtual base::Result<std::vector<Match>> SearchChunks(const base::Context& ctx, const Place& place,
                                                        const Query& query) = 0;
};

}  // namespace quorl::core::kernel::domain::searchsource
