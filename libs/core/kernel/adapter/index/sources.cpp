/*
 * Translates between the shared note records and the rows of the chunk repositories, and forwards
 * the calls. Reads go to the file and vector queries, writes to the chunk repository, and moves
 * also to the version repository. The walk over chunks still to embed is paged: a cursor string is
 * parsed into a position, one page is read after it, and the last record's position is formatted
 * as the next cursor. Chunk ids leave as decimal row numbers and are parsed back when vectors are
 * saved.
 */
#include "core/kernel/adapter/index/sources.h"

#include <limits>

#include "base/format.h"

namespace quorl::core::kernel::adapter::index {

namespace {

// The start of the walk pairs this value for time and source with chunk 0, which fits a walk going
// down in time and source and up in chunk.
constexpr int64_t kLast = std::numeric_limits<int64_t>::max();

// Borrows the chunk id parser for times and source rows too. Its error is dropped on purpose: it
// would name one field, while ParseChunkCursor reports the whole cursor.
std::optional<int64_t> ParseNumber(std::string_view text) {
  auto row = chunk::Row(shared::note::domain::ChunkID(text));
  if (!row) return std::nullopt;
  return *row;
}

// Undoes the mapping in NewChunkSource, where 0 stands for the zero time. Without the test a
// source with no time would come back dated 1970; in turn, a real time of exactly the epoch reads
// back as the zero time.
base::Time TimeOf(int64_t nanos) { return nanos == 0 ? base::Time() : base::Time::FromUnixNanos(nanos); }

}  // namespace

chunk::Source NewChunkSource(const shared::note::domain::Source& source) {
  const FileStat& stat = source.FileStat;
  // Filled by position, so the order here has to follow the fields of chunk::Source: path, kind,
  // size, time, content hash, recipe, producer.
  return chunk::Source{stat.Path,          std::string(stat.Kind.view()), stat.Size,
                       stat.ModTime.IsZero() ? 0 : stat.ModTime.UnixNanos(),
                       source.ContentHash, source.Recipe,                 source.Producer};
}

base::Result<chunk::Cursor> ParseChunkCursor(const ChunkCursor& cursor) {
  const std::string_view text = cursor.view();
  // Begins at the start of the walk, so that fields a shorter form leaves out keep these values.
  // "42" gives {kLast, kLast, 42}, "5:9" gives {5, kLast, 9} and "5:2:9" gives {5, 2, 9}.
  chunk::Cursor at{kLast, kLast, 0};
  if (text.empty()) return at;
  if (text.find(':') == std::string_view::npos) {
    QUORL_ASSIGN_OR_RETURN(at.Chunk, chunk::Row(shared::note::domain::ChunkID(text)));
    return at;
  }
  std::vector<std::optional<int64_t>> numbers;
  for (size_t start = 0;;) {
    const size_t colon = text.find(':', start);
    // For the last field colon is npos, and colon - start is then larger than what remains, so
    // substr stops at the end of the text. The field is therefore stored before the loop breaks. A
    // trailing colon adds an empty last field.
    numbers.push_back(ParseNumber(text.substr(start, colon - start)));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  for (const auto& n : numbers) {
    // The text holds a colon, so there are at least two numbers and the count is checked on the
    // first pass: "1:2:3:4" fails even though each field is a number.
    if (!n || numbers.size() > 3) return base::Fail(base::Errorf("%q is no cursor of this index", text));
  }
  at.MTime = *numbers[0];
  if (numbers.size() == 3) at.Source = *numbers[1];
  // The chunk is the last field in both the two-field and the three-field form; only the
  // three-field form carries a source.
  at.Chunk = *numbers.back();
  return at;
}

ChunkCursor FormatChunkCursor(const chunk::Cursor& cursor) {
  // Writes all three fields, whichever form the position was parsed from, so parsing the text
  // again gives the same position.
  return ChunkCursor(base::Sprintf("%d:%d:%d", cursor.MTime, cursor.Source, cursor.Chunk));
}

base::Result<std::vector<FileStat>> SourceQueries::GetSourcesUnder(const base::Context& ctx, const VaultID& vault,
                                                                   std::string_view path) {
  return files_.GetSourcesUnder(ctx, vault, path);
}

base::Result<std::map<std::string, FileStat>> SourceQueries::GetFileStats(const base::Context& ctx,
                                                                          const VaultID& vault,
                                                                          const SourceKind& kind) {
  return files_.GetFileStats(ctx, vault, kind.view());
}

base::Result<std::vector<std::string>> SourceQueries::GetUnchunkedSources(const base::Context& ctx,
                                                                          const VaultID& vault,
                                                                          const SourceKind& kind, int64_t limit,
                                                                          std::string_view after) {
  return files_.GetUnchunkedSources(ctx, vault, kind.view(), limit, after);
}

base::Result<std::vector<std::string>> SourceQueries::GetSourcesWithOtherRecipe(
    const base::Context& ctx, const VaultID& vault, const SourceKind& kind, int64_t limit,
    const std::vector<std::string>& recipes, std::string_view after) {
  // The port takes the limit before the recipes, the repository takes the recipes first.
  return files_.GetSourcesWithOtherRecipe(ctx, vault, kind.view(), recipes, limit, after);
}

base::Result<std::optional<domain::source::Text>> SourceQueries::GetSourceText(const base::Context& ctx,
                                                                              const VaultID& vault,
                                                                              std::string_view path) {
  QUORL_ASSIGN_OR_RETURN(std::optional<chunk::SourceText> found, files_.GetSourceText(ctx, vault, path));
  // A source that is not there is a success holding nothing, distinct from the failed read that
  // the line above passes on.
  if (!found) return std::optional<domain::source::Text>();
  domain::source::Text text;
  text.FileStat.Path = found->Path;
  text.FileStat.Size = found->Size;
  text.FileStat.ModTime = TimeOf(found->MTime);
  text.Producer = std::move(found->Producer);
  text.ContentHash = std::move(found->ContentHash);
  return std::optional<domain::source::Text>(std::move(text));
}

base::Result<std::vector<domain::source::Text>> SourceQueries::GetRecognizedSources(const base::Context& ctx,
                                                                                   const VaultID& vault,
                                                                                   const SourceKind& kind) {
  QUORL_ASSIGN_OR_RETURN(std::vector<chunk::SourceText> found, files_.GetRecognizedSources(ctx, vault, kind.view()));
  std::vector<domain::source::Text> texts;
  texts.reserve(found.size());
  // The records are local and not used again, so their strings are moved out rather than copied.
  for (chunk::SourceText& f : found) {
    domain::source::Text text;
    text.FileStat.Path = std::move(f.Path);
    text.Producer = std::move(f.Producer);
    text.ContentHash = std::move(f.ContentHash);
    texts.push_back(std::move(text));
  }
  return texts;
}

base::Result<UnembeddedChunks> SourceQueries::GetUnembeddedChunks(const base::Context& ctx, const VaultID& vault,
                                                                  std::string_view recipe, int64_t limit,
                                                                  const ChunkCursor& cursor) {
  // Parsed before the query, so a malformed cursor fails without touching the index.
  QUORL_ASSIGN_OR_RETURN(chunk::Cursor after, ParseChunkCursor(cursor));
  QUORL_ASSIGN_OR_RETURN(std::vector<chunk::Record> records,
                         vectors_.GetUnembeddedChunks(ctx, vault, recipe, after, limit));
  UnembeddedChunks page;
  // Stays as it is when no records come back, so the caller can ask again from the same place
  // later.
  page.Next = cursor;
  page.Chunks.reserve(records.size());
  for (chunk::Record& r : records) {
    SearchResult result;
    // The row number in decimal is the form that SaveVectors hands back to chunk::Row, so a vector
    // computed for this result finds its chunk.
    result.ChunkID = shared::note::domain::ChunkID(base::Sprintf("%d", r.Chunk));
    result.Path = std::move(r.Path);
    result.Start = r.Start;
    result.Length = r.Length;
    result.PlaceLabel = std::move(r.Location);
    result.VersionID = std::move(r.Producer);
    result.FileHash = std::move(r.ContentHash);
    result.ChunkHash = std::move(r.ChunkHash);
    page.Chunks.push_back(std::move(result));
  }
  if (!records.empty()) {
    // The loop has moved the strings out of the records, but time, source and chunk are numbers
    // and still hold their values.
    const chunk::Record& last = records.back();
    page.Next = FormatChunkCursor(chunk::Cursor{last.MTime, last.Source, last.Chunk});
  }
  return page;
}

base::Result<std::map<std::string, std::vector<int8_t>>> SourceQueries::GetKeptVectors(
    const base::Context& ctx, std::string_view recipe, const std::vector<std::vector<uint8_t>>& hashes) {
  return vectors_.GetKeptVectors(ctx, recipe, hashes);
}

base::Result<void> Sources::SaveSource(const base::Context& ctx, const VaultID& vault,
                                       const shared::note::domain::Source& source) {
  return write_.SaveSource(ctx, vault, NewChunkSource(source));
}

base::Result<void> Sources::SaveExtraction(const base::Context& ctx, const VaultID& vault,
                                           const shared::note::domain::SourceChunks& extraction) {
  // Uses the same source conversion as SaveSource, so a file is recorded alike with or without its
  // chunks.
  return write_.SaveExtraction(ctx, vault, NewChunkSource(extraction.Source), chunk::FromDomain(extraction.Chunks));
}

base::Result<void> Sources::RemoveSources(const base::Context& ctx, const VaultID& vault, const SourceKind& kind,
                                          const std::vector<std::string>& paths) {
  // Returns before the repository is called, so an empty list starts no transaction.
  if (paths.empty()) return base::Ok();
  return write_.RemoveSources(ctx, vault, kind.view(), paths);
}

base::Result<void> Sources::MoveSources(const base::Context& ctx, const VaultID& vault, std::string_view from,
                                        std::string_view to) {
  // The two moves are separate transactions. An error from the second comes after the sources have
  // already moved, so a failure here does not mean that nothing changed; MoveVersions runs that
  // second step alone.
  QUORL_RETURN_IF_ERROR(write_.MoveSources(ctx, vault, from, to));
  return versions_.MoveVersions(ctx, vault, from, to);
}

base::Result<void> Sources::MoveVersions(const base::Context& ctx, const VaultID& vault, std::string_view from,
                                         std::string_view to) {
  return versions_.MoveVersions(ctx, vault, from, to);
}

base::Result<void> Sources::SaveVectors(const base::Context& ctx, const std::vector<domain::vector::Stored>& vectors) {
  std::vector<chunk::Vector> rows;
  rows.reserve(vectors.size());
  for (const domain::vector::Stored& v : vectors) {
    // All ids are parsed before the first batch is written. With 2500 vectors and a bad id in the
    // last one, parsing inside the batches could leave the earlier ones stored.
    QUORL_ASSIGN_OR_RETURN(int64_t chunk, chunk::Row(v.ChunkID));
    rows.push_back(chunk::Vector{chunk, v.Hash, v.Recipe, v.Value, v.Coarse});
  }
  return write_.SaveVectorsInBatches(ctx, rows, chunk::kVectorBatch);
}

}  // namespace quorl::core::kernel::adapter::index
