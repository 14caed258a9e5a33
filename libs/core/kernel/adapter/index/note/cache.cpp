/*
 * Holds what the note queries have read, vault by vault, so that later reads can skip the
 * database. A reader splits its paths into hits and missing ones under a shared lock and takes the
 * generation along; it reads the missing ones and stores them with that generation, and the store
 * is dropped if Invalidate has raised it meanwhile. A path without an entry is unknown, while a
 * stored null or an entry that does not exist means known to have nothing. Once a vault's graph is
 * loaded, a path without an entry is known to have nothing too. Background loads are tracked under
 * a separate lock.
 */
#include "core/kernel/adapter/index/note/cache.h"

#include <charconv>
#include <mutex>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/format.h"
#include "base/hash.h"
#include "shared/note/yaml/literal_json.h"

namespace quorl::core::kernel::adapter::index::note {

namespace {

using shared::note::domain::Frontmatter;
using shared::note::yaml::Value;

// The vault's cache in the map, or null.
const VaultCache* Find(const std::unordered_map<VaultID, VaultCache>& vaults, const VaultID& vault) {
  // The pointer leads into the map, so it may be used only while the caller holds mu_.
  auto it = vaults.find(vault);
  return it == vaults.end() ? nullptr : &it->second;
}

// A missing list or an empty one answers nothing; a present note or type
// answers itself.
bool Answers(const SharedLinks& links) { return links != nullptr && !links->empty(); }
bool Answers(const SharedNote& note) { return note != nullptr; }
template <typename T>
bool Answers(const CachedEntry<T>& entry) {
  return entry.exists;
}
// Reads the entry unchecked: call it only after Answers has said true for the same entry.
const std::vector<ResolvedLink>& HitOf(const SharedLinks& links) { return *links; }
const NoteRef& HitOf(const SharedNote& note) { return *note; }
template <typename T>
const T& HitOf(const CachedEntry<T>& entry) {
  return entry.value;
}

// The one shape of the four splits.
template <typename T, typename Map>
Split<T> SplitOf(const Cache* cache, const VaultID& vault, const std::vector<std::string>& paths,
                 Map VaultCache::*field) {
  Split<T> out;
  // Stays false both without a cache, when the callback never runs, and for a vault that has
  // nothing stored.
  bool answered = false;
  ReadVault(cache, vault, [&](uint64_t generation, const VaultCache* vc) {
    // Taken under the same lock as the hits, and also for an unknown vault, so that the caller's
    // first store can match.
    out.generation = generation;
    if (vc == nullptr) return;
    answered = true;
    out.hits.reserve(paths.size());
    std::unordered_set<std::string_view> listed;
    const Map& entries = vc->*field;
    for (const std::string& path : paths) {
      auto it = entries.find(path);
      // With a stored, c stored as null and b unknown, the paths a, b, b, c give the hit a and the
      // missing b. c is in neither, as there is nothing left to read for it.
      if (it != entries.end() || vc->isGraphLoaded) {
        // try_emplace: a path listed twice is copied once.
        if (it != entries.end() && Answers(it->second)) out.hits.try_emplace(path, HitOf(it->second));
        continue;
      }
      if (listed.insert(path).second) out.missing.push_back(path);
    }
  });
  // The list goes back as it came, repeats included.
  if (!answered) out.missing = paths;
  return out;
}

// SplitOf handing out the stored pointers, by place; from the flat index
// when the vault graph is loaded.
template <typename T>
SharedSplit<T> SharedSplitOf(const Cache* cache, const VaultID& vault, const std::vector<std::string>& paths,
                             std::unordered_map<std::string, T> VaultCache::*field, T GraphIndex::Entry::*member) {
  SharedSplit<T> out;
  // One place per path, null where there is nothing to hand out, so that found[k] belongs to
  // paths[k].
  out.found.resize(paths.size());
  bool answered = false;
  ReadVault(cache, vault, [&](uint64_t generation, const VaultCache* vc) {
    out.generation = generation;
    if (vc == nullptr) return;
    answered = true;
    // A loaded graph settles each path, so nothing is added to missing on this branch.
    if (vc->isGraphLoaded && vc->graph != nullptr) {
      for (size_t k = 0; k < paths.size(); ++k) {
        const GraphIndex::Entry* entry = vc->graph->Find(paths[k]);
        if (entry != nullptr && Answers(entry->*member)) out.found[k] = entry->*member;
      }
      return;
    }
    std::unordered_set<std::string_view> listed;
    const auto& entries = vc->*field;
    for (size_t k = 0; k < paths.size(); ++k) {
      auto it = entries.find(paths[k]);
      if (it != entries.end() || vc->isGraphLoaded) {
        if (it != entries.end() && Answers(it->second)) out.found[k] = it->second;
        continue;
      }
      // A repeated path is listed once here but keeps a null in each of its places. With y stored,
      // the paths x, y, x give found null, y, null and missing x.
      if (listed.insert(paths[k]).second) out.missing.push_back(paths[k]);
    }
  });
  if (!answered) out.missing = paths;
  return out;
}

// Each listed path's list from the map, made shared; none where it lacks one.
void StoreLists(std::unordered_map<std::string, SharedLinks>& into, const std::vector<std::string>& paths,
                const std::unordered_map<std::string, std::vector<ResolvedLink>>& links) {
  for (const std::string& path : paths) {
    auto it = links.find(path);
    // The null is stored on purpose: it records that the path has no list, and the next split will
    // not report it as missing.
    into[path] = it == links.end() ? nullptr : std::make_shared<const std::vector<ResolvedLink>>(it->second);
  }
}

}  // namespace

// Builds an open-addressing table over the entries. The size is a power of two, so that size - 1
// works as a mask, and at least twice the count, so that half the slots stay free: 8 entries get
// 16 slots, 9 get 32.
GraphIndex::GraphIndex(std::vector<Entry> entries) : entries_(std::move(entries)) {
  size_t size = 16;
  while (size < entries_.size() * 2) size *= 2;
  // Zero marks a free slot, which is why entry numbers are stored plus one.
  slots_.assign(size, 0);
  for (size_t i = 0; i < entries_.size(); ++i) {
    const uint64_t hash = base::TextHash(entries_[i].path);
    size_t at = hash & (size - 1);
    while (slots_[at] != 0) at = (at + 1) & (size - 1);
    // The upper half keeps hash bits for a quick comparison, the lower half the entry number plus
    // one. The number of entries must therefore fit in 32 bits.
    slots_[at] = (hash & 0xFFFFFFFF00000000ULL) | (i + 1);
  }
}

// Probes from the same start as the constructor, so of two entries with one path the first is
// found. The result points into entries_ and lives as long as the index.
const GraphIndex::Entry* GraphIndex::Find(std::string_view path) const {
  const uint64_t hash = base::TextHash(path);
  const size_t mask = slots_.size() - 1;
  // The loop has no bound of its own; it ends because the table always has free slots.
  for (size_t at = hash & mask;; at = (at + 1) & mask) {
    const uint64_t slot = slots_[at];
    if (slot == 0) return nullptr;
    // Differing upper hash bits rule the entry out without touching its path.
    if ((slot ^ hash) >> 32 != 0) continue;
    const Entry& entry = entries_[(slot & 0xFFFFFFFFULL) - 1];
    if (entry.path == path) return &entry;
  }
}

void Cache::Invalidate() {
  // A vault graph can be large: free it after unlocking so readers do not
  // wait behind the destruction.
  decltype(vaults_) dropped;
  {
    std::unique_lock lock(mu_);
    // Raised under the same lock that empties the map, so a store either lands before and is
    // dropped with it, or sees the new number and gives up.
    ++generation_;
    dropped.swap(vaults_);
  }
  // The loads under way read what is stale now, and their stores would be
  // dropped: they stop, and the next reader may start afresh.
  std::vector<base::CancelFunc> cancels;
  {
    std::lock_guard lock(loads_mu_);
    for (auto& [vault, load] : loads_) {
      // A load whose thread has not yet set its cancel function cannot be cancelled from here; it
      // finds this flag when it starts.
      load->cancelled = true;
      if (load->cancel) cancels.push_back(load->cancel);
    }
    loads_.clear();
  }
  // Called with loads_mu_ released, so whatever a cancel sets off can take that lock.
  for (const base::CancelFunc& cancel : cancels) cancel();
}

// Runs the load in the background, at most one registered per vault. False means that one is
// registered already or that the thread could not be started.
bool Cache::StartLoad(const VaultID& vault, std::function<void(const base::Context&)> load) {
  auto entry = std::make_shared<Load>();
  {
    std::lock_guard lock(loads_mu_);
    // Registered before the thread starts, so two callers cannot both begin a load.
    if (!loads_.try_emplace(vault, entry).second) return false;
  }
  auto forget = [this, vault, entry] {
    std::lock_guard lock(loads_mu_);
    // Invalidate may have cleared the entry and a newer load taken its place. The comparison keeps
    // an old load from removing the newer one.
    if (auto it = loads_.find(vault); it != loads_.end() && it->second == entry) loads_.erase(it);
  };
  const bool started = threads_.Go([entry, forget, load = std::move(load), this](const base::Context& c) {
    auto [ctx, cancel] = base::WithCancel(c);
    {
      std::lock_guard lock(loads_mu_);
      // Invalidate came between the registration and this point. The load still runs, but with a
      // context that is already cancelled.
      if (entry->cancelled) {
        cancel();
      } else {
        entry->cancel = cancel;
      }
    }
    load(ctx);
    forget();
  });
  // The function given to the thread will not run, so the entry has to be removed here or the
  // vault would count as loading for good.
  if (!started) forget();
  return started;
}

// Turns false as soon as Invalidate has run, even if the cancelled load has not returned yet.
bool Cache::IsLoading(const VaultID& vault) const {
  std::lock_guard lock(loads_mu_);
  return loads_.contains(vault);
}

void Cache::Close() { threads_.Close(); }

// Notices commits made through other connections. SQLite's data_version changes for a connection
// when another one has changed the database, and any difference from the last value seen empties
// the cache.
base::Result<void> Cache::Follow(const base::Context& ctx) {
  // Without a connection to ask, only direct calls of Invalidate empty the cache.
  if (!file_) return base::Ok();
  // Held over the query and the clearing, so no second caller can see the new version as known
  // while stale entries are still there.
  std::lock_guard lock(follow_mu_);
  int64_t version = 0;
  QUORL_RETURN_IF_ERROR(file_.QueryRowContext(ctx, "PRAGMA data_version").Scan(version));
  if (seen_version_ == version) return base::Ok();
  // Whatever was stored before this look may predate the other commit.
  Invalidate();
  seen_version_ = version;
  return base::Ok();
}

// The cache brought up to date, or null if that failed. Null is a valid argument for the functions
// below, so the caller then simply reads from the database.
Cache* Followed(const base::Context& ctx, const std::shared_ptr<Cache>& cache) {
  if (cache == nullptr) return nullptr;
  if (!cache->Follow(ctx)) return nullptr;
  return cache.get();
}

// Take it before reading the database and pass it to the store afterwards; taken later, it would
// let stale rows in.
uint64_t GetGeneration(const Cache* cache) {
  if (cache == nullptr) return 0;
  std::shared_lock lock(cache->mu_);
  return cache->generation_;
}

bool IsVaultGraphLoaded(const Cache* cache, const VaultID& vault) {
  if (cache == nullptr) return false;
  std::shared_lock lock(cache->mu_);
  const VaultCache* vc = Find(cache->vaults_, vault);
  return vc != nullptr && vc->isGraphLoaded;
}

// No value means that the row is not known here, not that the vault does not exist.
std::optional<int64_t> GetVaultRow(const Cache* cache, const VaultID& vault) {
  if (cache == nullptr) return std::nullopt;
  std::shared_lock lock(cache->mu_);
  const VaultCache* vc = Find(cache->vaults_, vault);
  if (vc == nullptr || !vc->hasRow) return std::nullopt;
  return vc->row;
}

// The single way into the maps. Returns whether the store was made; a null cache or an outdated
// generation leaves everything as it was.
bool StoreInVault(Cache* cache, uint64_t generation, const VaultID& vault,
                  const std::function<void(VaultCache&)>& store) {
  if (cache == nullptr) return false;
  // Runs before the lock is taken, so a hook may call Invalidate itself.
  if (cache->before_store_) cache->before_store_();
  std::unique_lock lock(cache->mu_);
  // A reader that began at generation 4 and finds 5 here has read rows from before the change.
  if (cache->generation_ != generation) return false;
  // Creates the vault's entry on first use. The callback runs under the exclusive lock and must
  // not call anything that takes mu_ again.
  store(cache->vaults_[vault]);
  return true;
}

// The callback gets null for a vault with nothing stored, and must not keep the pointer after it
// returns. It is not called at all without a cache.
bool ReadVault(const Cache* cache, const VaultID& vault,
               const std::function<void(uint64_t, const VaultCache*)>& read) {
  if (cache == nullptr) return false;
  std::shared_lock lock(cache->mu_);
  read(cache->generation_, Find(cache->vaults_, vault));
  return true;
}

void SetStoreHookForTesting(Cache* cache, std::function<void()> hook) {
  if (cache != nullptr) cache->before_store_ = std::move(hook);
}

void SetVaultRow(Cache* cache, uint64_t generation, const VaultID& vault, int64_t row) {
  StoreInVault(cache, generation, vault, [&](VaultCache& vc) {
    vc.row = row;
    vc.hasRow = true;
  });
}

Split<std::vector<ResolvedLink>> SplitLinksOf(const Cache* cache, const VaultID& vault,
                                              const std::vector<std::string>& paths) {
  return SplitOf<std::vector<ResolvedLink>>(cache, vault, paths, &VaultCache::linksOf);
}

Split<std::vector<ResolvedLink>> SplitBacklinksOf(const Cache* cache, const VaultID& vault,
                                                  const std::vector<std::string>& paths) {
  return SplitOf<std::vector<ResolvedLink>>(cache, vault, paths, &VaultCache::backlinksOf);
}

Split<NoteRef> SplitNotes(const Cache* cache, const VaultID& vault, const std::vector<std::string>& paths) {
  return SplitOf<NoteRef>(cache, vault, paths, &VaultCache::notes);
}

// Shares the stored lists instead of copying them. The pointers keep a list alive even after
// Invalidate has dropped the vault.
SharedSplit<SharedLinks> SplitSharedLinksOf(const Cache* cache, const VaultID& vault,
                                            const std::vector<std::string>& paths) {
  return SharedSplitOf(cache, vault, paths, &VaultCache::linksOf, &GraphIndex::Entry::links);
}

SharedSplit<SharedLinks> SplitSharedBacklinksOf(const Cache* cache, const VaultID& vault,
                                                const std::vector<std::string>& paths) {
  return SharedSplitOf(cache, vault, paths, &VaultCache::backlinksOf, &GraphIndex::Entry::backlinks);
}

SharedSplit<SharedNote> SplitSharedNotes(const Cache* cache, const VaultID& vault,
                                         const std::vector<std::string>& paths) {
  return SharedSplitOf(cache, vault, paths, &VaultCache::notes, &GraphIndex::Entry::note);
}

Split<NoteType> SplitTypes(const Cache* cache, const VaultID& vault, const std::vector<std::string>& paths) {
  return SplitOf<NoteType>(cache, vault, paths, &VaultCache::types);
}

// Heads are decoded on demand: with the graph loaded, a head not yet stored is built from the
// cached type and raw frontmatter, then stored for the next call. Without the graph it is reported
// as missing.
base::Result<Split<Head>> SplitHeads(Cache* cache, const VaultID& vault, const std::vector<std::string>& paths) {
  // Owns copies of the text and type, because the cache may be emptied once the lock is released.
  struct ToDecode {
    std::string path;
    std::optional<std::string> stored;
    NoteType type;
  };
  Split<Head> out;
  // Stands as the answer when there is no cache or nothing is known of the vault.
  out.missing = paths;
  std::vector<ToDecode> to_decode;
  ReadVault(cache, vault, [&](uint64_t generation, const VaultCache* vc) {
    out.generation = generation;
    if (vc == nullptr) return;
    out.missing.clear();
    out.hits.reserve(paths.size());
    std::unordered_set<std::string> handled;
    for (const std::string& path : paths) {
      if (auto it = vc->heads.find(path); it != vc->heads.end()) {
        // An entry that does not exist is neither a hit nor missing.
        if (it->second.exists) out.hits.emplace(path, it->second.value);
        continue;
      }
      if (!handled.insert(path).second) continue;
      if (!vc->isGraphLoaded) {
        out.missing.push_back(path);
        continue;
      }
      auto type = vc->types.find(path);
      if (type == vc->types.end() || !type->second.exists) continue;  // no note there
      auto raw = vc->rawFrontmatter.find(path);
      // A note without stored frontmatter is still decoded, to a head with no values.
      to_decode.push_back(ToDecode{path, raw == vc->rawFrontmatter.end() ? std::nullopt : raw->second,
                                   type->second.value});
    }
  });
  if (to_decode.empty()) return out;
  // Decoding runs outside the lock.
  std::unordered_map<std::string, Head> decoded;
  std::vector<std::string> decoded_paths;
  for (const ToDecode& d : to_decode) {
    auto values = ReadHeadValues(d.stored);
    // One unreadable frontmatter fails the whole call, and none of the heads decoded before it is
    // stored.
    if (!values) return base::Fail(base::Errorf("%s: %w", d.path, values.error()));
    Head head{d.type, std::move(*values)};
    out.hits[d.path] = head;
    decoded.emplace(d.path, std::move(head));
    decoded_paths.push_back(d.path);
  }
  // Uses the generation of the first look. If the cache was emptied during decoding, the store is
  // dropped but the caller still gets the heads.
  SetHeads(cache, out.generation, vault, decoded_paths, decoded);
  return out;
}

void SetLinksOf(Cache* cache, uint64_t generation, const VaultID& vault, const std::vector<std::string>& paths,
                const std::unordered_map<std::string, std::vector<ResolvedLink>>& links) {
  StoreInVault(cache, generation, vault, [&](VaultCache& vc) { StoreLists(vc.linksOf, paths, links); });
}

void SetBacklinksOf(Cache* cache, uint64_t generation, const VaultID& vault, const std::vector<std::string>& paths,
                    const std::unordered_map<std::string, std::vector<ResolvedLink>>& links) {
  StoreInVault(cache, generation, vault, [&](VaultCache& vc) { StoreLists(vc.backlinksOf, paths, links); });
}

void SetNotes(Cache* cache, uint64_t generation, const VaultID& vault, const std::vector<std::string>& paths,
              const std::unordered_map<std::string, NoteRef>& notes) {
  StoreInVault(cache, generation, vault, [&](VaultCache& vc) {
    for (const std::string& path : paths) {
      auto it = notes.find(path);
      // Null records that there is no note at the path.
      vc.notes[path] = it == notes.end() ? nullptr : std::make_shared<const NoteRef>(it->second);
    }
  });
}

void SetTypes(Cache* cache, uint64_t generation, const VaultID& vault, const std::vector<std::string>& paths,
              const std::unordered_map<std::string, NoteType>& types) {
  StoreInVault(cache, generation, vault, [&](VaultCache& vc) {
    for (const std::string& path : paths) {
      auto it = types.find(path);
      // A path without a type gets an entry with exists unset, which later splits take as settled.
      vc.types[path] = it == types.end() ? CachedEntry<NoteType>{} : CachedEntry<NoteType>{it->second, true};
    }
  });
}

void SetHeads(Cache* cache, uint64_t generation, const VaultID& vault, const std::vector<std::string>& paths,
              const std::unordered_map<std::string, Head>& heads) {
  StoreInVault(cache, generation, vault, [&](VaultCache& vc) {
    for (const std::string& path : paths) {
      auto it = heads.find(path);
      vc.heads[path] = it == heads.end() ? CachedEntry<Head>{} : CachedEntry<Head>{it->second, true};
    }
  });
}

// Adds only names that dest lacks, and leaves unknown names out, so the caller can see what
// remains to be read.
void CopyNamedInto(const Cache* cache, const VaultID& vault, const std::vector<std::string>& names,
                   std::unordered_map<std::string, std::vector<std::string>>& dest) {
  ReadVault(cache, vault, [&](uint64_t, const VaultCache* vc) {
    if (vc == nullptr) return;
    for (const std::string& name : names) {
      if (dest.contains(name)) continue;
      if (auto it = vc->named.find(name); it != vc->named.end()) dest.emplace(name, it->second);
    }
  });
}

void SetNamed(Cache* cache, uint64_t generation, const VaultID& vault, const std::vector<std::string>& names,
              const std::unordered_map<std::string, std::vector<std::string>>& named) {
  StoreInVault(cache, generation, vault, [&](VaultCache& vc) {
    for (const std::string& name : names) {
      auto it = named.find(name);
      // An empty list records that no note has the name, which differs from a name never asked
      // for.
      vc.named[name] = it == named.end() ? std::vector<std::string>() : it->second;
    }
  });
}

// No stored text gives no value, while an empty JSON object gives an empty Frontmatter. Any other
// kind of JSON value is an error.
base::Result<std::optional<Frontmatter>> ReadHeadValues(const std::optional<std::string>& stored) {
  if (!stored) return std::optional<Frontmatter>();
  auto value = shared::note::yaml::ReadLiteralJson(*stored);
  if (!value) return base::Fail(base::Errorf("read the stored frontmatter: %w", value.error()));
  if (!value->is_map()) return base::Fail(base::Errorf("read the stored frontmatter: %s", "not a JSON object"));
  Frontmatter values;
  for (auto& [key, v] : value->mutable_members()) {
    ConvertNumbers(v);
    values.insert_or_assign(key, std::move(v));
  }
  return std::optional<Frontmatter>(std::move(values));
}

// Replaces number literals in place, going down through maps and lists. Integers are tried first:
// 42 becomes an integer, 4.50 the float 4.5, and 9223372036854775808, one beyond int64, a float.
void ConvertNumbers(Value& value) {
  if (value.is_map()) {
    for (auto& member : value.mutable_members()) ConvertNumbers(member.second);
    return;
  }
  if (value.is_list()) {
    for (auto& item : value.mutable_items()) ConvertNumbers(item);
    return;
  }
  // Text that looks like a number is left alone.
  if (!value.is_int() && !value.is_float()) return;
  const std::string literal(value.literal());
  if (literal.empty()) return;
  const char* begin = literal.data();
  const char* end = begin + literal.size();
  int64_t i = 0;
  // The whole literal must be used up. For 1.5 the integer parse succeeds but stops at the point,
  // so the float parse takes over.
  if (auto [p, ec] = std::from_chars(begin, end, i); ec == std::errc() && p == end) {
    value = Value::Int(i);
    return;
  }
  double d = 0;
  if (auto [p, ec] = std::from_chars(begin, end, d); ec == std::errc() && p == end) {
    value = Value::Float(d);
  }
  // Otherwise (beyond the range of a double) the literal stays as written.
}

}  // namespace quorl::core::kernel::adapter::index::note
