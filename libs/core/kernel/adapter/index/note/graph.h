// The vault graph: every note and every link of one vault, read with three
// whole-vault statements and resolved in memory, kept in the note query
// cache until the next change of the index. It answers exactly as the
// resolution in SQL: the same candidates in the same order, the same
// choice among them, the same note for an identifier that several notes
// carry, the same removal of duplicates and the same backlinks in the same
// order.
#pragma once

#include <cstddef>

#include "base/context.h"
#include "base/result.h"
#include "core/kernel/adapter/index/note/cache.h"
#include "platform/sqlite/db.h"

namespace quorl::core::kernel::adapter::index::note {

struct GraphLoadOptions {
  // A vault of many links is resolved in parts side by side, each part a
  // run of sources holding about as many links as the others; a part of
  // fewer links than this is not worth its thread.
  size_t links_per_part = 25000;
  // A vault of more notes than this loads its graph off the reader's path
  // (PrepareGraph): a walk of a few notes would otherwise wait for every
  // note of the vault to be read.
  int64_t most_notes_at_once = 2000;
};

// Loads the vault's graph into the cache unless it is loaded already. A
// vault the index does not hold, or no cache, loads nothing and is no
// error. A failure stores nothing, so the next call tries again; the store
// is dropped when the cache was emptied while the graph was read.
base::Result<void> EnsureGraphLoaded(const base::Context& ctx, const platform::sqlite::DB& read, Cache* cache,
                                     const VaultID& vault, const GraphLoadOptions& options = {});

// Readies the vault's graph for a batch read. A vault of at most
// options.most_notes_at_once notes is loaded now, as EnsureGraphLoaded
// loads it; a larger one starts loading on a thread of the cache unless a
// load is under way, and the batch reads the statements meanwhile, which
// answer the same. Loaded already, loading, no cache or a vault the index
// does not hold: nothing to do.
base::Result<void> PrepareGraph(const base::Context& ctx, const platform::sqlite::DB& read, Cache* cache,
                                const VaultID& vault, const GraphLoadOptions& options = {});

}  // namespace quorl::core::kernel::adapter::index::note
