// The note query cache: answers the index already gave about the notes of
// each vault, shared by every note query of one opened index. Writers never
// fill it; every committed change empties it whole, and readers fill it
// again on demand.
//
// The generation rule keeps it true: a reader that misses reads the
// generation before it asks the database and stores its answer under that
// generation; a store whose generation is no longer current is dropped, so
// nothing read before a change is kept after the change emptied the cache.
//
// Another program may write the same file (the flashcards edition indexes
// vaults of its own), and its commits publish nothing here: a cache that
// follows the file looks at the file's data version before it is read, and
// empties itself when another connection committed since the last look.
//
// Every operation below is safe on a missing cache (a null pointer): lookups
// answer that nothing is cached and stores do nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "base/threads.h"
#include "core/kernel/adapter/index/changefeed/changefeed.h"
#include "core/kernel/domain/frontmatter/head.h"
#include "platform/sqlite/db.h"
#include "shared/note/domain/link.h"
#include "shared/note/domain/note.h"
#include "shared/note/domain/words.h"
#include "shared/note/yaml/value.h"

namespace quorl::core::kernel::adapter::index::note {

using domain::frontmatter::Head;
using shared::note::domain::NoteRef;
using shared::note::domain::NoteType;
using shared::note::domain::ResolvedLink;
using shared::note::domain::VaultID;

// What the cache knows of one path, or that the index holds no note there.
template <typename T>
struct CachedEntry {
  T value;
  bool exists = false;
};

// Stored lists and notes are never changed: a new answer replaces the
// pointer, so readers may keep what they were handed after the lock is
// released and after the cache was emptied.
using SharedLinks = std::shared_ptr<const std::vector<ResolvedLink>>;
using SharedNote = std::shared_ptr<const NoteRef>;

// What a loaded vault graph knows of every path it holds, found by one
// lookup in a flat table rather than one per map: the related-notes view
// asks thousands of paths a call. Built once with the graph and never
// changed.
class GraphIndex {
 public:
  struct Entry {
    std::string path;
    SharedNote note;  // null: no note there
    SharedLinks links;
    SharedLinks backlinks;
  };

  // Each path once.
  explicit GraphIndex(std::vector<Entry> entries);

  // Null for a path the graph does not hold.
  const Entry* Find(std::string_view path) const;

 private:
  std::vector<Entry> entries_;
  // Open addressing over a power of two: the high half of a path's hash and
  // its place in entries_ plus one; zero is an empty slot.
  std::vector<uint64_t> slots_;
};

// What is cached of one vault since the last invalidation.
struct VaultCache {
  int64_t row = 0;
  bool hasRow = false;
  // Once the vault graph is stored, a path absent from linksOf, backlinksOf,
  // notes or types is known to have no entry rather than unknown.
  bool isGraphLoaded = false;
  // A null or empty list: none.
  std::unordered_map<std::string, SharedLinks> linksOf;
  std::unordered_map<std::string, SharedLinks> backlinksOf;
  // Candidate paths of a written name (not folded), ascending.
  std::unordered_map<std::string, std::vector<std::string>> named;
  // Null: the index holds no note there.
  std::unordered_map<std::string, SharedNote> notes;
  std::unordered_map<std::string, CachedEntry<NoteType>> types;
  std::unordered_map<std::string, CachedEntry<Head>> heads;
  // The notes, links and backlinks above once more, stored with the vault
  // graph.
  std::shared_ptr<const GraphIndex> graph;
  // The stored frontmatter of each note; filled only with the vault graph.
  std::unordered_map<std::string, std::optional<std::string>> rawFrontmatter;
};

// What a split found: the generation it read, the paths it could answer
// (present and non-empty entries only) and the paths it could not, each
// once in first-seen order.
template <typename T>
struct Split {
  uint64_t generation = 0;
  std::unordered_map<std::string, T> hits;
  std::vector<std::string> missing;
};

// A split that hands out what is stored rather than copies: found holds,
// by place in the asked paths, the stored list or note (null where there is
// none or it is not cached); missing is as in Split.
template <typename T>
struct SharedSplit {
  uint64_t generation = 0;
  std::vector<T> found;
  std::vector<std::string> missing;
};

class Cache final : public changefeed::Stale {
 public:
  // file: a pool of one connection to the index file of its own, whose data
  // version moves with every commit of any other connection; without it
  // the cache trusts that only the publications of this program change the
  // file.
  Cache() = default;
  explicit Cache(platform::sqlite::DB file) : file_(std::move(file)) {}

  // Raises the generation and drops what every vault had cached.
  void Invalidate() override;

  // Empties the cache when the file changed since the last look (the first
  // look empties it too). Every reader calls it before it reads the cache;
  // on a failure the reader does without the cache.
  base::Result<void> Follow(const base::Context& ctx);

  // Runs load on a thread of the cache's own unless a load of the vault is
  // under way already; false then, and once closed. The load's context ends
  // when the cache is emptied (what it read is stale by then) and at Close.
  bool StartLoad(const VaultID& vault, std::function<void(const base::Context&)> load);
  // Whether a load of the vault is under way.
  bool IsLoading(const VaultID& vault) const;
  // Ends the loads under way and waits for them; refuses later ones. The
  // index calls it before it closes the pools the loads read.
  void Close();

 private:
  // One load under way: whether it was called off, and how, once its thread
  // has made its context.
  struct Load {
    bool cancelled = false;
    base::CancelFunc cancel;
  };

