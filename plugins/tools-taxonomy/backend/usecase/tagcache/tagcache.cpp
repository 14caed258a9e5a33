/*
 * Queries and UpdateVault go through Update, which needs the vault's lock, loads the cache file
 * when the map is not loaded, and passes Follow two callbacks, apply and review, that change the
 * map and then rewrite the file. GetMap, and GetTree on top of it, answer from a copy and fail
 * when the update fails, while ListPaths can fall back on the notes still in memory. The map holds
 * only notes with at least one tag and is keyed by source id, so a move changes just the stored
 * path.
 */
#include "tools-taxonomy/backend/usecase/tagcache/tagcache.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/format.h"
#include "base/json.h"
#include "plugin/sdk/host/changes/changes.h"
#include "plugin/sdk/host/domain/errors.h"

namespace quorl::plugins::tools_taxonomy::backend::usecase::tagcache {

namespace host = sdk::host;
namespace tags = domain::tags;
using nlohmann::json;

namespace {

// The event names handed to Follow; apply has a branch for each of them, so the two must be
// changed together.
const std::vector<std::string> kEvents = {"note.frontmatterChanged", "file.removed", "file.moved"};

}  // namespace

std::string EncodeFile(const std::map<int64_t, Note>& notes) {
  json members = json::object();
  for (const auto& [id, note] : notes) {
    // JSON member names are texts, so the id is written in decimal and DecodeFile parses it back.
    members[std::to_string(id)] = json{{"path", note.Path}, {"tags", note.Tags}};
  }
  // The version must equal the one DecodeFile accepts, or a file written here would be refused at
  // the next load.
  json file = {{"version", 2}, {"notes", std::move(members)}};
  // Paths may hold bytes that are not UTF-8; they are replaced rather than
  // failing the whole file, and such a note is read again at its next change.
  return file.dump(-1, ' ', false, json::error_handler_t::replace);
}

// One malformed entry rejects the whole file. A partly read map would pass for a complete one, and
// the notes left out would stay missing until their next change.
std::optional<std::map<int64_t, Note>> DecodeFile(std::string_view bytes) {
  auto parsed = base::ParseJson(bytes);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const json& file = *parsed;
  auto version = file.find("version");
  if (version == file.end() || !version->is_number_integer() || version->get<int64_t>() != 2) return std::nullopt;
  std::map<int64_t, Note> out;
  auto notes = file.find("notes");
  // A file of the right version without notes is a valid empty cache, unlike nullopt, which makes
  // Update start over.
  if (notes == file.end()) return out;
  if (!notes->is_object()) return std::nullopt;
  for (const auto& [key, value] : notes->items()) {
    int64_t id = 0;
    try {
      size_t used = 0;
      id = std::stoll(key, &used);
      // stoll stops at the first character that is no digit, so "12x" would read as 12 without
      // this check. Text with no number, or one too large, throws and is refused below.
      if (used != key.size()) return std::nullopt;
    } catch (const std::exception&) {
      return std::nullopt;
    }
    if (!value.is_object()) return std::nullopt;
    auto path = value.find("path");
    auto list = value.find("tags");
    if (path == value.end() || !path->is_string() || list == value.end() || !list->is_array()) return std::nullopt;
    Note note{path->get<std::string>(), {}};
    for (const auto& t : *list) {
      if (!t.is_string()) return std::nullopt;
      note.Tags.push_back(t.get<std::string>());
    }
    if (!note.Tags.empty()) out[id] = std::move(note);
  }
  return out;
}

// Each page is requested with the same query plus the token of the page before, until a page comes
// without a token. An error on any page drops the pages already read, so callers never see a
// partial map.
base::Result<std::map<int64_t, Note>> ReadTags(const base::Context& ctx, const host::Client& notes,
                                                std::vector<std::string> paths) {
  std::map<int64_t, Note> out;
  host::FrontmatterQuery query;
  query.Paths = std::move(paths);
  query.Keys = {"tags"};
  for (;;) {
    QUORL_ASSIGN_OR_RETURN(host::FrontmatterPage page, notes.ReadFrontmatter(ctx, query));
    for (auto& note : page.Notes) {
      auto value = note.Values.find("tags");
      if (value == note.Values.end()) continue;
      auto list = tags::Parse(value->second);
      if (!list.empty()) out[note.SourceID] = Note{std::move(note.Path), std::move(list)};
    }
    if (page.NextPageToken.empty()) return out;
    query.PageToken = std::move(page.NextPageToken);
  }
}

// The lock covers only the lookup. Entries are never removed and live behind a pointer, so the
// reference stays valid after the lock is released, and work on one vault does not block finding
// another.
Caches::VaultTags& Caches::GetVault(const std::string& vault) {
  std::lock_guard lock(mu_);
  auto& slot = vaults_[vault];
  if (!slot) slot = std::make_unique<VaultTags>();
  return *slot;
}

// The caller must hold cache.mu, as the map and isLoaded are changed here without locking.
base::Result<void> Caches::Update(const base::Context& ctx, const std::string& id, VaultTags& cache) {
  Vault vault = open_(id);
  host::changes::StoreFiles store(vault.Store);
  if (!cache.isLoaded) {
    auto read = vault.Store.Read(ctx, kCacheFile);
    std::optional<std::map<int64_t, Note>> notes;
    if (read) {
      notes = DecodeFile(*read);
    } else if (!base::Is(read.error(), host::domain::ErrNotFound())) {
      return base::Fail(base::Errorf("read %s: %w", kCacheFile, read.error()));
    }
    if (notes) {
      cache.notes = std::move(*notes);
    } else {
      // Reached when the file is missing or does not decode. A cursor kept beside an empty map
      // would bring only later changes, and the notes tagged before it would never appear.
      QUORL_RETURN_IF_ERROR(host::changes::Forget(ctx, vault.Notes, store, kCursorFile));
      cache.notes.clear();
    }
    cache.isLoaded = true;
  }

  auto write = [&](const base::Context& c) -> base::Result<void> {
    auto written = vault.Store.Write(c, kCacheFile, EncodeFile(cache.notes));
    if (!written) return base::Fail(base::Errorf("write %s: %w", kCacheFile, written.error()));
    return base::Ok();
  };
  // Removals and moves need no host read and are applied at once; changed notes are collected and
  // read in batches, so 2500 of them take reads of 1000, 1000 and 500 paths.
  auto apply = [&](const base::Context& c, const std::vector<host::FileChange>& changes) -> base::Result<void> {
    std::vector<const host::FileChange*> kept;
    for (const auto& change : changes) {
      if (change.Event == "file.removed") {
        cache.notes.erase(change.SourceID);
      } else if (change.Event == "file.moved") {
        // A note that is not in the map has no known tags, so its move needs no entry.
        if (auto it = cache.notes.find(change.SourceID); it != cache.notes.end()) it->second.Path = change.Path;
      } else if (change.Event == "note.frontmatterChanged") {
        kept.push_back(&change);
      }
    }
    for (size_t start = 0; start < kept.size(); start += kBatch) {
      size_t end = std::min(kept.size(), start + kBatch);
      std::vector<std::string> paths;
      for (size_t i = start; i < end; ++i) paths.push_back(kept[i]->Path);
      auto read = ReadTags(c, vault.Notes, paths);
      if (!read) return base::Fail(base::Errorf("read the tags of %d notes: %w", paths.size(), read.error()));
      // Erased only after the read succeeded, and before the insert: ReadTags does not return
      // notes without tags, so a note that lost its last one would otherwise keep its old entry.
      for (size_t i = start; i < end; ++i) cache.notes.erase(kept[i]->SourceID);
      for (auto& [sid, note] : *read) cache.notes[sid] = std::move(note);
    }
    return write(c);
  };
  // Rebuilds the map from every note of the vault. The old map is replaced only once the full read
  // has succeeded.
  auto review = [&](const base::Context& c) -> base::Result<void> {
    auto read = ReadTags(c, vault.Notes, {});
    if (!read) return base::Fail(base::Errorf("read the tags of the notes: %w", read.error()));
    cache.notes = std::move(*read);
    return write(c);
  };
  auto followed = host::changes::Follow(ctx, vault.Notes, store, kCursorFile, kEvents, apply, review);
  if (!followed) {
    // The map may now differ from the stored file, so the next call loads it again. The notes stay
    // in memory, because ListPaths may still answer from them.
    cache.isLoaded = false;
    return base::Fail(base::Errorf("update the tags: %w", followed.error()));
  }
  return base::Ok();
}

// Returns a copy keyed by path, so the caller can work on it after the vault's lock is released.
base::Result<tags::TagMap> Caches::GetMap(const base::Context& ctx, const std::string& vault) {
  VaultTags& cache = GetVault(vault);
  std::lock_guard lock(cache.mu);
  QUORL_RETURN_IF_ERROR(Update(ctx, vault, cache));
  tags::TagMap out;
  for (const auto& [id, note] : cache.notes) out[note.Path] = note.Tags;
  return out;
}

base::Result<std::vector<tags::Node>> Caches::GetTree(const base::Context& ctx, const std::string& vault,
                                                      std::string_view under) {
  QUORL_ASSIGN_OR_RETURN(tags::TagMap map, GetMap(ctx, vault));
  return tags::GetTree(map, under);
}

base::Result<void> Caches::UpdateVault(const base::Context& ctx, const std::string& vault) {
  VaultTags& cache = GetVault(vault);
  std::lock_guard lock(cache.mu);
  return Update(ctx, vault, cache);
}

// The match function runs under the vault's lock, which is not recursive, so it must not call back
// into this cache for the same vault.
base::Result<Paths> Caches::ListPaths(const base::Context& ctx, const std::string& vault,
                                      const std::function<bool(const std::string& tag)>& match) {
  VaultTags& cache = GetVault(vault);
  std::lock_guard lock(cache.mu);
  Paths out;
  auto updated = Update(ctx, vault, cache);
  if (!updated) {
    // With no notes in memory the error is returned, since an empty list would read as "no note
    // has the tag". A cancelled call fails too instead of giving an old answer.
    if (ctx.Done() || cache.notes.empty()) return base::Fail(updated.error());
    out.MayBeStale = true;
  }
  for (const auto& [id, note] : cache.notes) {
    if (std::any_of(note.Tags.begin(), note.Tags.end(), match)) out.Paths.push_back(note.Path);
  }
  // The map runs in order of id, not of path.
  std::sort(out.Paths.begin(), out.Paths.end());
  return out;
}

base::Result<Paths> Caches::ListTaggedPaths(const base::Context& ctx, const std::string& vault,
                                            std::string_view tag) {
  std::string under(tag);
  return ListPaths(ctx, vault, [&](const std::string& t) { return tags::IsUnder(t, under); });
}

base::Result<Paths> Caches::ListExactlyTaggedPaths(const base::Context& ctx, const std::string& vault,
                                                   std::string_view tag) {
  // The key is computed once here rather than again for each tag compared.
  std::string key = tags::GetKey(tag);
  return ListPaths(ctx, vault, [&](const std::string& t) { return tags::GetKey(t) == key; });
}

}  // namespace quorl::plugins::tools_taxonomy::backend::usecase::tagcache
