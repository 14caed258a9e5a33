#include "core/kernel/usecase/searchquery/places.h"

#include <algorithm>
#include <set>
#include <span>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "base/format.h"
#include "base/task_group.h"
#include "core/kernel/domain/searchquery/match.h"
#include "core/kernel/usecase/search/passages.h"
#include "shared/note/domain/errors.h"

namespace quorl::core::kernel::usecase::searchquery {

namespace nd = shared::note::domain;

base::Result<void> PlaceCache::Fetch(const base::Context& ctx, const std::vector<ChunkID>& chunks) {
  std::vector<ChunkID> missing;
  std::unordered_set<ChunkID> asked;
  for (const ChunkID& id : chunks) {
    if (!found_.contains(id) && asked.insert(id).second) missing.push_back(id);
  }
  if (missing.empty()) return base::Ok();
  QUORL_ASSIGN_OR_RETURN(auto answered, source_.GetEnclosingResults(ctx, vault_, missing));
  for (auto& place : answered) {
    ChunkID id = place.ChunkID;
    found_.insert_or_assign(std::move(id), std::move(place));
  }
  return base::Ok();
}

base::Result<std::unordered_map<ChunkID, Place>> PlaceCache::GetPlaces(const base::Context& ctx,
                                                                       const std::vector<ChunkID>& chunks) {
  QUORL_RETURN_IF_ERROR(Fetch(ctx, chunks));
  std::unordered_map<ChunkID, Place> out;
  for (const ChunkID& id : chunks) {
    if (auto it = found_.find(id); it != found_.end()) out.try_emplace(id, it->second);
  }
  return out;
}

void PlaceCache::TakePlaces(std::vector<sq::WordMatch>& matches) {
  found_.reserve(found_.size() + matches.size());
  for (sq::WordMatch& m : matches) {
    if (!m.Place) continue;
    found_.try_emplace(m.Chunk, std::move(*m.Place));
    m.Place.reset();
  }
}

base::Result<std::vector<bool>> PlaceCache::FilterScope(const base::Context& ctx, const std::vector<ChunkID>& chunks,
                                                        const sq::Scope& scope) {
  QUORL_RETURN_IF_ERROR(Fetch(ctx, chunks));
  // The places stay in found_, which the views below point into.
  std::vector<const Place*> places;
  places.reserve(chunks.size());
  std::vector<std::string> paths;
  std::unordered_set<std::string_view> taken;
  for (const ChunkID& id : chunks) {
    const Place* place = Known(id);
    places.push_back(place);
    if (place != nullptr && taken.insert(place->Path).second) paths.push_back(place->Path);
  }
  QUORL_RETURN_IF_ERROR(documents_.LoadDocuments(ctx, paths));
  // A document is tested once, however many of its chunks were found.
  std::unordered_map<std::string_view, bool> by_path;
  by_path.reserve(paths.size());
  std::vector<bool> out(chunks.size(), false);
  for (size_t i = 0; i < chunks.size(); ++i) {
    const Place* place = places[i];
    if (place == nullptr) continue;
    auto [at, fresh] = by_path.try_emplace(place->Path, false);
    if (fresh) at->second = sq::IsDocumentMatch(scope.Predicate, documents_.GetDocument(place->Path, place->Kind));
    out[i] = at->second;
  }
  return out;
}

base::Result<PlaceCache::United> PlaceCache::Unite(const base::Context& ctx,
                                                   const std::vector<std::vector<ChunkID>>& lists, int64_t maximum) {
  std::vector<ChunkID> all;
  size_t longest = 0;
  for (const auto& list : lists) {
    all.insert(all.end(), list.begin(), list.end());
    longest = std::max(longest, list.size());
  }
  QUORL_RETURN_IF_ERROR(Fetch(ctx, all));
  // The places stay in found_ while these keys point into them.
  std::unordered_set<PassageKey, PassageKeyHash> met;
  met.reserve(all.size());
  United out;
  out.Places.reserve(std::min(all.size(), static_cast<size_t>(std::max<int64_t>(maximum, 0))));
  for (size_t at = 0; at < longest; ++at) {
    for (const auto& list : lists) {
      if (at >= list.size()) continue;
      auto it = found_.find(list[at]);
      if (it == found_.end()) continue;
      const Place& place = it->second;
      if (!met.insert(KeyOf(place)).second) continue;
      out.Places.push_back(place);
    }
  }
  const auto cap = static_cast<size_t>(std::max<int64_t>(maximum, 0));
  if (out.Places.size() > cap) {
    out.Places.resize(cap);
    out.IsDropped = true;
  }
  return out;
}

namespace {

// A file's text from its read: a file that is no note has none.
base::Result<FileText> FileTextOf(base::Result<std::string> bytes) {
  if (!bytes) {
    if (nd::IsNoNote(bytes.error())) return FileText{};
    return base::Fail(std::move(bytes).error());
  }
  return FileText{std::move(*bytes), std::nullopt, true};
}

}  // namespace

base::Result<FileText> ReadText(const base::Context& ctx, const port::vaultport::VaultReader& reader,
                                port::text::VaultTexts* texts, const std::string& path, const std::string& version) {
  if (version.empty()) return FileTextOf(reader.Read(ctx, path));
  if (texts == nullptr) return FileText{};
  auto got = texts->GetVersionText(ctx, path, nd::TextVersionID(version));
  if (!got) {
    if (base::Is(got.error(), port::text::ErrNoSuchText())) return FileText{};
    return base::Fail(got.error());
  }
  std::string prose = got->Text();
  return FileText{std::move(prose), std::move(*got), true};
}

namespace {

// At most this many threads read files for one query, each at least this
// many files: fewer files are read on the caller's thread. A small file is
// read in a few microseconds, most of them opening and closing it, and the
// threads of one process queue on its table of open files to do that: a few
// dozen files are read sooner on one thread than shared between two.
constexpr size_t kFileReaders = 8;
constexpr size_t kFilesPerReader = 64;

// Each path's read, in path order; a run of paths stops at its first
// failure, and the paths after it in the run keep an empty text.
std::vector<base::Result<FileText>> ReadEach(const base::Context& ctx, const port::vaultport::VaultReader& reader,
                                             const std::vector<std::string>& paths) {
  std::vector<base::Result<FileText>> read(paths.size(), FileText{});
  auto read_range = [&](const base::Context& task_ctx, size_t begin, size_t end) {
    if (begin == end) return;
    if (task_ctx.Done()) {
      read[begin] = base::Fail(task_ctx.Err());
      return;
    }
    std::vector<base::Result<std::string>> bytes =
        reader.ReadMany(task_ctx, std::span(paths).subspan(begin, end - begin));
    if (bytes.size() != end - begin) {
      read[begin] = base::Fail(base::Errorf("the vault answered %d reads for %d files", bytes.size(), end - begin));
      return;
    }
    for (size_t k = begin; k < end; ++k) {
      read[k] = FileTextOf(std::move(bytes[k - begin]));
      if (!read[k]) return;
    }
  };
  const size_t workers = std::min(kFileReaders, paths.size() / kFilesPerReader);
  if (workers <= 1) {
    read_range(ctx, 0, paths.size());
    return read;
  }
  base::TaskGroup group(ctx, static_cast<int>(workers));
  const size_t step = (paths.size() + workers - 1) / workers;
  for (size_t begin = 0; begin < paths.size(); begin += step) {
    const size_t end = std::min(paths.size(), begin + step);
    group.Go([&read_range, begin, end](const base::Context& task_ctx) -> base::Result<void> {
      read_range(task_ctx, begin, end);
      return base::Ok();
    });
  }
  // The tasks never fail: each read keeps its own outcome.
  (void)group.Wait();
  return read;
}

}  // namespace

base::Result<std::vector<FileText>> ReadFiles(const base::Context& ctx, const port::vaultport::VaultReader& reader,
                                              const std::vector<std::string>& paths) {
  std::vector<base::Result<FileText>> read = ReadEach(ctx, reader, paths);
  // A group skips the tasks whose turn comes after its context ended: their
  // texts were never read.
  if (ctx.Done()) return base::Fail(ctx.Err());
  std::vector<FileText> out;
  out.reserve(paths.size());
  for (size_t k = 0; k < paths.size(); ++k) {
    if (!read[k]) return base::Fail(base::Errorf("read %s: %w", paths[k], read[k].error()));
    out.push_back(std::move(*read[k]));
  }
  return out;
}

base::Result<std::map<std::string, FileText>> ReadTexts(const base::Context& ctx, const std::vector<Place>& places,
                                                       const std::vector<sq::Document>& candidates,
                                                       const port::vaultport::VaultReaders& readers,
                                                       const port::text::Readers* texts,
                                                       const shared::note::domain::Vault& vault) {
  std::vector<std::pair<std::string, std::string>> paths;  // path, version
  std::unordered_set<std::string> taken;
  for (const Place& place : places) {
    if (taken.insert(place.Path).second) paths.emplace_back(place.Path, place.VersionID);
  }
  for (const sq::Document& document : candidates) {
    if (document.SourceKind == "note" && taken.insert(document.Path).second) paths.emplace_back(document.Path, "");
  }
  std::map<std::string, FileText> out;
  if (paths.empty()) return out;
  QUORL_ASSIGN_OR_RETURN(std::shared_ptr<port::vaultport::VaultReader> reader, readers.Open(vault));
  std::shared_ptr<port::text::VaultTexts> vault_texts;
  if (texts != nullptr) {
    QUORL_ASSIGN_OR_RETURN(vault_texts, texts->Open(vault));
  }
  // The vault's own files are read together beforehand; then every text is
  // taken in order, so the first failure is the one a read after the other
  // would meet.
  std::vector<std::string> files;
  for (const auto& [path, version] : paths) {
    if (version.empty()) files.push_back(path);
  }
  std::vector<base::Result<FileText>> file_texts = ReadEach(ctx, *reader, files);
  size_t next_file = 0;
  for (const auto& [path, version] : paths) {
    if (ctx.Done()) return base::Fail(ctx.Err());
    auto text = version.empty() ? std::move(file_texts[next_file++])
                                : ReadText(ctx, *reader, vault_texts.get(), path, version);
    if (!text) return base::Fail(base::Errorf("read %s: %w", path, text.error()));
    out.emplace(path, std::move(*text));
  }
  return out;
}

std::string GetExcerpt(std::string_view text, int64_t start, int64_t length) {
  const auto size = static_cast<int64_t>(text.size());
  if (start < 0 || start >= size || length <= 0) return {};
  int64_t end = std::min(size, start + std::min(length, size - start));
  if (end - start > kMaxExcerptBytes) {
    end = start + kMaxExcerptBytes;
    // Back over continuation bytes to the start of a character.
    while (end > start && (static_cast<unsigned char>(text[static_cast<size_t>(end)]) & 0xC0) == 0x80) --end;
  }
  return std::string(text.substr(static_cast<size_t>(start), static_cast<size_t>(end - start)));
}

int64_t GetLine(std::string_view text, int64_t offset, bool is_note) {
  const int64_t prose = is_note ? search::ProseOpens(text) : 0;
  const int64_t at = std::min(offset, static_cast<int64_t>(text.size()));
  if (at <= prose) return 0;
  return std::count(text.begin() + prose, text.begin() + at, '\n');
}

sq::SearchResult NewChunkResult(sq::Document document, const Place& place, std::optional<double> meaning,
                                std::optional<double> words, const FileText* text) {
  sq::SearchResult result;
  result.Document = std::move(document);
  result.Chunks = {sq::ChunkRange{place.ChunkID, place.Start, place.Length}};
  result.Start = place.Start;
  result.Length = place.Length;
  result.PlaceLabel = place.PlaceLabel;
  result.TextVersion = place.VersionID;
  result.MeaningScore = meaning;
  result.WordScore = words;
  if (text != nullptr && text->IsRead) {
    result.Text = GetExcerpt(text->Prose, place.Start, place.Length);
    const int64_t at = place.MatchOffset + place.Start;
    result.MatchLine = GetLine(text->Prose, at, !text->Version.has_value());
    if (text->Version) result.Selector = text->Version->GetSelector(at);
  }
  return result;
}

}  // namespace quorl::core::kernel::usecase::searchquery