  friend uint64_t GetGeneration(const Cache* cache);
  friend bool IsVaultGraphLoaded(const Cache* cache, const VaultID& vault);
  friend std::optional<int64_t> GetVaultRow(const Cache* cache, const VaultID& vault);
  friend bool StoreInVault(Cache* cache, uint64_t generation, const VaultID& vault,
                           const std::function<void(VaultCache&)>& store);
  friend bool ReadVault(const Cache* cache, const VaultID& vault,
                        const std::function<void(uint64_t, const VaultCache*)>& read);
  friend void SetStoreHookForTesting(Cache* cache, std::function<void()> hook);

  platform::sqlite::DB file_;
  std::mutex follow_mu_;  // one look at the file at a time
  std::optional<int64_t> seen_version_;
  mutable std::shared_mutex mu_;
  uint64_t generation_ = 0;
  std::unordered_map<VaultID, VaultCache> vaults_;
  std::function<void()> before_store_;  // tests only
  mutable std::mutex loads_mu_;
  std::unordered_map<VaultID, std::shared_ptr<Load>> loads_;
  base::Threads threads_;  // last: the loads end before the members they use go
};

// The cache after it followed the file (Cache::Follow), or null when there
// is none or the look failed: the read then goes to the database.
Cache* Followed(const base::Context& ctx, const std::shared_ptr<Cache>& cache);

// 0 without a cache.
uint64_t GetGeneration(const Cache* cache);
bool IsVaultGraphLoaded(const Cache* cache, const VaultID& vault);
std::optional<int64_t> GetVaultRow(const Cache* cache, const VaultID& vault);
void SetVaultRow(Cache* cache, uint64_t generation, const VaultID& vault, int64_t row);

// Runs store on the vault's cache (made empty on first use) under the
// exclusive lock when generation is still current; true when it ran. Every
// store of the cache goes through it.
bool StoreInVault(Cache* cache, uint64_t generation, const VaultID& vault,
                  const std::function<void(VaultCache&)>& store);
// Runs read under the shared lock with the generation and the vault's cache
// (null when the vault has none). False, without calling read, when there is
// no cache.
bool ReadVault(const Cache* cache, const VaultID& vault,
               const std::function<void(uint64_t, const VaultCache*)>& read);

Split<std::vector<ResolvedLink>> SplitLinksOf(const Cache* cache, const VaultID& vault,
                                              const std::vector<std::string>& paths);
Split<std::vector<ResolvedLink>> SplitBacklinksOf(const Cache* cache, const VaultID& vault,
                                                  const std::vector<std::string>& paths);
Split<NoteRef> SplitNotes(const Cache* cache, const VaultID& vault, const std::vector<std::string>& paths);
SharedSplit<SharedLinks> SplitSharedLinksOf(const Cache* cache, const VaultID& vault,
                                            const std::vector<std::string>& paths);
SharedSplit<SharedLinks> SplitSharedBacklinksOf(const Cache* cache, const VaultID& vault,
                                                const std::vector<std::string>& paths);
SharedSplit<SharedNote> SplitSharedNotes(const Cache* cache, const VaultID& vault,
                                         const std::vector<std::string>& paths);
Split<NoteType> SplitTypes(const Cache* cache, const VaultID& vault, const std::vector<std::string>& paths);
// Heads of a loaded vault graph are decoded from its stored frontmatter
// outside the lock; a decoding failure is "<path>: <err>" and stores nothing.
base::Result<Split<Head>> SplitHeads(Cache* cache, const VaultID& vault, const std::vector<std::string>& paths);

// Each stores, for every listed path, what the map holds for it; a path the
// map lacks is stored as having no links, no backlinks, or no note.
void SetLinksOf(Cache* cache, uint64_t generation, const VaultID& vault, const std::vector<std::string>& paths,
                const std::unordered_map<std::string, std::vector<ResolvedLink>>& links);
void SetBacklinksOf(Cache* cache, uint64_t generation, const VaultID& vault, const std::vector<std::string>& paths,
                    const std::unordered_map<std::string, std::vector<ResolvedLink>>& links);
void SetNotes(Cache* cache, uint64_t generation, const VaultID& vault, const std::vector<std::string>& paths,
              const std::unordered_map<std::string, NoteRef>& notes);
void SetTypes(Cache* cache, uint64_t generation, const VaultID& vault, const std::vector<std::string>& paths,
              const std::unordered_map<std::string, NoteType>& types);
void SetHeads(Cache* cache, uint64_t generation, const VaultID& vault, const std::vector<std::string>& paths,
              const std::unordered_map<std::string, Head>& heads);

// Copies into dest the cached candidate lists of the names dest lacks.
void CopyNamedInto(const Cache* cache, const VaultID& vault, const std::vector<std::string>& names,
                   std::unordered_map<std::string, std::vector<std::string>>& dest);
// Stores the list of every listed name (none: an empty list).
void SetNamed(Cache* cache, uint64_t generation, const VaultID& vault, const std::vector<std::string>& names,
              const std::unordered_map<std::string, std::vector<std::string>>& named);

// Lets a test act between a reader's database read and its store: hook runs
// at the start of every store, before the generation is checked.
void SetStoreHookForTesting(Cache* cache, std::function<void()> hook);

// The values of a stored frontmatter: none for NULL; otherwise the JSON
// object with its numbers made integers where they fit 64 bits, else
// floating-point numbers, else kept as written.
base::Result<std::optional<shared::note::domain::Frontmatter>> ReadHeadValues(
    const std::optional<std::string>& stored);

// The value with every number literal in it converted as ReadHeadValues does.
void ConvertNumbers(shared::note::yaml::Value& value);

}  // namespace quorl::core::kernel::adapter::index::note
