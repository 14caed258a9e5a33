// Where candidate chunks lie: each chunk's place (the large chunk around it,
// with its file, offsets and label), the candidate lists of all conditions
// united into distinct places, the scope filter of candidate searches, the
// texts of the files concerned (each read once per evaluation), and the
// passage of a result: its excerpt, line and selector.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "core/kernel/domain/searchquery/records.h"
#include "core/kernel/port/search/chunk_places.h"
#include "core/kernel/port/text/text.h"
#include "core/kernel/port/vaultport/vaultport.h"
#include "shared/note/domain/chunk.h"
#include "shared/note/domain/textversion.h"

namespace quorl::core::kernel::usecase::searchquery {

namespace sq = domain::searchquery;
using shared::note::domain::ChunkID;
// The index's chunk result: the asked chunk, its file, and the byte range of
// the large chunk around it.
using Place = shared::note::domain::SearchResult;

// A passage by its file and byte range: the places of one passage share it.
// It points into the place, which must outlive it.
using PassageKey = std::tuple<std::string_view, int64_t, int64_t>;
inline PassageKey KeyOf(const Place& place) { return {place.Path, place.Start, place.Length}; }
// For sets and maps of passages that need no order.
struct PassageKeyHash {
  size_t operator()(const PassageKey& key) const {
    return std::hash<std::string_view>()(std::get<0>(key)) ^
           (std::hash<int64_t>()(std::get<1>(key)) * 0x9E3779B97F4A7C15ULL) ^
           (std::hash<int64_t>()(std::get<2>(key)) * 0xC2B2AE3D27D4EB4FULL);
  }
};

// The full-text scores of the chunks the candidate searches answered with,
// by condition. A search ranks a document's chunks together, so a chunk it
// did not answer scores no higher than one it did of the same passage.
using FoundWordScores = std::map<int, std::unordered_map<ChunkID, double>>;

// The most bytes of a result's excerpt.
inline constexpr int64_t kMaxExcerptBytes = 1200;

// An AND without children, which every document satisfies.
inline bool IsEverything(const sq::Node& node) {
  return node.Operator == sq::Operator::kAnd && node.Children.empty() && !node.IsNegated;
}

// The text of one file as the evaluation read it.
struct FileText {
  std::string Prose;  // the whole text as read
  std::optional<shared::note::domain::VersionText> Version;  // a derived text's version
  bool IsRead = false;
};

// The documents the scope filter tests: one evaluation's document reader,
// which the evaluation itself holds.
class PlaceDocuments {
 public:
  virtual ~PlaceDocuments() = default;
  // The kept document of the path, else one made from the path alone.
  virtual sq::Document GetDocument(const std::string& path, const shared::note::domain::SourceKind& kind) const = 0;
  // Lists and keeps the documents of the paths not kept yet.
  virtual base::Result<void> LoadDocuments(const base::Context& ctx, const std::vector<std::string>& paths) = 0;
};

// One per evaluation: places are read once per chunk and shared by the scope
// filter, the uniting of lists and the evaluation.
class PlaceCache {
 public:
  // documents, lent, outlives the cache.
  PlaceCache(port::search::ChunkPlaces& source, shared::note::domain::VaultID vault, PlaceDocuments& documents)
      : source_(source), vault_(std::move(vault)), documents_(documents) {}

  // The places of the chunks the index knows, by chunk id; an unknown chunk
  // is asked about again when it is met again.
  base::Result<std::unordered_map<ChunkID, Place>> GetPlaces(const base::Context& ctx,
                                                             const std::vector<ChunkID>& chunks);
  // The place of a chunk already met; null when none is known yet.
  const Place* Known(const ChunkID& id) const {
    auto it = found_.find(id);
    return it == found_.end() ? nullptr : &it->second;
  }
  // Keeps the places the index gave with its word matches, moved out of
  // them, so that asking for those chunks reads nothing more.
  void TakePlaces(std::vector<sq::WordMatch>& matches);
  // For each chunk, in their order, whether its document satisfies the
  // scope's predicate; false for a chunk without a place.
  base::Result<std::vector<bool>> FilterScope(const base::Context& ctx, const std::vector<ChunkID>& chunks,
                                              const sq::Scope& scope);

  struct United {
    std::vector<Place> Places;
    bool IsDropped = false;  // more places than the maximum were met
  };
  // The lists walked by position (every list's first, then every list's
  // second, ...), one place per large chunk, the first met winning, at most
  // maximum.
  base::Result<United> Unite(const base::Context& ctx, const std::vector<std::vector<ChunkID>>& lists,
                             int64_t maximum);

 private:
  // Asks the index for the places of the chunks not met yet.
  base::Result<void> Fetch(const base::Context& ctx, const std::vector<ChunkID>& chunks);

  port::search::ChunkPlaces& source_;
  shared::note::domain::VaultID vault_;
  PlaceDocuments& documents_;
  std::unordered_map<ChunkID, Place> found_;
};

// The texts of the places' files (each with the version of its first place)
// and of the candidate notes, by path. texts may be null.
base::Result<std::map<std::string, FileText>> ReadTexts(const base::Context& ctx, const std::vector<Place>& places,
                                                       const std::vector<sq::Document>& candidates,
                                                       const port::vaultport::VaultReaders& readers,
                                                       const port::text::Readers* texts,
                                                       const shared::note::domain::Vault& vault);

// One file's text: a note file that is gone, or a version that is gone or
// cannot be read here, reads as empty and not read. texts may be null.
base::Result<FileText> ReadText(const base::Context& ctx, const port::vaultport::VaultReader& reader,
                                port::text::VaultTexts* texts, const std::string& path, const std::string& version);

// The texts of vault files, in the order of the paths, each as ReadText reads
// it without a version. Many files are read on a few threads at once: each
// read waits on the file system more than it works. A failure is the first
// in path order, "read <path>: <err>", as one read after the other would
// stop at it.
base::Result<std::vector<FileText>> ReadFiles(const base::Context& ctx, const port::vaultport::VaultReader& reader,
                                              const std::vector<std::string>& paths);

// A result of one passage; text, line and selector only when the file's text
// was read (text may be null).
sq::SearchResult NewChunkResult(sq::Document document, const Place& place, std::optional<double> meaning,
                                std::optional<double> words, const FileText* text);

// The bytes from start for length, cut at the end of the text and to at most
// kMaxExcerptBytes at the start of a character; a copy.
std::string GetExcerpt(std::string_view text, int64_t start, int64_t length);

// Line ends from the prose start up to the offset; the prose of a derived
// text starts at 0, a note's after its frontmatter.
int64_t GetLine(std::string_view text, int64_t offset, bool is_note);

}  // namespace quorl::core::kernel::usecase::searchquery
